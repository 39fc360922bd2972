#pragma once
// The desktop's birthdays calendar. The data server makes it in its own process from the people of
// the address books it includes, one event a birthday and one an anniversary, and begins only when
// the calendar is first opened: with many people it fills for seconds, a minute on a busy machine,
// and its view says it is complete long before. A listing read from it meanwhile would hold some
// birthdays and give no sign that more are coming, so the store asks the books who has a day, and
// holds the calendar as still filling until each of them is in its copy.

#include "system/stores/connection.hpp"

#include <libebook/libebook.h>
#include <libedataserver/libedataserver.h>

#include <chrono>
#include <cstddef>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace system_requests::calendar::birthdays {

using Clock = std::chrono::steady_clock;

// Whether a calendar source is the birthdays calendar (the data server's "contacts" backend).
bool is_birthdays(ESource* source);

// The person an event of that calendar is made of: its UID without "-birthday" or "-anniversary".
std::optional<std::string_view> person_of(std::string_view event_uid);

// The address books the calendar is made from, watched while the app runs: the people who come to
// have a day there (a book imported by another program, a birthday added, a book included) and
// those who have none any more are told as the books change, so the calendar is known to be filling
// again while the data server catches up with them, as at its first read.
class DayBooks {
 public:
  // Told on the context of the thread that follows the books, as their views tell.
  struct Watcher {
    void* data = nullptr;
    void (*came)(void* data, const std::vector<std::string>& people) = nullptr;
    void (*went)(void* data, const std::vector<std::string>& people) = nullptr;
  };

  explicit DayBooks(Watcher watcher) : watcher_(watcher) {}
  DayBooks(const DayBooks&) = delete;
  DayBooks& operator=(const DayBooks&) = delete;

  // Watches the books the calendar includes now and lets go of those it does not any more; a book
  // whose process ended is connected again. A book first watched after the first follow tells each
  // of its people as come: they are new to the calendar too. A book that cannot be watched is tried
  // again at the next follow.
  void follow(ESourceRegistry* registry);
  // The people the calendar makes events of: those with a name and a birthday or an anniversary in
  // a book it includes, by id; why not, when a book could not be asked in time.
  std::expected<std::set<std::string>, std::string> people();

 private:
  using Book = stores::ConnectionOf<EBookClient, EBookClientView>;
  static void on_came(EBookClientView* view, const GSList* contacts, gpointer self);
  static void on_went(EBookClientView* view, const GSList* uids, gpointer self);
  // Connects the book and starts its view; false when it could not be.
  bool watch(Book& book, bool initial);

  Watcher watcher_;
  std::vector<std::unique_ptr<Book>> books_;
  bool followed_ = false;
};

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
  // A calendar read whole before that falls behind the books: it holds the days of `held` people.
  static Filling catching_up(std::size_t held, Clock::time_point now);

  bool whole() const { return missing_.empty(); }
  // The copy took this event of the calendar.
  void heard(std::string_view event_uid, Clock::time_point now);
  // A person the books have a day of now, whose day the copy lacks: waited for (for the pause of a
  // calendar that has nothing new, from now).
  void came(const std::string& person, Clock::time_point now);
  // A person the books have no day of any more: not waited for, and no longer counted.
  void went(const std::string& person);
  // The books asked again: who has a day now.
  void asked(const std::set<std::string>& people, const Held& held, Clock::time_point now);
  // Time to ask the books again: nothing came for a pause since they were last asked.
  bool due(Clock::time_point now) const;
  // Nothing came for so long that the rest is not coming: the calendar is taken as it is.
  bool stalled(Clock::time_point now) const;
  // Why a listing of the calendar cannot be answered whole now.
  std::string why() const;

 private:
  Filling() = default;

  std::set<std::string> missing_;
  std::size_t people_ = 0;  // those the books have a day of, the missing among them
  Clock::time_point asked_;
  Clock::time_point moved_;  // when the last missing person came
};

}  // namespace system_requests::calendar::birthdays
