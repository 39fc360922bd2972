// A birthdays calendar still filling: the data server makes its events from the address books a
// while after it opens, and a listing meanwhile says so rather than answer without them.

#include "system/calendar/eds_held.hpp"

#include <cstdio>

namespace system_requests::calendar::data_server {

// Keeps track, per source, of the people whose days the address books promise but the objects held
// do not yet show. check_days starts a Filling by comparing the books' people with what is held;
// days_came and days_went, called by the books' watcher, then add and remove people. follow_days,
// given the uids a load or settle touched, marks arrivals and ends the Filling once it is whole or
// stalled. While one stands, filling_problem names its calendar, unless parents is given and
// leaves that calendar out.
std::optional<std::string> State::filling_problem(const std::optional<std::vector<std::string>>& parents) const {
  std::string out;
  for (const auto& [uid, source] : sources) {
    if (!source->filling) continue;
    if (parents && std::find(parents->begin(), parents->end(), uid) == parents->end()) continue;
    if (!out.empty()) out += ' ';
    out += "The calendar \"" + name_of(*source) + "\" could not be read: " + source->filling->why() + ".";
  }
  if (out.empty()) return std::nullopt;
  return out;
}

// Either day is enough: person "p1" is held when "p1-birthday" or "p1-anniversary" has a slot of
// this source. The same uid in another calendar does not count.
bool State::holds_day_of(const Source& source, const std::string& person) const {
  for (const char* end : {"-birthday", "-anniversary"}) {
    auto it = objects.find(person + end);
    if (it == objects.end()) continue;
    for (const auto& [slot, raw] : it->second)
      if (slot.first == source.uid) return true;
  }
  return false;
}

// Counts people, not events: someone with both a birthday and an anniversary adds two uids but one
// to the result.
std::size_t State::days_held(const Source& source) const {
  std::set<std::string_view> people;
  for (const auto& [uid, slots] : objects)
    if (auto person = birthdays::person_of(uid))
      if (std::any_of(slots.begin(), slots.end(), [&](const auto& slot) { return slot.first.first == source.uid; }))
        people.insert(*person);
  return people.size();
}

// The books are kept only while some birthdays source is open. The watcher holds a bare pointer to
// this State, so the books must not call it after the State is gone.
void State::follow_day_books() {
  const bool read = std::any_of(sources.begin(), sources.end(), [](const auto& entry) {
    return entry.second->birthdays && entry.second->open();
  });
  if (!read) {
    day_books.reset();
    return;
  }
  if (!day_books)
    day_books = std::make_unique<birthdays::DayBooks>(birthdays::DayBooks::Watcher{
        this,
        [](void* state, const std::vector<std::string>& people) { static_cast<State*>(state)->days_came(people); },
        [](void* state, const std::vector<std::string>& people) { static_cast<State*>(state)->days_went(people); }});
  day_books->follow(registry.get());
}

void State::check_days() {
  for (auto& [uid, source] : sources) {
    // A lost or closed source keeps its days_unchecked flag, so a later call can still compare it.
    if (!source->days_unchecked || !source->lost.empty() || !source->open()) continue;
    // Watched from before they are asked: whoever comes to have a day after is told.
    follow_day_books();
    source->days_unchecked = false;
    auto people = day_books ? day_books->people() : std::unexpected(std::string("no address book library"));
    // Books that cannot be asked leave nothing known to come: the calendar is taken as it is.
    if (!people) {
      std::fprintf(stderr, "the birthdays calendar could not be compared with the books: %s\n", people.error().c_str());
      continue;
    }
    const Source& held = *source;
    birthdays::Filling filling(*people, [&](const std::string& person) { return holds_day_of(held, person); },
                               Clock::now());
    if (!filling.whole()) source->filling = std::move(filling);
  }
}

void State::days_came(const std::vector<std::string>& people) {
  const auto now = Clock::now();
  for (auto& [uid, source] : sources) {
    // An unchecked source is skipped because check_days will ask the books for everyone itself.
    if (!source->birthdays || source->days_unchecked || !source->lost.empty() || !source->open()) continue;
    for (const auto& person : people) {
      if (holds_day_of(*source, person)) continue;
      // Started only for a person with no day here, from the number already held: with three
      // people held, catching_up gets 3.
      if (!source->filling) source->filling = birthdays::Filling::catching_up(days_held(*source), now);
      source->filling->came(person, now);
    }
  }
}

void State::days_went(const std::vector<std::string>& people) {
  for (auto& [uid, source] : sources) {
    if (!source->filling) continue;
    for (const auto& person : people) source->filling->went(person);
    if (source->filling->whole()) source->filling.reset();
  }
}

void State::follow_days(const std::set<std::string>& uids) {
  const auto now = Clock::now();
  for (auto& [uid, source] : sources) {
    if (!source->filling) continue;
    // Touched uids include dropped objects, so a day counts as heard only if this source still
    // holds one for that person.
    for (const auto& told : uids)
      if (auto person = birthdays::person_of(told); person && holds_day_of(*source, std::string(*person)))
        source->filling->heard(told, now);
    // The books are asked again by looks only, never inside a request's time.
    if (!source->filling->whole() && source->filling->due(now) && !eds::RequestTime::due() && day_books)
      if (auto people = day_books->people()) {
        const Source& held = *source;
        source->filling->asked(*people, [&](const std::string& person) { return holds_day_of(held, person); }, now);
      }
    // Stalling ends the wait even with days missing; from then on filling_problem no longer
    // reports this calendar.
    if (source->filling->whole() || source->filling->stalled(now)) source->filling.reset();
  }
}

}  // namespace system_requests::calendar::data_server
