#pragma once
// A start on an app home whose lock another copy holds. That copy is the app, or becomes it: it is
// the only one that registers on the session bus or starts an engine for this home. This one never
// does either while the lock is taken: it waits until the holder has registered, hands its links
// over to it (or brings its window forward) and ends; or, when the holder ended first, takes the
// lock and starts as the app itself.

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

namespace app {

struct SecondStart {
  enum class Outcome { handed_over, holds_lock, unanswered, failed } outcome = Outcome::failed;
  std::string problem;  // when failed
  std::string copy;     // when unanswered: the holder's name on the session bus
};

// Tells the person that the copy registered as `copy` runs and did not answer: on standard error and
// in a dialog titled `title`, in the desktop's language. The start's exit status,
// launch::copy_not_answering.
int tell_copy_not_answering(const std::string& copy, const std::string& title);

// How long the holder may take to register before this start gives up.
inline constexpr std::chrono::seconds holder_wait{60};

SecondStart start_beside_holder(const std::filesystem::path& home, const std::string& identifier,
                                const std::vector<std::string>& links, std::chrono::milliseconds wait = holder_wait);

}  // namespace app
