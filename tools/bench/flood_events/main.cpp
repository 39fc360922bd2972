// A stand-in engine floods every stream the shell reads here (the "system" role and four page
// subscriptions) with N events each, while a GLib main loop plays the main thread: page messages
// are handed to it as the web views hand them to the page. Prints RSS, threads and open files
// during the flood, the main thread's longest stall, and last the ratio of peak RSS during the
// flood to RSS at rest. Before the flood, the case of 5,000 pending page calls (page_calls.cpp);
// the ratio is the larger of the two.

#include "attach/attach.hpp"
#include "core/handle.hpp"
#include "flood_tools.hpp"
#include "page/commands.hpp"
#include "page/subscriptions.hpp"
#include "page_calls.hpp"
#include "platform/main_loop.hpp"
#include "rpc/engine_client.hpp"
#include "runtime/runtime.hpp"
#include "system/role/answer_lane.hpp"
#include "system/role/system.hpp"

#include <fcntl.h>
#include <glib.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <future>
#include <iterator>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

extern char** environ;

namespace {

using nlohmann::json;
using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

using flood::control;
using flood::Sample;
using flood::sample;

// Hands page messages to the main thread as the web views do, and counts what the page took.
class MainViews final : public page::Views {
 public:
  explicit MainViews(core::Handle app) : app_(std::move(app)) {}
  bool showing(const page::Caller&) const override { return true; }
  std::expected<void, std::string> deliver(const page::Caller&, const json&, std::string message,
                                           std::function<void()> taken) override {
    app_.on_main([this, text = std::move(message), taken = std::move(taken)] {
      // What the page does with a message: reads it.
      auto read = json::parse(text, nullptr, false);
      if (!read.is_discarded()) ++taken_count;
      if (taken) taken();
    });
    return {};
  }
  std::atomic<std::size_t> taken_count{0};

 private:
  core::Handle app_;
};

}  // namespace

int main(int argc, char** argv) {
  const std::size_t events = argc > 1 ? std::strtoull(argv[1], nullptr, 10) : 200'000;
  constexpr int page_streams = 4;
  char home_name[] = "/tmp/tovra-flood-XXXXXX";
  if (!::mkdtemp(home_name)) return 1;
  const std::filesystem::path home = home_name;
  std::ofstream(home / "standin.json") << R"({"record": true})";  // it names its sockets in standin-start.json

  // The stand-in, its standard input kept to stop it.
  int input[2];
  if (::pipe2(input, O_CLOEXEC) != 0) return 1;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, input[0], 0);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  std::string script = TOVRA_STANDIN_SCRIPT, home_text = home.string();
  std::vector<std::string> args = {"/usr/bin/python3",  script,      "--home",    home_text,
                                   "--secrets-service", "tovra-app", "--link-cli"};
  std::vector<char*> arg_pointers;
  for (auto& a : args) arg_pointers.push_back(a.data());
  arg_pointers.push_back(nullptr);
  pid_t standin = -1;
  if (posix_spawn(&standin, arg_pointers[0], &actions, nullptr, arg_pointers.data(), environ) != 0) return 1;
  posix_spawn_file_actions_destroy(&actions);
  ::close(input[0]);

  std::filesystem::path socket_path, control_path;
  for (auto until = Clock::now() + 30s; Clock::now() < until && socket_path.empty();
       std::this_thread::sleep_for(20ms)) {
    std::ifstream start(home / "standin-start.json");
    auto started = json::parse(start, nullptr, false);
    if (started.is_object() && started.contains("socket") &&
        std::filesystem::exists(started["socket"].get<std::string>())) {
      socket_path = started["socket"].get<std::string>();
      control_path = started["control"].get<std::string>();
    }
  }
  if (socket_path.empty()) {
    std::fprintf(stderr, "the stand-in did not start\n");
    return 1;
  }

  int status = 0;
  {
    // The main thread's stand-in: a GLib loop on the default context, and a tick every 5 ms whose
    // lateness is the main thread's stall.
    GMainLoop* loop = g_main_loop_new(nullptr, FALSE);
    std::atomic<gint64> longest_gap{0};
    struct Ticks {
      gint64 last = 0;
      std::atomic<gint64>* longest;
      std::atomic<bool> measuring{false};
    } ticks{0, &longest_gap};
    g_timeout_add(
        5,
        [](gpointer data) {
          auto* t = static_cast<Ticks*>(data);
          const gint64 now = g_get_monotonic_time();
          if (t->measuring && t->last && now - t->last > *t->longest) *t->longest = now - t->last;
          t->last = now;
          return gboolean(G_SOURCE_CONTINUE);
        },
        &ticks);
    std::thread main_thread([loop] { g_main_loop_run(loop); });

    runtime::Runtime rt;
    core::Handle app(rt, platform::main_poster());
    app.manage(std::make_shared<rpc::EngineClient>(socket_path));
    app.manage(std::make_shared<page::Subscriptions>());
    app.manage(std::make_shared<page::Calls>());
    auto views = std::make_shared<MainViews>(app);
    app.manage<page::Views>(views);

    // The "system" role as the shell serves it; the flood's events carry no id, so each is only
    // reported on standard error (sent to /dev/null below).
    auto context = std::make_shared<system_requests::Context>();
    context->now = [] { return system_requests::confirm::Clock::now(); };
    std::atomic<std::size_t> requests{0};
    auto handler = system_requests::system_handler(app, context);
    attach::serve_role(
        app, "system", [] {},
        [&requests, handler](std::optional<json> event) {
          if (event) ++requests;
          handler(std::move(event));
        },
        1s, system_requests::answers_waiting(app));

    for (int i = 0; i < page_streams; ++i) {
      std::promise<page::Outcome> opened;
      auto outcome = opened.get_future();
      app.on_main([&, i] {
        page::command_handler(app, page::Caller{"main", 1}, "engine_subscribe",
                              {{"method", "flood.subscribe"}, {"channel", i}},
                              [&opened](page::Outcome o) { opened.set_value(std::move(o)); });
      });
      if (!outcome.get().ok) {
        std::fprintf(stderr, "a page subscription did not open\n");
        status = 1;
      }
    }
    for (auto until = Clock::now() + 30s; Clock::now() < until;) {
      auto count = json::parse(control(control_path, {{"subscribers", json::object()}}), nullptr, false);
      if (count.is_object() && count.value("count", 0) >= page_streams + 1) break;
      std::this_thread::sleep_for(20ms);
    }

    std::this_thread::sleep_for(1s);
    const Sample rest = sample();
    std::printf("at rest: RSS %.1f MiB, %ld threads, %ld open files\n", rest.rss_mib, rest.threads, rest.files);
    std::fflush(stdout);
    const double calls_ratio = pending_page_calls(app, control_path, rest);

    Sample peak = rest;
    std::atomic<bool> flooding{true};
    std::thread sampler([&] {
      auto next_print = Clock::now() + 1s;
      const auto start = Clock::now();
      while (flooding) {
        const Sample s = sample();
        peak.rss_mib = std::max(peak.rss_mib, s.rss_mib);
        peak.threads = std::max(peak.threads, s.threads);
        peak.files = std::max(peak.files, s.files);
        if (Clock::now() >= next_print) {
          std::printf("%5.1f s: RSS %.1f MiB, %ld threads, %ld open files, %zu page events and %zu requests read\n",
                      std::chrono::duration<double>(Clock::now() - start).count(), s.rss_mib, s.threads, s.files,
                      views->taken_count.load(), requests.load());
          std::fflush(stdout);
          next_print += 1s;
        }
        std::this_thread::sleep_for(10ms);
      }
    });

    // Each request without an id is reported on standard error: not measured here.
    std::fflush(stderr);
    const int kept_stderr = ::dup(2);
    const int null_fd = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
    ::dup2(null_fd, 2);
    ::close(null_fd);

    ticks.measuring = true;
    const auto started = Clock::now();
    const json flood = {{"push_raw",
                         {{"make",
                           {{"head", ""},
                            {"fill", R"({"jsonrpc":"2.0","method":"flood","params":{"n":1,"text":")" +
                                         std::string(120, 'x') + "\"}}\n"},
                            {"count", events},
                            {"tail", ""}}}}}};
    const std::string sent = control(control_path, flood);
    const std::size_t page_total = events * page_streams;
    bool done = false;
    for (auto until = started + 600s; Clock::now() < until;) {
      if (views->taken_count >= page_total && requests >= events) {
        done = true;
        break;
      }
      std::this_thread::sleep_for(20ms);
    }
    const double took = std::chrono::duration<double>(Clock::now() - started).count();
    ticks.measuring = false;
    flooding = false;
    sampler.join();
    std::fflush(stderr);
    ::dup2(kept_stderr, 2);
    ::close(kept_stderr);

    std::printf("flood: %zu events on each of %d streams in %.1f s (%s)\n", events, page_streams + 1, took,
                sent.c_str());
    std::printf("peak: RSS %.1f MiB, %ld threads, %ld open files\n", peak.rss_mib, peak.threads, peak.files);
    std::printf("longest main-thread stall: %.1f ms (goal: none over 100 ms)\n",
                std::max<double>(0, longest_gap.load() / 1000.0 - 5.0));
    if (!done) {
      std::fprintf(stderr, "the flood did not get through: %zu of %zu page events, %zu of %zu requests\n",
                   views->taken_count.load(), page_total, requests.load(), events);
      status = 1;
    }
    std::printf("ratio: %.2f\n", std::max(peak.rss_mib / rest.rss_mib, calls_ratio));

    rt.stop();
    g_main_loop_quit(loop);
    main_thread.join();
    g_main_loop_unref(loop);
  }
  (void)!::write(input[1], "shutdown\n", 9);
  ::close(input[1]);
  ::waitpid(standin, nullptr, 0);
  std::filesystem::remove_all(home);
  return status;
}
