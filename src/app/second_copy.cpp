/*
 * Settles what a start does when another copy may hold the app home, and reports a holder that
 * does not answer. start_beside_holder polls the home lock and the session bus until one of them
 * decides the outcome or the wait runs out. An unanswered outcome carries the holder's bus name,
 * which tell_copy_not_answering takes to look up the process and describe it on standard error and
 * in a dialog.
 */
#include "app/second_copy.hpp"

#include "launch/agent_unit.hpp"
#include "launch/only_copy.hpp"
#include "platform/application.hpp"

#include <cstdio>
#include <fstream>
#include <iterator>
#include <thread>

namespace app {

SecondStart start_beside_holder(const std::filesystem::path& home, const std::string& identifier,
                                const std::vector<std::string>& links, std::chrono::milliseconds wait) {
  using Outcome = SecondStart::Outcome;
  const auto deadline = std::chrono::steady_clock::now() + wait;
  // Kept unless a hand-over finds its copy gone, whose text then replaces it. Whole seconds only:
  // a wait of 1500 ms reads as 1.
  std::string last_problem = "it did not register on the session bus within " +
                             std::to_string(std::chrono::duration_cast<std::chrono::seconds>(wait).count()) +
                             " seconds";
  for (;;) {
    // Tried first on every pass, so a lock freed during the last sleep is taken before the bus is
    // asked again.
    if (launch::hold_only_copy(home) == launch::HomeLock::held) return {Outcome::holds_lock, {}};
    if (auto copy = platform::registered_copy(identifier)) {
      auto handed = platform::hand_over(identifier, *copy, links);
      if (handed) return {Outcome::handed_over, {}};
      if (handed.error().unanswered) return {Outcome::unanswered, {}, *copy};
      if (!handed.error().gone) return {Outcome::failed, handed.error().text};
      // It ended before it took them: its lock frees, or another copy registers.
      last_problem = handed.error().text;
    }
    // Checked after both attempts, so even a wait of zero tries the lock and the bus once.
    if (std::chrono::steady_clock::now() >= deadline) return {Outcome::failed, last_problem};
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
}

namespace {

// The state letter of a process ('T' stopped, 't' stopped by a debugger), and its program.
struct Process {
  char state = '?';
  std::string program;
};

// Never fails: an unreadable stat leaves the state '?', an unreadable exe link an empty program.
// In "7 (a b) T 1" the last parenthesis is at index 6, so the state is at 8.
Process read_process(long pid) {
  Process process;
  const std::string proc = "/proc/" + std::to_string(pid);
  std::ifstream stat(proc + "/stat");
  std::string text((std::istreambuf_iterator<char>(stat)), {});
  // The name in parentheses may hold anything, spaces and parentheses included: the state follows the last one.
  if (const auto close = text.rfind(')'); close != std::string::npos && close + 2 < text.size())
    process.state = text[close + 2];
  std::error_code ignored;
  process.program = std::filesystem::read_symlink(proc + "/exe", ignored).string();
  return process;
}

}  // namespace

int tell_copy_not_answering(const std::string& copy, const std::string& title) {
  const long seconds = std::chrono::duration_cast<std::chrono::seconds>(platform::copy_answer_wait).count();
  const auto pid = platform::process_of(copy);
  // Without a pid the state stays '?', so the message speaks of the seconds waited.
  const Process process = pid ? read_process(*pid) : Process{};
  const bool stopped = process.state == 'T' || process.state == 't';
  const std::string which =
      pid ? "process " + std::to_string(*pid) + (process.program.empty() ? std::string() : ", " + process.program)
          : "bus name " + copy;
  // The temporary strings behind these c_str() calls live until the whole call ends.
  std::fprintf(stderr,
               "The Tovra App is already running (%s) but %s; this start ends without a window. %s, then "
               "start the app again.\n",
               which.c_str(),
               stopped ? "it is stopped and does not answer"
                       : ("it has not answered for " + std::to_string(seconds) + " seconds").c_str(),
               pid ? ("Let it go on, wait for it, or end it (kill " + std::to_string(*pid) + ")").c_str()
                   : "Wait for it or end it");
  std::fflush(stderr);
  platform::show_copy_not_answering(
      title, shell_texts::not_answering(pid.value_or(0), stopped, seconds, shell_texts::desktop_language()));
  return launch::copy_not_answering;
}

}  // namespace app
