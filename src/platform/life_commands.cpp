/*
 * Runs a program to its end without a shell, collecting its output and its error text separately,
 * and builds the user-level systemctl call on top of that. run_collecting reports failure only
 * when the program could not be started or waited for; how the program itself ended stays in the
 * raw wait status. SystemctlRunner::systemctl reads that status and turns anything but exit code 0
 * into an error message, worded with describe_status.
 */
#include "platform/life_commands.hpp"

#include "error_text/error_text.hpp"
#include "unicode/text.hpp"

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

extern char** environ;

namespace platform::life {

namespace {

// All-blank text works too: the first search finds nothing, npos + 1 wraps to 0, and the whole
// string is erased.
std::string trimmed(std::string text) {
  const char* blanks = " \t\r\n\f\v";
  text.erase(text.find_last_not_of(blanks) + 1);
  text.erase(0, text.find_first_not_of(blanks));
  return text;
}

}  // namespace

// Takes the raw status from waitpid, not an exit code: on Linux 768 reads "exit status: 3" and 9
// reads "signal: 9".
std::string describe_status(int status) {
  if (WIFEXITED(status)) return "exit status: " + std::to_string(WEXITSTATUS(status));
  if (WIFSIGNALED(status)) return "signal: " + std::to_string(WTERMSIG(status));
  return "status: " + std::to_string(status);
}

// `argv[0]` must be a path, since posix_spawn does not search PATH. Blocks with no time limit
// until both pipes are closed and the child has ended.
std::expected<Ran, std::string> run_collecting(const std::vector<std::string>& argv) {
  int out_pipe[2], err_pipe[2];
  if (::pipe2(out_pipe, O_CLOEXEC) != 0) return std::unexpected(error_text::of_errno(errno));
  if (::pipe2(err_pipe, O_CLOEXEC) != 0) {
    int e = errno;
    ::close(out_pipe[0]);
    ::close(out_pipe[1]);
    return std::unexpected(error_text::of_errno(e));
  }
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  // The copies on 1 and 2 lose the close-on-exec flag, so the child keeps just those and not the
  // original pipe ends.
  posix_spawn_file_actions_adddup2(&actions, out_pipe[1], 1);
  posix_spawn_file_actions_adddup2(&actions, err_pipe[1], 2);
  std::vector<char*> args;
  args.reserve(argv.size() + 1);
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  pid_t pid = -1;
  int spawned = ::posix_spawn(&pid, args[0], &actions, nullptr, args.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  ::close(out_pipe[1]);
  ::close(err_pipe[1]);
  if (spawned != 0) {
    ::close(out_pipe[0]);
    ::close(err_pipe[0]);
    return std::unexpected(error_text::of_errno(spawned));
  }
  Ran ran;
  // Both pipes are watched together: reading one to its end first could hang if the child filled
  // the other and stopped.
  pollfd fds[2] = {{out_pipe[0], POLLIN, 0}, {err_pipe[0], POLLIN, 0}};
  std::string* sinks[2] = {&ran.out, &ran.err};
  int open_count = 2;
  char chunk[4096];
  while (open_count > 0) {
    if (::poll(fds, 2, -1) < 0) {
      if (errno == EINTR) continue;
      break;
    }
    for (int k = 0; k < 2; ++k) {
      if (fds[k].fd < 0 || fds[k].revents == 0) continue;
      // Also reached on a hang-up without data, where read returns 0 and the pipe is closed below.
      ssize_t n = ::read(fds[k].fd, chunk, sizeof chunk);
      if (n > 0) {
        sinks[k]->append(chunk, static_cast<std::size_t>(n));
      } else if (n == 0 || errno != EINTR) {
        ::close(fds[k].fd);
        // poll skips negative descriptors, so the loop goes on with the other pipe alone.
        fds[k].fd = -1;
        --open_count;
      }
    }
  }
  for (auto& f : fds)
    if (f.fd >= 0) ::close(f.fd);
  while (::waitpid(pid, &ran.status, 0) < 0) {
    if (errno != EINTR) return std::unexpected(error_text::of_errno(errno));
  }
  return ran;
}

std::expected<std::string, std::string> SystemctlRunner::systemctl(const std::vector<std::string>& args) {
  std::vector<std::string> argv{program_.string(), "--user"};
  argv.insert(argv.end(), args.begin(), args.end());
  auto ran = run_collecting(argv);
  if (!ran) return std::unexpected(ran.error());
  // Success returns standard output untrimmed; anything written to standard error is dropped.
  if (WIFEXITED(ran->status) && WEXITSTATUS(ran->status) == 0) return unicode::decode_lossy(ran->out);
  std::string joined;
  for (const auto& a : args) joined += (joined.empty() ? "" : " ") + a;
  // For example, arguments "stop" and "x" with exit code 5 and "not loaded" give "systemctl stop x
  // failed (exit status: 5): not loaded".
  return std::unexpected("systemctl " + joined + " failed (" + describe_status(ran->status) +
                         "): " + trimmed(unicode::decode_lossy(ran->err)));
}

}  // namespace platform::life
