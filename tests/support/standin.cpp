#include "support/standin.hpp"

#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <sstream>
#include <thread>

#ifndef TOVRA_STANDIN_SCRIPT
#error "TOVRA_STANDIN_SCRIPT must name tools/standin/tovra_standin.py"
#endif

extern char** environ;

namespace testsupport {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

std::string errno_text(int err) { return std::strerror(err); }

std::string read_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

// A connected Unix stream socket, or the connect error.
std::expected<int, std::string> connect_unix(const std::filesystem::path& path) {
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  const std::string text = path.string();
  // sun_path must also hold the closing NUL: with the 108 bytes Linux gives it, a path of 107
  // bytes fits and one of 108 is refused.
  if (text.size() >= sizeof(addr.sun_path)) return std::unexpected("socket path too long: " + text);
  std::memcpy(addr.sun_path, text.c_str(), text.size() + 1);
  const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return std::unexpected(errno_text(errno));
  if (::connect(fd, reinterpret_cast<const sockaddr*>(&addr), sizeof addr) != 0) {
    const int err = errno;
    ::close(fd);
    return std::unexpected(errno_text(err));
  }
  return fd;
}

std::string describe_status(int status) {
  if (WIFEXITED(status)) return "exited with code " + std::to_string(WEXITSTATUS(status));
  if (WIFSIGNALED(status)) return "killed by signal " + std::to_string(WTERMSIG(status));
  return "ended with status " + std::to_string(status);
}

// A normal exit alone gives a number, so exit code 9 comes back as 9, while death by signal 9
// comes back as the error "killed by signal 9".
std::expected<int, std::string> outcome_of(int status) {
  if (WIFEXITED(status)) return WEXITSTATUS(status);
  return std::unexpected(describe_status(status));
}

// Writes to a pipe whose reader may be gone without taking SIGPIPE: the test binary may not
// ignore it.
bool write_quietly(int fd, std::string_view data) {
  sigset_t pipe_only, old;
  sigemptyset(&pipe_only);
  sigaddset(&pipe_only, SIGPIPE);
  sigset_t pending;
  sigpending(&pending);
  // A SIGPIPE that was waiting before this call belongs to someone else and must stay pending.
  const bool was_pending = sigismember(&pending, SIGPIPE) == 1;
  pthread_sigmask(SIG_BLOCK, &pipe_only, &old);
  bool ok = true;
  while (!data.empty()) {
    const ssize_t n = ::write(fd, data.data(), data.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      ok = false;
      break;
    }
    data.remove_prefix(static_cast<size_t>(n));
  }
  // The failed write left a SIGPIPE pending on this thread, and restoring the mask would deliver
  // it. It is taken off first, with a zero timeout so that the wait cannot hang when none is
  // there.
  if (!ok && errno == EPIPE && !was_pending) {
    const timespec zero{};
    while (sigtimedwait(&pipe_only, nullptr, &zero) < 0 && errno == EINTR) {
    }
  }
  pthread_sigmask(SIG_SETMASK, &old, nullptr);
  return ok;
}

}  // namespace

std::filesystem::path StandIn::script() { return TOVRA_STANDIN_SCRIPT; }

std::expected<StandIn, std::string> StandIn::start(Options options, std::chrono::milliseconds ready_limit) {
  if (options.home.empty()) return std::unexpected(std::string("no app home given"));
  std::error_code ec;
  std::filesystem::create_directories(options.home, ec);
  if (ec) return std::unexpected("cannot make " + options.home.string() + ": " + ec.message());
  {
    std::ofstream config(options.home / "standin.json", std::ios::trunc);
    // What it records is what the tests read; a test may still turn that off.
    nlohmann::json asked = {{"record", true}};
    asked.update(options.config);
    config << asked.dump() << '\n';
    if (!config) return std::unexpected(std::string("cannot write standin.json"));
  }
  // A file left by an earlier run in the same home would name a socket that is not this child's.
  std::filesystem::remove(options.home / "standin-start.json", ec);

  int pipe_fds[2];
  // Close-on-exec keeps the original ends out of the child, while the copy made on its stdin stays
  // open. The child so holds no write end of its own, and closing ours gives it end of file.
  if (::pipe2(pipe_fds, O_CLOEXEC) != 0) return std::unexpected("pipe: " + errno_text(errno));

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, pipe_fds[0], STDIN_FILENO);
  const std::string script_path = script().string();
  const std::string home = options.home.string();
  std::vector<std::string> args = {"python3",           script_path, "--home",    home,
                                   "--secrets-service", "tovra-app", "--link-cli"};
  std::vector<char*> argv;
  // These pointers lead into the strings of args, which must stay unchanged until the spawn is
  // done.
  for (auto& arg : args) argv.push_back(arg.data());
  argv.push_back(nullptr);
  pid_t pid = -1;
  const int spawned = posix_spawn(&pid, "/usr/bin/python3", &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  ::close(pipe_fds[0]);
  // posix_spawn returns the error number itself, so errno is not consulted here.
  if (spawned != 0) {
    ::close(pipe_fds[1]);
    return std::unexpected("cannot start the stand-in: " + errno_text(spawned));
  }

  // From here on the object owns the child and the pipe, so an early return below cleans both up
  // through the destructor.
  StandIn standin;
  standin.home_ = options.home;
  standin.pid_ = pid;
  standin.stdin_fd_ = pipe_fds[1];

  // The stand-in names its socket in standin-start.json before it listens; reading it from
  // there keeps this driver free of its own copy of the path rule.
  const auto deadline = Clock::now() + ready_limit;
  std::string last_problem = "no standin-start.json yet";
  while (Clock::now() < deadline) {
    int status = 0;
    if (::waitpid(pid, &status, WNOHANG) == pid) {
      // waitpid has already reaped the child, so its pid must not be waited for or signalled
      // again.
      standin.pid_ = -1;
      standin.outcome_ = outcome_of(status);
      return std::unexpected("the stand-in " + describe_status(status) + " before listening");
    }
    if (standin.socket_.empty()) {
      // The file may be absent or half written at this moment. Parsing without exceptions turns
      // both into a non-object, and the next round tries again. The pid must match, so another
      // run's file is not taken for this child's.
      const auto info = nlohmann::json::parse(read_file(options.home / "standin-start.json"), nullptr, false);
      if (info.is_object() && info.value("pid", -1) == pid && info.contains("socket"))
        standin.socket_ = info["socket"].get<std::string>();
    }
    if (!standin.socket_.empty()) {
      // A successful connection is the proof that the child listens, so it is closed at once. A
      // failure is kept as the reason given if time runs out.
      auto fd = connect_unix(standin.socket_);
      if (fd) {
        ::close(*fd);
        return standin;
      }
      last_problem = fd.error();
    }
    std::this_thread::sleep_for(20ms);
  }
  return std::unexpected("the stand-in did not listen in time: " + last_problem);
}

StandIn::StandIn(StandIn&& other) noexcept { *this = std::move(other); }

StandIn& StandIn::operator=(StandIn&& other) noexcept {
  if (this != &other) {
    release();
    home_ = std::move(other.home_);
    socket_ = std::move(other.socket_);
    // With -1 in both fields the source's destructor does nothing, so the child is shut down by
    // its new owner alone.
    pid_ = std::exchange(other.pid_, -1);
    stdin_fd_ = std::exchange(other.stdin_fd_, -1);
    outcome_ = std::move(other.outcome_);
  }
  return *this;
}

StandIn::~StandIn() { release(); }

void StandIn::release() {
  if (pid_ > 0 || stdin_fd_ >= 0) (void)shutdown();
}

std::filesystem::path StandIn::socket_path() const { return socket_; }

std::filesystem::path StandIn::control_path() const { return home_ / "standin-control.sock"; }

std::vector<nlohmann::json> StandIn::requests() const {
  std::vector<nlohmann::json> entries;
  const std::string text = read_file(home_ / "standin-requests.jsonl");
  size_t begin = 0;
  // Only text that ends in a line break is parsed, so an entry still being written is left out and
  // can turn up in a later call. A complete line that is not JSON is skipped.
  for (size_t end; (end = text.find('\n', begin)) != std::string::npos; begin = end + 1) {
    auto entry = nlohmann::json::parse(text.substr(begin, end - begin), nullptr, false);
    if (!entry.is_discarded()) entries.push_back(std::move(entry));
  }
  return entries;
}

bool StandIn::wait_for(std::function<bool(const std::vector<nlohmann::json>&)> pred,
                       std::chrono::milliseconds limit) const {
  const auto deadline = Clock::now() + limit;
  for (;;) {
    // Checked before the deadline, so the predicate runs at least once even with a limit of zero.
    if (pred(requests())) return true;
    if (Clock::now() >= deadline) return false;
    std::this_thread::sleep_for(20ms);
  }
}

std::expected<nlohmann::json, std::string> StandIn::control(const nlohmann::json& command) {
  auto fd = connect_unix(control_path());
  if (!fd) return std::unexpected("control socket: " + fd.error());
  const std::string line = command.dump() + "\n";
  std::string_view rest = line;
  while (!rest.empty()) {
    // MSG_NOSIGNAL makes a peer that has gone an error result here instead of a SIGPIPE.
    const ssize_t n = ::send(*fd, rest.data(), rest.size(), MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      const std::string problem = "control write: " + errno_text(errno);
      ::close(*fd);
      return std::unexpected(problem);
    }
    rest.remove_prefix(static_cast<size_t>(n));
  }
  std::string reply;
  const auto deadline = Clock::now() + 60s;
  char buffer[4096];
  while (reply.find('\n') == std::string::npos) {
    // The 60 s cover the whole reply, not each piece of it: when 59 s have gone by on partial
    // data, poll waits 1000 ms at most.
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
    pollfd waiting{*fd, POLLIN, 0};
    if (left <= 0ms || ::poll(&waiting, 1, static_cast<int>(left.count())) == 0) {
      ::close(*fd);
      return std::unexpected(std::string("control reply timed out"));
    }
    const ssize_t n = ::recv(*fd, buffer, sizeof buffer, 0);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      ::close(*fd);
      return std::unexpected(std::string("control socket closed without a reply"));
    }
    reply.append(buffer, static_cast<size_t>(n));
  }
  ::close(*fd);
  auto parsed = nlohmann::json::parse(reply.substr(0, reply.find('\n')), nullptr, false);
  if (parsed.is_discarded()) return std::unexpected("control reply is not JSON: " + reply);
  return parsed;
}

std::expected<int, std::string> StandIn::shutdown(std::chrono::milliseconds limit) {
  if (stdin_fd_ >= 0) {
    // The result is not needed, as the outcome comes from waitpid. Closing the pipe afterwards
    // also gives the child end of file.
    write_quietly(stdin_fd_, "shutdown\n");
    ::close(stdin_fd_);
    stdin_fd_ = -1;
  }
  // The child is already reaped, so a repeated call gives the outcome that was kept.
  if (pid_ <= 0) return outcome_;
  const auto deadline = Clock::now() + limit;
  int status = 0;
  for (;;) {
    const pid_t got = ::waitpid(pid_, &status, WNOHANG);
    if (got == pid_) break;
    if (got < 0 && errno != EINTR) {
      outcome_ = std::unexpected("waitpid: " + errno_text(errno));
      pid_ = -1;
      return outcome_;
    }
    // Past the limit the child is killed, then waited for without a deadline so that no zombie is
    // left. The outcome is then usually the error "killed by signal 9".
    if (Clock::now() >= deadline) {
      ::kill(pid_, SIGKILL);
      while (::waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
      }
      break;
    }
    std::this_thread::sleep_for(10ms);
  }
  pid_ = -1;
  outcome_ = outcome_of(status);
  return outcome_;
}

std::filesystem::path make_temp_home() {
  // mkdtemp writes the final name over the X's in place. The short name leaves room for socket
  // paths: with "/standin-control.sock" added it comes to 15 + 21 = 36 characters.
  std::string name = "/tmp/tsh-XXXXXX";
  // The empty path given on failure is one that StandIn::start refuses.
  if (::mkdtemp(name.data()) == nullptr) return {};
  ::chmod(name.c_str(), 0700);
  return name;
}

}  // namespace testsupport
