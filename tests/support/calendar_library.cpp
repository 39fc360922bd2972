/*
 * Parses iCalendar text with libical and has libecal expand a series in it into plain start and
 * end instants. One function gathers the .ics files, another cuts a calendar into texts holding
 * one series each, and a third works out a time span; those texts and spans fit the expansion's
 * parameters. Each function parses its text afresh, and no state is kept between calls. During an
 * expansion a zone lookup lives beside the parsed root and must not outlast it, because it
 * searches that root for definitions.
 */
#include "support/calendar_library.hpp"

#include "support/file_text.hpp"
#include "system/ical/zones.hpp"
#include "system/moments.hpp"

#include <libecal/libecal.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <map>
#include <memory>

namespace testsupport::calendar_library {

namespace {

using system_requests::moments::iso_time;

// Gives back one GObject reference when an Owned goes out of scope, so early returns and continues
// need no cleanup of their own.
struct Unref {
  void operator()(gpointer object) const {
    if (object) g_object_unref(object);
  }
};
template <class T>
using Owned = std::unique_ptr<T, Unref>;

// The string libical returns belongs to the caller, so it is copied and then released with g_free.
// A null result becomes an empty string.
std::string text_of(ICalComponent* component) {
  gchar* text = i_cal_component_as_ical_string(component);
  std::string out = text ? text : "";
  g_free(text);
  return out;
}

// The components of a parsed text that are of a kind: the text itself when it is one, else its
// children (a calendar, or the root libical makes of several components side by side).
std::vector<Owned<ICalComponent>> of_kind(ICalComponent* root, ICalComponentKind kind) {
  std::vector<Owned<ICalComponent>> out;
  if (i_cal_component_isa(root) == kind) {
    // The root is only borrowed here, so it gets a reference of its own; each element of the
    // result then owns one, whether it is the root or a child.
    out.emplace_back(static_cast<ICalComponent*>(g_object_ref(root)));
    return out;
  }
  // libical keeps the position of this walk inside the component itself. Collecting the children
  // before returning lets callers search the same root again while they loop over the result.
  for (ICalComponent* child = i_cal_component_get_first_component(root, kind); child;
       child = i_cal_component_get_next_component(root, kind))
    out.emplace_back(child);
  return out;
}

// An event with a RECURRENCE-ID changes one occurrence of a series and so is no series itself; one
// without a UID or a start is passed over as well.
bool is_master(ICalComponent* event) {
  Owned<ICalProperty> uid(i_cal_component_get_first_property(event, I_CAL_UID_PROPERTY));
  Owned<ICalProperty> start(i_cal_component_get_first_property(event, I_CAL_DTSTART_PROPERTY));
  Owned<ICalProperty> rid(i_cal_component_get_first_property(event, I_CAL_RECURRENCEID_PROPERTY));
  return uid && start && !rid;
}

// Zones as the data server's client finds them: the calendar's own definitions, then libical's.
struct Zones {
  ICalComponent* root;
  // Owns the zones built from the calendar's definitions, by TZID. The pointers find() hands out
  // are borrowed from here, so this object must live until the expansion has ended.
  std::map<std::string, Owned<ICalTimezone>> made;

  ICalTimezone* find(const char* tzid) {
    if (!tzid) return nullptr;
    if (auto it = made.find(tzid); it != made.end()) return it->second.get();
    for (auto& definition : of_kind(root, I_CAL_VTIMEZONE_COMPONENT)) {
      Owned<ICalProperty> id(i_cal_component_get_first_property(definition.get(), I_CAL_TZID_PROPERTY));
      // The TZID must match exactly. A definition that does not match, or that libical refuses as
      // a zone, is skipped and the search goes on.
      if (!id || g_strcmp0(i_cal_property_get_tzid(id.get()), tzid) != 0) continue;
      Owned<ICalTimezone> zone(i_cal_timezone_new());
      if (!i_cal_timezone_set_component(zone.get(), i_cal_component_clone(definition.get()))) continue;
      return made.emplace(tzid, std::move(zone)).first->second.get();
    }
    // The name is tried first as a TZID in libical's own prefixed form, then as a plain location
    // such as "Europe/Berlin". If neither matches, the result is null.
    if (ICalTimezone* builtin = i_cal_timezone_get_builtin_timezone_from_tzid(tzid)) return builtin;
    return i_cal_timezone_get_builtin_timezone(tzid);
  }
};

// A non-empty TZ wins over the system's zone name, and a leading colon is dropped, so
// ":Europe/Berlin" reads as "Europe/Berlin". A name libical does not know falls back to UTC.
ICalTimezone* local_zone() {
  const char* tz = std::getenv("TZ");
  std::string name = tz && *tz ? tz : system_requests::ical::zones::local_zone_name().value_or("UTC");
  if (!name.empty() && name[0] == ':') name.erase(0, 1);
  if (name == "UTC") return i_cal_timezone_get_utc_timezone();
  ICalTimezone* zone = i_cal_timezone_get_builtin_timezone(name.c_str());
  return zone ? zone : i_cal_timezone_get_utc_timezone();
}

// A time that carries no zone is read in the local one. With Europe/Berlin as local zone, the date
// 10 January becomes 23:00 UTC on 9 January.
double instant_of(ICalTime* time) {
  ICalTimezone* zone = i_cal_time_get_timezone(time);
  return static_cast<double>(i_cal_time_as_timet_with_zone(time, zone ? zone : local_zone()));
}

}  // namespace

std::vector<Instance> instances(const std::string& text, double from, double to) {
  std::vector<Instance> out;
  Owned<ICalComponent> root(i_cal_component_new_from_string(text.c_str()));
  if (!root) return out;
  Owned<ICalComponent> master;
  // The first master wins and later series are ignored. Since libecal receives that event alone,
  // separate RECURRENCE-ID events in the text do not replace its occurrences.
  for (auto& event : of_kind(root.get(), I_CAL_VEVENT_COMPONENT))
    if (is_master(event.get())) {
      master = std::move(event);
      break;
    }
  if (!master) return out;
  Zones zones{root.get(), {}};
  // The casts drop fractions of a second, so 1.9 becomes 1; FALSE makes the bounds date-times
  // rather than dates.
  Owned<ICalTime> start(i_cal_time_new_from_timet_with_zone(static_cast<time_t>(from), FALSE, nullptr));
  Owned<ICalTime> end(i_cal_time_new_from_timet_with_zone(static_cast<time_t>(to), FALSE, nullptr));
  // The callbacks are plain C function pointers and cannot capture, so the result list and the
  // zones reach them through the gpointer arguments. No error is asked for: if the expansion
  // fails, the caller gets whatever was collected until then.
  e_cal_recur_generate_instances_sync(
      master.get(), start.get(), end.get(),
      [](ICalComponent*, ICalTime* first, ICalTime* last, gpointer data, GCancellable*, GError**) -> gboolean {
        static_cast<std::vector<Instance>*>(data)->push_back(
            {instant_of(first), instant_of(last), i_cal_time_is_date(first) != 0});
        // TRUE asks for the next occurrence; FALSE would end the expansion here.
        return TRUE;
      },
      &out,
      [](const gchar* tzid, gpointer data, GCancellable*, GError**) { return static_cast<Zones*>(data)->find(tzid); },
      &zones, local_zone(), nullptr, nullptr);
  return out;
}

std::vector<std::string> texts(const std::vector<Instance>& instances) {
  std::vector<std::string> out;
  // The suffix keeps an all-day occurrence distinct from a timed one with the same instants.
  for (const auto& i : instances)
    out.push_back(iso_time(0, i.start) + " .. " + iso_time(0, i.end) + (i.all_day ? " (all day)" : ""));
  return out;
}

std::vector<File> corpus() {
  std::vector<File> out;
  const std::filesystem::path folder = std::filesystem::path(TOVRA_TESTS_DIR) / "data" / "calendars";
  for (const auto& entry : std::filesystem::recursive_directory_iterator(folder))
    if (entry.is_regular_file() && entry.path().extension() == ".ics")
      out.push_back({entry.path().lexically_relative(folder), file_text(entry.path())});
  // Directory iteration has no defined order, so sorting keeps the list the same from run to run.
  std::sort(out.begin(), out.end(), [](const File& a, const File& b) { return a.path < b.path; });
  return out;
}

std::vector<std::string> masters(const std::string& text) {
  std::vector<std::string> out;
  Owned<ICalComponent> root(i_cal_component_new_from_string(text.c_str()));
  if (!root) return out;
  std::string zones;
  // All zone definitions go into each result, whether its event uses them or not. Nothing is put
  // between the pieces, so each component's text has to end with its own line break.
  for (auto& definition : of_kind(root.get(), I_CAL_VTIMEZONE_COMPONENT)) zones += text_of(definition.get());
  for (auto& event : of_kind(root.get(), I_CAL_VEVENT_COMPONENT))
    if (is_master(event.get()))
      out.push_back("BEGIN:VCALENDAR\r\nVERSION:2.0\r\nPRODID:-//tests//EN\r\n" + zones + text_of(event.get()) +
                    "END:VCALENDAR\r\n");
  return out;
}

// All events count here, changed occurrences included, so one moved far from its series widens the
// span.
std::pair<double, double> span_of(const std::string& text) {
  Owned<ICalComponent> root(i_cal_component_new_from_string(text.c_str()));
  double first = 0, last = 0;
  bool any = false;
  if (root)
    for (auto& event : of_kind(root.get(), I_CAL_VEVENT_COMPONENT))
      for (auto kind : {I_CAL_DTSTART_PROPERTY, I_CAL_RECURRENCEID_PROPERTY}) {
        Owned<ICalProperty> prop(i_cal_component_get_first_property(event.get(), kind));
        if (!prop) continue;
        Owned<ICalTime> time(kind == I_CAL_DTSTART_PROPERTY ? i_cal_property_get_dtstart(prop.get())
                                                            : i_cal_property_get_recurrenceid(prop.get()));
        if (!time || i_cal_time_is_null_time(time.get())) continue;
        // This reads the clock time as if it were UTC, without the zone. The result can be hours
        // off, which the margins of days and years added below absorb.
        const double at = static_cast<double>(i_cal_time_as_timet(time.get()));
        first = any ? std::min(first, at) : at;
        last = any ? std::max(last, at) : at;
        any = true;
      }
  // A single start at 1,700,000,000 gives 1,696,544,000 to 1,826,489,600. With no usable time both
  // ends start from 0, so the span lies around the epoch.
  return {first - 40 * 86400.0, last + 4 * 366 * 86400.0};
}

}  // namespace testsupport::calendar_library
