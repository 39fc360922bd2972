#pragma once
// The desktop's birthdays calendar. The data server makes it in its own process from the people of
// the address books it includes, one event a birthday and one an anniversary, and begins only when
// the calendar is first opened: with many people it fills for seconds, a minute on a busy machine,
// and its view says it is complete long before. A listing read from it meanwhile would hold some
// birthdays and give no sign that more are coming, so the store asks the books who has a day, and
// holds the calendar as still filling until each of them is in its copy.

#include <libedataserver/libedataserver.h>

#include <chrono>
#include <cstddef>
#include <expected>
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <string_view>

namespace system_requests::calendar::birthdays {

using Clock = std::chrono::steady_clock;

// Whether a calendar source is the birthdays calendar (the data server's "contacts" backend).
bool is_birthdays(ESource* source);

// The person an event of that calendar is made of: its UID without "-birthday" or "-anniversary".
std::optional<std::string_view> person_of(std::string_view event_uid);

// The people the calendar makes events of: those with a name and a birthday or an anniversary in
// an address book it includes, by id; why not, when a book could not be asked in time.
std::expected<std::set<std::string>, std::string> people_with_days(ESourceRegistry* registry);

// How long the books are not asked again while nothing new comes, and how long a calendar that
// never gets a person's day is waited for (a person removed meanwhile is found by asking again).
inline constexpr std::chrono::seconds ask_pause{5};
inline constexpr std::chrono::seconds give_up{60};

// What of the people the books have is not in the copy yet.
class Filling {
 public:
  // Whether the copy holds a day of this person.
  using Held = std::function<bool(const std::string& person)>;

  Filling(const std::set<std::string>& people, const Held& held, Clock::time_point now);

  bool whole() const { return missing_.empty(); }
  // The copy took this event of the calendar.
  void heard(std::string_view event_uid, Clock::time_point now);
  // The books asked again: who has a day now.
  void asked(const std::set<std::string>& people, const Held& held, Clock::time_point now);
  // Time to ask the books again: nothing came for a pause since they were last asked.
  bool due(Clock::time_point now) const;
  // Nothing came for so long that the rest is not coming: the calendar is taken as it is.
  bool stalled(Clock::time_point now) const;
  // Why a listing of the calendar cannot be answered whole now.
  std::string why() const;

 private:
  std::set<std::string> missing_;
  std::size_t people_ = 0;
  Clock::time_point asked_;
  Clock::time_point moved_;  // when the last missing person came
};

}  // namespace system_requests::calendar::birthdays
