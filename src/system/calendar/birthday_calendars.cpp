/*
 * Tracks which birthdays calendars still lack people their address books have, so that a listing
 * can say so. A source that opens is entered as unchecked; check compares it with the books once
 * it can be read, and keeps a Filling for it only when someone is missing. From then on the books'
 * views bring news through came and went, and follow takes off those whose events have reached the
 * store's objects. An entry that is checked and has no Filling counts as whole, and problem speaks
 * only of those with one.
 */
#include "system/calendar/birthday_calendars.hpp"

#include "eds/calls.hpp"

#include <algorithm>
#include <cstdio>
#include <string_view>

namespace system_requests::calendar {

using birthdays::Clock;

// Opening again starts over: the new entry is unchecked and has no Filling, so check compares it
// afresh. A source that is not a birthdays calendar loses an entry left under its UID.
void BirthdayCalendars::opened(const ical::Source& source) {
  if (birthdays::is_birthdays(source.source.get()))
    calendars_[source.uid] = Calendar{};
  else
    calendars_.erase(source.uid);
}

const ical::Source* BirthdayCalendars::readable(const std::string& uid) const {
  const ical::Source* source = sources_->named(uid);
  return source && source->lost.empty() && source->open() ? source : nullptr;
}

bool BirthdayCalendars::holds_day_of(const std::string& source, const std::string& person) const {
  // Either event is enough: person p1 is held when p1-birthday or p1-anniversary has a slot of
  // this source. Slots of other sources under the same UID do not count.
  for (const char* end : {"-birthday", "-anniversary"}) {
    const ical::Slots* slots = objects_->find(person + end);
    if (!slots) continue;
    for (const auto& [slot, component] : *slots)
      if (slot.first == source) return true;
  }
  return false;
}

std::size_t BirthdayCalendars::days_held(const std::string& source) const {
  // A set, so that someone with both a birthday and an anniversary counts once.
  std::set<std::string_view> people;
  for (const auto& [uid, slots] : objects_->all())
    if (auto person = birthdays::person_of(uid))
      if (std::any_of(slots.begin(), slots.end(), [&](const auto& slot) { return slot.first.first == source; }))
        people.insert(*person);
  return people.size();
}

void BirthdayCalendars::follow_books() {
  const bool read = std::any_of(calendars_.begin(), calendars_.end(), [&](const auto& entry) {
    const ical::Source* source = sources_->named(entry.first);
    return source && source->open();
  });
  // With no birthdays calendar open the watching ends; check starts it again when a new one can be
  // read.
  if (!read) {
    books_.reset();
    return;
  }
  if (!books_)
    books_ = std::make_unique<birthdays::DayBooks>(birthdays::DayBooks::Watcher{
        this,
        [](void* self, const std::vector<std::string>& people) { static_cast<BirthdayCalendars*>(self)->came(people); },
        [](void* self, const std::vector<std::string>& people) {
          static_cast<BirthdayCalendars*>(self)->went(people);
        }});
  books_->follow(sources_->registry());
}

void BirthdayCalendars::look() {
  if (books_) follow_books();
}

void BirthdayCalendars::check() {
  for (auto& [uid, calendar] : calendars_) {
    if (!calendar.unchecked || !readable(uid)) continue;
    // Watched from before they are asked: whoever comes to have a day after is told.
    follow_books();
    // Cleared before the books are asked, so a failed question is not put again until the source
    // opens anew.
    calendar.unchecked = false;
    auto people = books_ ? books_->people() : std::unexpected(std::string("no address book library"));
    // Books that cannot be asked leave nothing known to come: the calendar is taken as it is.
    if (!people) {
      std::fprintf(stderr, "the birthdays calendar could not be compared with the books: %s\n", people.error().c_str());
      continue;
    }
    const std::string& source = uid;
    birthdays::Filling filling(
        *people, [&](const std::string& person) { return holds_day_of(source, person); }, Clock::now());
    if (!filling.whole()) calendar.filling = std::move(filling);
  }
}

void BirthdayCalendars::came(const std::vector<std::string>& people) {
  const auto now = Clock::now();
  for (auto& [uid, calendar] : calendars_) {
    // An unchecked calendar needs no news, as check will ask the books for everyone.
    if (calendar.unchecked || !readable(uid)) continue;
    for (const auto& person : people) {
      // The views also tell of changed cards, so a person whose day is already held can come here
      // again.
      if (holds_day_of(uid, person)) continue;
      // Counted before the newcomer is added: with 10 people held and one come, the Filling says
      // 10 of 11.
      if (!calendar.filling) calendar.filling = birthdays::Filling::catching_up(days_held(uid), now);
      calendar.filling->came(person, now);
    }
  }
}

void BirthdayCalendars::went(const std::vector<std::string>& people) {
  for (auto& [uid, calendar] : calendars_) {
    if (!calendar.filling) continue;
    for (const auto& person : people) calendar.filling->went(person);
    if (calendar.filling->whole()) calendar.filling.reset();
  }
}

void BirthdayCalendars::follow(const std::set<std::string>& uids) {
  const auto now = Clock::now();
  for (auto& [uid, calendar] : calendars_) {
    if (!calendar.filling) continue;
    // A UID told may belong to another calendar or to an event no longer held, so the person
    // counts only when this calendar holds a day of them now.
    for (const auto& told : uids)
      if (auto person = birthdays::person_of(told); person && holds_day_of(uid, std::string(*person)))
        calendar.filling->heard(told, now);
    // The books are asked again by looks only, never inside a request's time: when nothing came
    // for a while, and before a calendar that holds everyone the app has heard of is taken as
    // whole, as the books' views tell of new people after the calendar's view tells of their days.
    // Books that cannot be asked leave the calendar as it is.
    const bool ask = calendar.filling->whole() || calendar.filling->due(now);
    // Inside a request's time the question is put off and the Filling stays, even with no one
    // missing; next_look then asks for a look in 250 ms.
    if (ask && !eds::RequestTime::due()) {
      auto people = books_ ? books_->people() : std::unexpected(std::string("no address book library"));
      if (people) {
        const std::string& source = uid;
        calendar.filling->asked(
            *people, [&](const std::string& person) { return holds_day_of(source, person); }, now);
      }
      // The answer may have named new people, so the Filling is dropped only if it is still whole
      // after it.
      if (!people || calendar.filling->whole()) calendar.filling.reset();
    }
    // Tested after the question, because an answer with fewer people missing restarts the wait.
    if (calendar.filling && calendar.filling->stalled(now)) calendar.filling.reset();
  }
}

std::optional<std::chrono::milliseconds> BirthdayCalendars::next_look() const {
  for (const auto& [uid, calendar] : calendars_)
    if (calendar.filling && calendar.filling->whole()) return std::chrono::milliseconds(250);
  return std::nullopt;
}

std::optional<std::string> BirthdayCalendars::problem(const std::optional<std::vector<std::string>>& parents) const {
  std::string out;
  for (const auto& [uid, calendar] : calendars_) {
    if (!calendar.filling) continue;
    if (parents && std::find(parents->begin(), parents->end(), uid) == parents->end()) continue;
    const ical::Source* source = sources_->named(uid);
    if (!source) continue;
    if (!out.empty()) out += ' ';
    out += "The calendar \"" + sources_->name_of(*source) + "\" could not be read: " + calendar.filling->why() + ".";
  }
  if (out.empty()) return std::nullopt;
  return out;
}

}  // namespace system_requests::calendar
