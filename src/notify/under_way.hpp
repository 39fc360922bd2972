#pragma once
// The clicks being carried out now (reported to the engine and done), by what was clicked. A click
// is a person's act: clicks on a notice whose click is still under way are that same click, and a
// notification server that repeats clicks by the thousand gets no more than a few engine calls.

#include <cstddef>
#include <expected>
#include <memory>
#include <mutex>
#include <set>
#include <string>

namespace notify {

// Clicks carried out at once; more are dropped, with a count on standard error.
inline constexpr std::size_t max_clicks_under_way = 16;

class UnderWay {
 public:
  explicit UnderWay(std::size_t limit = max_clicks_under_way);

  enum class Refused {
    same_click,  // a click on it is still under way
    too_many,    // `limit` clicks are under way; counted as dropped
  };
  // A place for a click on `what`, held until the click is done (every copy let go). Any thread.
  std::expected<std::shared_ptr<void>, Refused> take(const std::string& what);
  // Clicks dropped since the last call.
  std::size_t take_dropped();
  std::size_t size() const;

 private:
  // Shared with the places, which may be let go on any thread.
  struct Table {
    std::mutex mutex;
    std::set<std::string> clicked;
    std::size_t dropped = 0;
  };
  const std::size_t limit_;
  std::shared_ptr<Table> table_;
};

}  // namespace notify
