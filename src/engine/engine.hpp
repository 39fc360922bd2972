#pragma once
// The engine sidecar: started beside the shell, supervised with a back-off, stopped at exit.

#include "core/guarded.hpp"
#include "core/handle.hpp"

#include <asio.hpp>

#include <atomic>
#include <chrono>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace engine {

using Clock = std::chrono::steady_clock;

// "Tovra" beside the shell's own executable; never looked up through PATH.
std::filesystem::path sidecar_path();

// Exactly: --home <app home> --secrets-service tovra-app --link-cli
std::vector<std::string> sidecar_args(const std::filesystem::path& app_home);

struct ExitStatus {
  std::optional<int> code;
  std::optional<int> signal;
};
std::string describe(const ExitStatus& status);

// An open file descriptor, closed with its last owner.
class Fd {
 public:
  explicit Fd(int fd = -1) : fd_(fd) {}
  ~Fd();
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  Fd(Fd&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
  Fd& operator=(Fd&& other) noexcept;
  int get() const { return fd_; }
  int release() { return std::exchange(fd_, -1); }

 private:
  int fd_;
};

// What stop needs of a running engine: its standard input and a pidfd to kill it through.
struct Child {
  pid_t pid = -1;
  std::shared_ptr<Fd> pidfd;
  Fd input;
};

// Splits the engine's standard error into lines as the bytes come, looking at each byte once. A
// line longer than `max_bytes` is told cut at that length; the rest of it is dropped.
class ErrorLines {
 public:
  explicit ErrorLines(std::function<void(std::string)> on_line, std::size_t max_bytes = std::size_t{1} << 20)
      : on_line_(std::move(on_line)), max_bytes_(max_bytes) {}
  void take(std::string_view bytes);
  // The end of the stream: a last line without a line feed still counts.
  void finish();

 private:
  std::function<void(std::string)> on_line_;
  std::size_t max_bytes_;
  std::string pending_;
  bool skipping_ = false;
};

// A started engine's events: its standard-error lines and its termination.
class Run {
 public:
  // Watches a started engine through its pidfd and pipes; fails (instead of throwing) when the
  // descriptors cannot be watched.
  static std::expected<Run, std::string> watch(const asio::any_io_executor& executor, std::shared_ptr<Fd> pidfd,
                                               Fd error, Fd output);
  // Hands each standard-error line (invalid UTF-8 replaced) to `on_line` until the engine ends,
  // then gives its exit status. Standard output is read and dropped.
  asio::awaitable<ExitStatus> wait_for_exit(std::function<void(std::string)> on_line);

 private:
  explicit Run(const asio::any_io_executor& executor) : exit_(executor), error_(executor), output_(executor) {}

  std::shared_ptr<Fd> pidfd_;
  asio::posix::stream_descriptor exit_;
  asio::posix::stream_descriptor error_;
  asio::posix::stream_descriptor output_;
};

class Engine {
 public:
  explicit Engine(std::filesystem::path sidecar = sidecar_path());

  // Nothing when stopping; the started engine's events; or a failure text.
  std::expected<std::optional<Run>, std::string> spawn(const core::Handle& app, const std::filesystem::path& app_home);
  // Asks the engine to stop on its standard input, waits up to `grace`, then kills it. Blocking.
  void stop(std::chrono::milliseconds grace = std::chrono::milliseconds(1500),
            std::chrono::milliseconds check_every = std::chrono::milliseconds(20));
  bool is_stopping() const;

  // True once the engine most recently started has terminated.
  std::atomic<bool> exited{false};

  // True for the first caller only: the one that starts supervising. The engine may be started
  // early in the start-up or in the set-up step, never twice.
  bool begin_supervision() { return !supervised_.exchange(true); }

  // For tests: poisons the lock, as a task failing inside it would.
  void poison_for_test();

 private:
  struct State {
    std::optional<Child> child;
    bool stopping = false;
  };
  std::filesystem::path sidecar_;
  mutable core::Guarded<State> state_;
  std::atomic<bool> supervised_{false};
};

// How supervision waits; tests drive it with a clock of their own.
struct Pacing {
  std::function<Clock::time_point()> now = [] { return Clock::now(); };
  std::function<asio::awaitable<void>(Clock::duration)> sleep;  // the runtime's timer when empty
};

// min(250 ms x 2^n, 30 s), with 2^n saturating in 32 bits.
Clock::duration backoff(std::uint32_t n);

// The long-lived task: start, copy standard error, restart with a back-off, until stopping.
asio::awaitable<void> supervise(core::Handle app, std::filesystem::path app_home, Pacing pacing = {});

}  // namespace engine
