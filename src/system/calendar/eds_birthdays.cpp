// A birthdays calendar still filling: the data server makes its events from the address books a
// while after it opens, and a listing meanwhile says so rather than answer without them.

#include "system/calendar/eds_held.hpp"

#include <cstdio>

namespace system_requests::calendar::data_server {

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

bool State::holds_day_of(const Source& source, const std::string& person) const {
  for (const char* end : {"-birthday", "-anniversary"}) {
    auto it = objects.find(person + end);
    if (it == objects.end()) continue;
    for (const auto& [slot, raw] : it->second)
      if (slot.first == source.uid) return true;
  }
  return false;
}

void State::check_days() {
  for (auto& [uid, source] : sources) {
    if (!source->days_unchecked || !source->lost.empty() || !source->open()) continue;
    source->days_unchecked = false;
    auto people = birthdays::people_with_days(registry.get());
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

void State::follow_days(const std::set<std::string>& uids) {
  const auto now = Clock::now();
  for (auto& [uid, source] : sources) {
    if (!source->filling) continue;
    for (const auto& told : uids)
      if (auto person = birthdays::person_of(told); person && holds_day_of(*source, std::string(*person)))
        source->filling->heard(told, now);
    // The books are asked again by looks only, never inside a request's time.
    if (!source->filling->whole() && source->filling->due(now) && !eds::RequestTime::due())
      if (auto people = birthdays::people_with_days(registry.get())) {
        const Source& held = *source;
        source->filling->asked(*people, [&](const std::string& person) { return holds_day_of(held, person); }, now);
      }
    if (source->filling->whole() || source->filling->stalled(now)) source->filling.reset();
  }
}

}  // namespace system_requests::calendar::data_server
