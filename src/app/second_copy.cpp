#include "app/second_copy.hpp"

#include "launch/only_copy.hpp"
#include "platform/application.hpp"

#include <thread>

namespace app {

SecondStart start_beside_holder(const std::filesystem::path& home, const std::string& identifier,
                                const std::vector<std::string>& links, std::chrono::milliseconds wait) {
  using Outcome = SecondStart::Outcome;
  const auto deadline = std::chrono::steady_clock::now() + wait;
  std::string last_problem = "it did not register on the session bus within " +
                             std::to_string(std::chrono::duration_cast<std::chrono::seconds>(wait).count()) +
                             " seconds";
  for (;;) {
    if (launch::hold_only_copy(home) == launch::HomeLock::held) return {Outcome::holds_lock, {}};
    if (auto copy = platform::registered_copy(identifier)) {
      auto handed = platform::hand_over(identifier, *copy, links);
      if (handed) return {Outcome::handed_over, {}};
      if (!handed.error().gone) return {Outcome::failed, handed.error().text};
      // It ended before it took them: its lock frees, or another copy registers.
      last_problem = handed.error().text;
    }
    if (std::chrono::steady_clock::now() >= deadline) return {Outcome::failed, last_problem};
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
}

}  // namespace app
