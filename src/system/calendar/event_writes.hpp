#pragma once
// The Calendar's changes made into a write's steps (see ical::Plan): an event or series written on
// top of the component the calendar has (or the one it continues), a series moved to another
// calendar with its changed occurrences, a changed occurrence written as a change of its series,
// and a changed occurrence taken out with its start kept out of the series.

#include "system/ical/sending.hpp"
#include "system/stores/record_store.hpp"

#include <expected>
#include <string>
#include <vector>

namespace system_requests::calendar {

// The steps of one change of an event record (`all`: the whole write's changes, which say which
// starts of a series have a changed occurrence of their own).
std::expected<void, std::string> plan_event_change(const stores::Change& change, const std::vector<stores::Change>& all,
                                                   ical::Plan& plan);

}  // namespace system_requests::calendar
