/*
 * Starts the engine as a child process, relays its error output line by line, and starts it again
 * with growing pauses until the app stops. supervise drives the loop: Engine::spawn sets up the
 * pipes and the child and returns a Run, whose wait_for_exit reads the pipes and reaps the
 * process. Engine::stop works from another side: it takes the child out of the locked state, asks
 * it to shut down through its input, and kills it after the grace. The two meet in the `stopping`
 * flag and in `exited`, which supervise sets.
 */
#include "engine/engine.hpp"

#include "error_text/error_text.hpp"
#include "system_language/system_language.hpp"

#include <glib.h>
#include <signal.h>
#include <spawn.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>
#include <asio/experimental/awaitable_operators.hpp>

#include <array>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <thread>

extern char** environ;

#ifndef P_PIDFD
#define P_PIDFD 3
#endif

namespace engine {

using namespace asio::experimental::awaitable_operators;

namespace {

std::string lossy_utf8(const std::string& bytes) {
  gchar* valid = g_utf8_make_valid(bytes.data(), static_cast<gssize>(bytes.size()));
  std::string out(valid);
  g_free(valid);
  return out;
}

// A pipe may accept only part of the data, so it goes on with the rest; an interrupted write is
// tried again.
bool write_all(int fd, std::string_view data) {
  while (!data.empty()) {
    ssize_t n = ::write(fd, data.data(), data.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    data.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

// Call it once the pidfd is readable, as waitid would otherwise block. It consumes the child's
// status, so a second call for the same child gets the empty status that also stands for a
// failure.
ExitStatus reap(int pidfd) {
  siginfo_t info{};
  if (::waitid(static_cast<idtype_t>(P_PIDFD), static_cast<id_t>(pidfd), &info, WEXITED) != 0) return {};
  if (info.si_code == CLD_EXITED) return {info.si_status, std::nullopt};
  if (info.si_code == CLD_KILLED || info.si_code == CLD_DUMPED) return {std::nullopt, info.si_status};
  return {};
}

}  // namespace

// Text is gathered across reads and made valid UTF-8 only as a whole line, so a character split
// between two chunks survives. With a limit of 8 bytes, "abcdefghij\nk\n" gives "abcdefgh" and
// then "k".
void ErrorLines::take(std::string_view bytes) {
  while (!bytes.empty()) {
    const auto end = bytes.find('\n');
    const auto part = bytes.substr(0, end);
    if (!skipping_) {
      const std::size_t room = max_bytes_ - pending_.size();
      pending_.append(part.substr(0, room));
      if (part.size() > room) {
        // Too long: what fits is told as the line, the rest up to the line end is dropped.
        on_line_(lossy_utf8(std::exchange(pending_, std::string())));
        skipping_ = true;
      }
    }
    if (end == std::string_view::npos) return;
    if (!skipping_) on_line_(lossy_utf8(std::exchange(pending_, std::string())));
    skipping_ = false;
    bytes.remove_prefix(end + 1);
  }
}

// Tells a last line that had no line end. After a line that was cut, nothing is pending, so it is
// not told twice.
void ErrorLines::finish() {
  if (!pending_.empty()) on_line_(lossy_utf8(std::exchange(pending_, std::string())));
}

Fd::~Fd() {
  if (fd_ >= 0) ::close(fd_);
}

Fd& Fd::operator=(Fd&& other) noexcept {
  if (this != &other) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = std::exchange(other.fd_, -1);
  }
  return *this;
}

// The engine is looked for beside the app's own executable; when the link cannot be read, the path
// is empty.
std::filesystem::path sidecar_path() {
  std::error_code ec;
  auto self = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (ec) return {};
  return self.parent_path() / "Tovra";
}

std::vector<std::string> sidecar_args(const std::filesystem::path& app_home) {
  return {"--home", app_home.string(), "--secrets-service", "tovra-app", "--link-cli"};
}

std::string describe(const ExitStatus& status) {
  auto part = [](const std::optional<int>& v) { return v ? std::to_string(*v) : std::string("none"); };
  return "code " + part(status.code) + ", signal " + part(status.signal);
}

std::expected<Run, std::string> Run::watch(const asio::any_io_executor& executor, std::shared_ptr<Fd> pidfd, Fd error,
                                           Fd output) {
  Run run(executor);
  run.pidfd_ = std::move(pidfd);
  // The stream descriptor closes what it is given, while the shared pidfd is still needed for
  // reaping and for signals from stop, so it gets a duplicate.
  Fd exit(::dup(run.pidfd_->get()));
  if (exit.get() < 0) return std::unexpected(error_text::of_errno(errno));
  asio::error_code ec;
  run.exit_.assign(exit.get(), ec);
  // Each descriptor is released only after its assign succeeded; until then the Fd still owns it
  // and closes it on failure.
  if (!ec) exit.release();
  if (!ec) run.error_.assign(error.get(), ec);
  if (!ec) error.release();
  if (!ec) run.output_.assign(output.get(), ec);
  if (!ec) output.release();
  if (ec) return std::unexpected(error_text::of(ec));
  return run;
}

asio::awaitable<ExitStatus> Run::wait_for_exit(std::function<void(std::string)> on_line) {
  std::optional<ExitStatus> status;

  auto pump_error = [&]() -> asio::awaitable<void> {
    std::array<char, 4096> chunk{};
    ErrorLines lines(on_line);
    for (;;) {
      auto [ec, n] = co_await error_.async_read_some(asio::buffer(chunk), runtime::use_tuple);
      if (ec) break;
      lines.take(std::string_view(chunk.data(), n));
    }
    lines.finish();
  };
  // What the engine writes to its output is thrown away, but it must be read: a full pipe would
  // block the engine.
  auto drain_output = [&]() -> asio::awaitable<void> {
    std::array<char, 4096> chunk{};
    for (;;) {
      auto [ec, n] = co_await output_.async_read_some(asio::buffer(chunk), runtime::use_tuple);
      if (ec) break;
    }
  };
  // The pidfd turns readable when the engine ends. Lines still in flight get a moment; a child of
  // the engine that keeps the pipes open must not hold supervision up.
  auto wait_exit = [&]() -> asio::awaitable<void> {
    auto [ec] = co_await exit_.async_wait(asio::posix::descriptor_base::wait_read, runtime::use_tuple);
    if (ec) co_return;
    status = reap(pidfd_->get());
    asio::steady_timer grace(co_await asio::this_coro::executor, std::chrono::seconds(1));
    co_await grace.async_wait(runtime::use_tuple);
  };

  // Ends when both pipes are closed, or one second after the process ended, whichever comes first;
  // the other side is then cancelled.
  co_await ((pump_error() && drain_output()) || wait_exit());
  // The pipes can close while the engine still runs. The exit wait was then cancelled with no
  // status set, so it is waited for again, this time without a limit.
  if (!status) {
    auto [ec] = co_await exit_.async_wait(asio::posix::descriptor_base::wait_read, runtime::use_tuple);
    status = ec ? ExitStatus{} : reap(pidfd_->get());
  }
  co_return *status;
}

Engine::Engine(std::filesystem::path sidecar) : sidecar_(std::move(sidecar)) {}

// Works wholly under the state's lock, so a stop comes either before it, and nothing is started,
// or after it, and finds the child. An empty optional means the app is stopping; an error means
// the start failed or the state could not be used.
std::expected<std::optional<Run>, std::string> Engine::spawn(const core::Handle& app,
                                                             const std::filesystem::path& app_home) {
  auto started = state_.with([&](State& state) -> std::expected<std::optional<Run>, std::string> {
    if (state.stopping) return std::optional<Run>();

    int input[2], output[2], error[2];
    if (::pipe2(input, O_CLOEXEC) != 0) return std::unexpected(error_text::of_errno(errno));
    // The engine's ends of the pipes close here when the lambda returns. If the app kept its copy
    // of a write end, reading would never see the end of the output.
    Fd in_read(input[0]), in_write(input[1]);
    if (::pipe2(output, O_CLOEXEC) != 0) return std::unexpected(error_text::of_errno(errno));
    Fd out_read(output[0]), out_write(output[1]);
    if (::pipe2(error, O_CLOEXEC) != 0) return std::unexpected(error_text::of_errno(errno));
    Fd err_read(error[0]), err_write(error[1]);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, in_read.get(), 0);
    posix_spawn_file_actions_adddup2(&actions, out_write.get(), 1);
    posix_spawn_file_actions_adddup2(&actions, err_write.get(), 2);
    // Comes after the three dup2 steps, since their source descriptors are among those it closes
    // in the child.
    posix_spawn_file_actions_addclosefrom_np(&actions, 3);

    std::vector<std::string> args{sidecar_.string()};
    for (auto& a : sidecar_args(app_home)) args.push_back(std::move(a));
    // The pointers are taken only once `args` is complete: another push_back could move the
    // strings and leave them dangling.
    std::vector<char*> argv;
    argv.reserve(args.size() + 1);
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);

    auto env = system_language::engine_environment(environ, system_language::system_language());
    std::vector<char*> envp;
    envp.reserve(env.size() + 1);
    for (auto& e : env) envp.push_back(e.data());
    envp.push_back(nullptr);

    pid_t pid = -1;
    int failed = ::posix_spawn(&pid, sidecar_.c_str(), &actions, nullptr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    // posix_spawn returns the error number itself, so errno is not consulted.
    if (failed != 0) return std::unexpected(error_text::of_errno(failed) + " (" + sidecar_.string() + ")");

    // The child is ours and not yet reaped, so its pid cannot have been reused here.
    auto pidfd = std::make_shared<Fd>(static_cast<int>(::syscall(SYS_pidfd_open, pid, 0)));
    if (pidfd->get() < 0) {
      std::string why = error_text::of_errno(errno);
      ::kill(pid, SIGKILL);
      ::waitpid(pid, nullptr, 0);
      return std::unexpected("failed to watch the engine: " + why);
    }
    // Watching the new engine must not throw while the lock is held: that would poison it and no
    // engine would ever be started again. A failure here kills the engine and counts as a failed start.
    auto run = Run::watch(app.executor(), pidfd, std::move(err_read), std::move(out_read));
    if (!run) {
      ::syscall(SYS_pidfd_send_signal, pidfd->get(), SIGKILL, nullptr, 0);
      ::waitpid(pid, nullptr, 0);
      return std::unexpected("failed to watch the engine: " + run.error());
    }
    state.child = Child{pid, pidfd, std::move(in_write)};
    // Reset under the same lock that publishes the child; otherwise stop could take the new engine
    // for one that already ended and leave it running.
    exited = false;
    return std::optional<Run>(std::move(*run));
  });
  if (!started) return std::unexpected(started.error());
  return std::move(*started);
}

// Blocks the calling thread for up to `grace`. It ends early only if supervise can run meanwhile
// and set `exited`, so it must not hold up the thread that supervise needs. A second call finds no
// child and returns at once.
void Engine::stop(std::chrono::milliseconds grace, std::chrono::milliseconds check_every) {
  std::optional<Child> child;
  auto taken = state_.with([&](State& state) {
    state.stopping = true;
    child = std::move(state.child);
    state.child.reset();
  });
  if (!taken || !child) return;

  // SIGPIPE is ignored, so writing to an engine that is gone fails instead of ending the shell.
  if (write_all(child->input.get(), "shutdown\n")) {
    const auto deadline = Clock::now() + grace;
    while (!exited && Clock::now() < deadline) std::this_thread::sleep_for(check_every);
  }
  if (exited) return;
  // The signal goes through the pidfd, which cannot hit another process that got the same pid.
  // ESRCH means the engine ended in the meantime.
  if (::syscall(SYS_pidfd_send_signal, child->pidfd->get(), SIGKILL, nullptr, 0) != 0 && errno != ESRCH)
    std::fprintf(stderr, "failed to stop engine: %s\n", error_text::of_errno(errno).c_str());
}

// A state that cannot be used counts as stopping, so supervise ends instead of trying for ever.
bool Engine::is_stopping() const {
  auto stopping = state_.with([](State& state) { return state.stopping; });
  return !stopping || *stopping;
}

void Engine::poison_for_test() {
  try {
    (void)state_.with([](State&) -> void { throw std::runtime_error("failed inside"); });
  } catch (...) {
  }
}

// Doubles from 250 ms: n = 3 gives 2 s, n = 6 gives 16 s, and n = 7 would give 32 s but is held at
// 30 s. The power is capped from n = 32 on, which keeps the shift within 64 bits and the product
// from overflowing.
Clock::duration backoff(std::uint32_t n) {
  const std::uint64_t power = n >= 32 ? std::uint64_t{UINT32_MAX} : (std::uint64_t{1} << n);
  const std::uint64_t ms = std::min<std::uint64_t>(250 * std::min<std::uint64_t>(power, UINT32_MAX), 30'000);
  return std::chrono::milliseconds(ms);
}

// Runs until the app stops. A failed start is paced like an engine that ended, so a missing
// executable is not retried in a tight loop.
asio::awaitable<void> supervise(core::Handle app, std::filesystem::path app_home, Pacing pacing) {
  auto& engine = app.state<Engine>();
  std::uint32_t attempt = 0;
  for (;;) {
    const auto started = pacing.now();
    auto run = engine.spawn(app, app_home);
    if (!run) {
      std::fprintf(stderr, "failed to start engine: %s\n", run.error().c_str());
    } else if (!*run) {
      co_return;
    } else {
      auto status = co_await (*run)->wait_for_exit(
          [](const std::string& line) { std::fprintf(stderr, "engine: %s\n", line.c_str()); });
      // An engine that ends cleanly because the app asked it to is no news; any other end is.
      const bool asked_and_clean = engine.is_stopping() && status.code == 0 && !status.signal;
      if (!asked_and_clean) std::fprintf(stderr, "engine exited: %s\n", describe(status).c_str());
      // Lets a waiting stop return without a kill.
      engine.exited = true;
    }
    // Checked before the pause so that a stop ends the loop at once; one that comes during the
    // pause is caught by spawn.
    if (engine.is_stopping()) co_return;
    // An engine that lasted 30 s starts the pauses over at 250 ms, while one that keeps ending
    // sooner waits longer each time.
    if (std::chrono::duration_cast<std::chrono::seconds>(pacing.now() - started) >= std::chrono::seconds(30))
      attempt = 0;
    if (pacing.sleep) {
      co_await pacing.sleep(backoff(attempt));
    } else {
      co_await runtime::sleep_for(backoff(attempt));
    }
    // Stays at the maximum, as wrapping to 0 would bring the short pauses back.
    if (attempt != UINT32_MAX) ++attempt;
  }
}

}  // namespace engine
