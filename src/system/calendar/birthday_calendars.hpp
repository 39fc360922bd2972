#pragma once
// The birthdays calendars a store reads while the data server fills them (see birthdays.hpp): each
// is compared with the people its address books have a day of once it is read, and held as still
// filling until each of them has an event in the store's objects; the books are watched meanwhile
// and afterwards, so a calendar that falls behind them (another program imports people) is filling
// again until it has caught up. A listing of a span that reads a filling calendar is answered with
// why, as a source that cannot be read is.

#include "system/calendar/birthdays.hpp"
#include "system/ical/objects.hpp"
#include "system/ical/sources.hpp"

#include <chrono>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace system_requests::calendar {

class BirthdayCalendars {
 public:
  BirthdayCalendars(const ical::Sources& sources, const ical::Objects& objects)
      : sources_(&sources), objects_(&objects) {}
  BirthdayCalendars(const BirthdayCalendars&) = delete;
  BirthdayCalendars& operator=(const BirthdayCalendars&) = delete;

  // A source connected: a birthdays calendar is compared with its books once it is read.
  void opened(const ical::Source& source);
  void let_go(const ical::Source& source) { calendars_.erase(source.uid); }
  // Compares each birthdays calendar just read with the people the books have.
  void check();
  // The books followed (their process ended, one added or no longer included).
  void look();
  // Takes what the views told of a filling calendar (`uids`: the objects taken), and asks the books
  // again when it is time.
  void follow(const std::set<std::string>& uids);
  // A look soon while a calendar that seems whole waits for the books to say it is (see follow).
  std::optional<std::chrono::milliseconds> next_look() const;
  // Why a listing of events of these sources (none: all) cannot be answered whole now.
  std::optional<std::string> problem(const std::optional<std::vector<std::string>>& parents) const;

 private:
  struct Calendar {
    bool unchecked = true;
    std::optional<birthdays::Filling> filling;
  };
  // The books watched while a birthdays calendar is read; none without one.
  void follow_books();
  // People the books have a day of now, or none any more, as their views tell.
  void came(const std::vector<std::string>& people);
  void went(const std::vector<std::string>& people);
  // Whether a calendar holds an event of this person, and how many people it holds a day of.
  bool holds_day_of(const std::string& source, const std::string& person) const;
  std::size_t days_held(const std::string& source) const;
  // The calendar's source, when it can be read now.
  const ical::Source* readable(const std::string& uid) const;

  const ical::Sources* sources_;
  const ical::Objects* objects_;
  std::map<std::string, Calendar> calendars_;  // by source UID
  std::unique_ptr<birthdays::DayBooks> books_;
};

}  // namespace system_requests::calendar
