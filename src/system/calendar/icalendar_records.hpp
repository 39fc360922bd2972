#pragma once
// Events as iCalendar components (VEVENT), the form the desktop's data server keeps them in.
// Reading takes what the service needs from a component any program wrote and never fails on the
// rest; writing changes only the properties whose values differ from what the component already
// says, so properties, parameters and alarms that other programs put there (and the service does
// not know) stay as they were.

#include "system/calendar/events.hpp"
#include "system/ical/components.hpp"

#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

struct icalcomponent_impl;  // libical's component

namespace system_requests::calendar::icalendar {

using ical::Identity;
using ical::identity_of;
using ical::ZoneLookup;

// A component's identity and, for a VEVENT, the event it makes in `calendar_id` (as event_of), read
// from one parse.
struct Read {
  Identity identity;
  std::optional<Event> event;
};
std::optional<Read> read_of(std::string_view text, const std::string& calendar_id, const ZoneLookup& zones = {});
// The same from the component libical holds for `text` (a client of the data server parsed it
// already), read in place rather than parsed again.
std::optional<Read> read_of(icalcomponent_impl* component, std::string_view text, const std::string& calendar_id,
                            const ZoneLookup& zones = {});

// An event from a VEVENT in `calendar_id`: a series (with its RRULE and EXDATEs) or, with a
// RECURRENCE-ID, a changed occurrence. None when the text holds no VEVENT with a UID and start.
std::optional<Event> event_of(std::string_view text, const std::string& calendar_id, const ZoneLookup& zones = {});

// The VEVENT text of an event, built on `existing` when there is one: the component as the data
// server has it, or the one of another object the event continues (its series, for an occurrence
// changed apart; the series it was split from, for a new series), whose UID it then replaces.
// Starts in `detached` have a changed occurrence of their own and are taken out of the series by
// it, not by an EXDATE.
std::expected<std::string, std::string> component_of(const Event& event, const std::optional<std::string>& existing,
                                                     const std::vector<double>& detached = {},
                                                     const ZoneLookup& zones = {});

// A zone name as other programs write TZIDs ("/freeassociation.sourceforge.net/Europe/Berlin"):
// the IANA name in it, when the time-zone database knows one.
std::optional<std::string> zone_named_in(std::string_view tzid);

}  // namespace system_requests::calendar::icalendar
