// Measures what the engine client adds to one connection per call: N sequential calls through
// rpc::EngineClient against a minimal peer, then the same N exchanges through a bare blocking
// Unix-socket client against the same peer.

#include "rpc/engine_client.hpp"
#include "runtime/runtime.hpp"

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <future>
#include <thread>

namespace {

constexpr char answer[] = "{\"id\":1,\"jsonrpc\":\"2.0\",\"result\":null}\n";

sockaddr_un address_of(const std::filesystem::path& path) {
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::strncpy(address.sun_path, path.c_str(), sizeof address.sun_path - 1);
  return address;
}

// Answers each connection's request line with one fixed answer line and closes it.
void serve(int listener) {
  char buffer[8192];
  for (;;) {
    int fd = ::accept(listener, nullptr, nullptr);
    if (fd < 0) return;
    for (;;) {
      ssize_t n = ::read(fd, buffer, sizeof buffer);
      if (n <= 0 || std::memchr(buffer, '\n', static_cast<std::size_t>(n))) break;
    }
    (void)!::write(fd, answer, sizeof answer - 1);
    ::close(fd);
  }
}

bool bare_exchange(const sockaddr_un& address, const std::string& line) {
  int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return false;
  bool ok = ::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0 &&
            ::write(fd, line.data(), line.size()) == static_cast<ssize_t>(line.size());
  char buffer[8192];
  std::string got;
  while (ok) {
    ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n <= 0) break;
    got.append(buffer, static_cast<std::size_t>(n));
    if (got.find('\n') != std::string::npos) break;
  }
  ::close(fd);
  return ok && !got.empty();
}

}  // namespace

int main(int argc, char** argv) {
  std::signal(SIGPIPE, SIG_IGN);
  const int n = argc > 1 ? std::atoi(argv[1]) : 5000;
  char pattern[] = "/tmp/tovra-bench-XXXXXX";
  const std::filesystem::path folder = ::mkdtemp(pattern);
  const auto socket_path = folder / "peer.sock";

  int listener = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  auto address = address_of(socket_path);
  if (::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || ::listen(listener, 128) != 0) {
    std::perror("bench peer");
    return 1;
  }
  std::thread(serve, listener).detach();

  runtime::Runtime rt(argc > 2 ? std::atoi(argv[2]) : 2);
  rpc::EngineClient client(socket_path);
  auto timed = [](auto&& body) {
    const auto start = std::chrono::steady_clock::now();
    body();
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  };

  const double client_seconds = timed([&] {
    auto done = asio::co_spawn(
        rt.executor(),
        [](const rpc::EngineClient* client, int n) -> asio::awaitable<int> {
          int failures = 0;
          for (int i = 0; i < n; ++i) failures += (co_await client->call("bench.echo")).has_value() ? 0 : 1;
          co_return failures;
        }(&client, n),
        asio::use_future);
    if (int failures = done.get()) std::fprintf(stderr, "%d calls failed\n", failures);
  });

  const std::string line = rpc::request_line("bench.echo", std::nullopt, {});
  const double bare_seconds = timed([&] {
    int failures = 0;
    for (int i = 0; i < n; ++i) failures += bare_exchange(address, line) ? 0 : 1;
    if (failures) std::fprintf(stderr, "%d bare exchanges failed\n", failures);
  });

  std::printf("calls: %d\n", n);
  std::printf("calls/s: %.0f\n", n / client_seconds);
  std::printf("bare calls/s: %.0f\n", n / bare_seconds);
  std::printf("ratio: %.2f\n", client_seconds / bare_seconds);
  ::close(listener);
  std::filesystem::remove_all(folder);
  return 0;
}
