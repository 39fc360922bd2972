#pragma once
// What reading and writing events and reminders as iCalendar components share: libical's
// functions, a component's identity, a parsed component and its properties, times in the zones
// other programs name, texts with the blanks libical would drop, and the stamps of a revision.

#include "system/ical/library.hpp"
#include "system/ical/zones.hpp"
#include "system/local_time.hpp"

#include <libical/ical.h>

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace system_requests::ical {

// Where a calendar defines the zones its components' TZIDs name, for those the time-zone database
// does not know by that name.
using ZoneLookup = zones::Definitions;

// The UID of a component (the first VEVENT or VTODO, also inside a VCALENDAR), and the start of
// the occurrence it replaces when it is a changed occurrence of a series.
struct Identity {
  std::string uid;
  std::optional<double> recurrence;
  std::string recurrence_text;  // the RECURRENCE-ID value as written, zero-length when none
};
std::optional<Identity> identity_of(std::string_view text, const ZoneLookup& zones = {});

}  // namespace system_requests::ical

namespace system_requests::ical::parts {

// A parsed component: the whole tree, the VEVENT or VTODO in it, and where the zones its TZIDs
// name are defined beside the tree.
struct Parsed {
  const Ical* api = nullptr;
  icalcomponent* root = nullptr;
  icalcomponent* item = nullptr;
  bool owned = true;  // `root` is freed with it
  ZoneLookup calendar_zones;
  Parsed() = default;
  Parsed(const Parsed&) = delete;
  Parsed& operator=(const Parsed&) = delete;
  ~Parsed();
  // A TZID's definition: a VTIMEZONE in the text itself, else the calendar's.
  zones::Definitions definitions() const;
};

bool parse(Parsed& out, std::string_view text, icalcomponent_kind kind, const ZoneLookup& zones = {});
// The same over a component someone else holds (and frees), parsed from a text of `text_bytes`,
// read in place.
bool borrow(Parsed& out, icalcomponent* component, std::size_t text_bytes, icalcomponent_kind kind,
            const ZoneLookup& zones = {});
// A fresh component of the kind with its UID and stamp; false when libical is not there.
bool fresh(Parsed& p, icalcomponent_kind kind, const std::string& uid);

std::vector<icalproperty*> properties(const Parsed& p, icalproperty_kind kind);
icalproperty* first(const Parsed& p, icalproperty_kind kind);
std::string value_of(const Parsed& p, icalproperty* prop);
std::optional<std::string> parameter_of(const Parsed& p, icalproperty* prop, const char* name);
void remove_all(const Parsed& p, icalproperty_kind kind);
void add(const Parsed& p, icalproperty* prop);
void add_line(const Parsed& p, const std::string& line);
std::string text_of_item(const Parsed& p);
// Keeps of each property of the kind only the values `keep` says (a list's values one by one, the
// property's parameters as written), taking out a property left without any; true when one went.
bool keep_values(const Parsed& p, icalproperty_kind kind,
                 const std::function<bool(icalproperty* prop, const std::string& value)>& keep);
// Replaces the UID; for a component that becomes an object of its own.
void set_uid(const Parsed& p, const std::string& uid);

// ---- Times ----

// A DATE or DATE-TIME value as written: the wall-clock seconds it names and what it is.
struct Wall {
  double seconds = 0;
  bool date = false;
  bool utc = false;
};
std::optional<Wall> wall_of(const Ical& api, const std::string& text);
std::string format_wall(const Ical& api, double wall, bool date);
std::string utc_text(const Ical& api, double instant);

// A time property read as an instant, with the zone it was written in.
struct Time {
  double instant = 0;
  bool date = false;
  std::optional<std::string> zone;  // an IANA name or "UTC"; none: floating (or a day)
  // A zone the time-zone database has no name for, as the calendar defines it.
  std::optional<local_time::Zone> own_zone;
};
std::optional<Time> time_from(const Parsed& p, const std::string& value, icalproperty* prop);
// The same with a floating clock time read in `floating` rather than the local zone: a series'
// own dates and exceptions float with its start.
std::optional<Time> time_from(const Parsed& p, const std::string& value, icalproperty* prop,
                              const std::optional<local_time::Zone>& floating);
// The values of a property that may hold a list (RDATE, EXDATE), each as written.
std::vector<std::string> values_in(const Parsed& p, icalproperty* prop);
std::optional<Time> time_at(const Parsed& p, icalproperty_kind kind);
// The starts of an EXDATE-like property, each value of a list.
std::vector<double> times_of(const Parsed& p, icalproperty_kind kind);

// "NAME;TZID=zone:value", "NAME;VALUE=DATE:value", "NAME:valueZ" or "NAME:value" (floating) for an
// instant.
std::string time_line(const Ical& api, const char* name, double instant, bool date,
                      const std::optional<std::string>& zone);
bool same_time(double a, double b);

// ---- Texts ----

// A text property's text as the app wrote it, blanks at its ends included; none when it has none.
std::optional<std::string> text_of(const Parsed& p, icalproperty_kind kind);
// Replaces a text property; none or a text libical would read as nothing leaves it out.
void set_text(const Parsed& p, icalproperty_kind kind, const std::optional<std::string>& text);

// Replaces the URL; none or a zero-length one leaves it out.
void set_url(const Parsed& p, const std::optional<std::string>& url);

// What the texts of a component should read as.
struct TextField {
  icalproperty_kind kind;
  const std::optional<std::string>* text;
};
// Makes the component's texts read back as `fields` say where libical alone would not (blanks at
// their ends, a zero-length text); true when that changed what the component says.
bool keep_texts(Parsed& p, icalcomponent_kind kind, const std::vector<TextField>& fields);

// ---- Revisions ----

// Marks a revision made now: DTSTAMP and LAST-MODIFIED; an object new to its calendar gets its
// CREATED and no SEQUENCE, a change of its times or repeats counts one more SEQUENCE.
void stamp(const Parsed& p, bool new_object, bool significant);

}  // namespace system_requests::ical::parts
