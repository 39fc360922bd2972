#pragma once
// The zones other programs name in TZIDs. Besides the IANA names the time-zone database knows
// (also behind a prefix, "/freeassociation.sourceforge.net/Europe/Berlin"), calendars from
// Windows programs name Windows zones ("W. Europe Standard Time") or their display names
// ("(UTC+01:00) Amsterdam, Berlin, Bern, Rome, Stockholm, Vienna"), and a calendar may only hold
// its own definition (a VTIMEZONE) of a zone. Each is read as an IANA name where one fits, so the
// event shows and repeats in that zone; a zone known only by its definition still gives the right
// instants, through libical.

#include "system/local_time.hpp"

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace system_requests::ical::zones {

// The definition (a VTIMEZONE's text) a calendar holds for a TZID; none when it holds none.
using Definitions = std::function<std::optional<std::string>(const std::string& tzid)>;

// A VTIMEZONE read by libical.
class Rules;

// A TZID as read: an IANA name, or rules of the calendar's own.
struct Found {
  std::optional<std::string> name;
  std::shared_ptr<const Rules> rules;
};

// The IANA name in a TZID that carries one, also behind leading path parts.
std::optional<std::string> iana_name_in(std::string_view tzid);

// What a TZID names: the IANA name it carries, the zone its Windows id or display name stands
// for, or what its definition says (asked of `definitions` only then); none when nothing is known
// of it.
std::optional<Found> find(std::string_view tzid, const Definitions& definitions);

// The instant of a wall-clock time (seconds since 1970 read as UTC) in a found zone, as the
// desktop's calendar reads it (a time the clocks show twice is its second showing).
double instant_of(const Found& zone, double wall);
// A found zone as one the app works in: its database zone, or its own definition's offsets; the
// local zone when it is neither.
local_time::Zone zone_of(const Found& zone);

// The instant of a wall-clock time in a zone as the desktop's calendar reads a clock time: as
// local_time::instant_of, but one the clocks show twice (the autumn fold) is its second showing.
double shown_instant_of(const local_time::Zone& zone, double wall);

// The name of the local zone when the time-zone database knows it.
std::optional<std::string> local_zone_name();

// A VTIMEZONE for the IANA zone `name` whose TZID is that name, as events name it; none when
// libical has no such zone.
std::optional<std::string> definition_of(const std::string& name);

}  // namespace system_requests::ical::zones
