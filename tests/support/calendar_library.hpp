#pragma once
// The desktop's calendar library expanding a series, as every other calendar program on this
// computer shows it (libecal's own recurrence expansion, zones resolved as its client resolves
// them), and the calendars other programs wrote that the calendar tests read (tests/data/calendars).

#include <filesystem>
#include <string>
#include <utility>
#include <vector>

namespace testsupport::calendar_library {

// One occurrence: its start and end as instants (an all-day one's as the local midnights that begin
// its first day and the day after its last).
struct Instance {
  double start = 0;
  double end = 0;
  bool all_day = false;
  bool operator==(const Instance&) const = default;
};

// The occurrences of the first series (a VEVENT without RECURRENCE-ID) in `text` that meet
// [from, to), as libecal expands it in the local zone: the text's own VTIMEZONEs first, then
// libical's built-in zones.
std::vector<Instance> instances(const std::string& text, double from, double to);

// Occurrences as lines a failure shows: UTC times, or days.
std::vector<std::string> texts(const std::vector<Instance>& instances);

struct File {
  std::filesystem::path path;
  std::string text;
};
// Every .ics file of tests/data/calendars, in name order.
std::vector<File> corpus();

// The files of the corpus whose series the app reads otherwise than the library, and why.
struct ReadOtherwise {
  const char* file;
  const char* why;
};
inline constexpr ReadOtherwise read_otherwise[] = {
    {"cyrus/ms_timezone.ics", "a Windows zone without a definition: the library reads the local zone"},
    {"recurring-ical-events/issue-107-omitting-last-event.ics",
     "a Windows zone whose definition names it otherwise (with a colon): the data server reads the local zone"},
    {"icalendar/alarm_outlook_closed.ics", "a time taken out of an all-day series: the library reads its UTC date"},
    {"recurring-ical-events/issue_28_rrule_with_UTC_endinginZ.ics",
     "a time taken out of an all-day series: the library reads its UTC date"},
    {"recurring-ical-events/issue_163_date_exdate_datetime_series.ics",
     "a day taken out of a timed series: the library takes out the occurrence on that day in UTC"},
};

// Each series (VEVENT without RECURRENCE-ID, with a UID and a start) of a calendar's text, alone
// in a calendar with the text's zones.
std::vector<std::string> masters(const std::string& text);

// A span that covers a component's occurrences for a comparison: from a month before its earliest
// start or changed occurrence to four years after its latest.
std::pair<double, double> span_of(const std::string& text);

}  // namespace testsupport::calendar_library
