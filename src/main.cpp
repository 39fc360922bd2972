// Until the window exists, the shell runs headless: it starts and supervises the engine, keeps its
// roles attached and shows the engine's version, and stops the engine on SIGINT or SIGTERM.

#include "app/handle.hpp"
#include "attach/attach.hpp"
#include "engine/engine.hpp"
#include "rpc/engine_client.hpp"
#include "socket/socket.hpp"

#include <glib.h>
#include <signal.h>
#include <sys/stat.h>

#include <cstdio>
#include <future>

int main() {
  ::signal(SIGPIPE, SIG_IGN);
  const std::filesystem::path home = std::filesystem::path(g_get_user_data_dir()) / "tovra-app";
  if (g_mkdir_with_parents(home.c_str(), 0700) != 0) {
    std::fprintf(stderr, "failed to make the app home\n");
    return 101;
  }

  sigset_t stop_signals;
  sigemptyset(&stop_signals);
  sigaddset(&stop_signals, SIGINT);
  sigaddset(&stop_signals, SIGTERM);
  sigaddset(&stop_signals, SIGHUP);
  pthread_sigmask(SIG_BLOCK, &stop_signals, nullptr);

  runtime::Runtime runtime;
  app::Handle app(runtime, [](std::function<void()> work) { work(); });
  app.manage(std::make_shared<engine::Engine>());
  app.manage(std::make_shared<rpc::EngineClient>(engine_socket::engine_socket_path(home)));

  runtime::spawn(app.executor(), engine::supervise(app, home));
  for (const char* role : {"capture", "system", "updater"}) {
    attach::serve_role(
        app, role, [role] { std::printf("attached as %s\n", role); },
        [role](std::optional<nlohmann::json> event) {
          if (event) std::printf("%s request: %s\n", role, rpc::dump(*event).c_str());
        });
  }
  runtime::spawn(app.executor(), [app]() -> asio::awaitable<void> {
    auto version = co_await app.state<rpc::EngineClient>().call("version");
    if (version)
      std::printf("engine version: %s\n", rpc::dump(*version).c_str());
    else
      std::printf("engine version unknown: %s\n", version.error().c_str());
    std::fflush(stdout);
  }());

  int received = 0;
  sigwait(&stop_signals, &received);
  app.state<engine::Engine>().stop();
  runtime.stop();
  return 0;
}
