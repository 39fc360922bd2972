#include "system/ical/components.hpp"

#include "system/ical/wall.hpp"
#include "system/local_time.hpp"
#include "system/moments.hpp"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <ctime>

namespace system_requests::ical::parts {

namespace {

// More than any real component; a larger text is not read.
constexpr std::size_t most_component_bytes = std::size_t{4} << 20;

// A time written as UTC because its zone cannot name it carries the zone here.
constexpr const char* zone_parameter = "X-TOVRA-TZID";
// A text libical would not read back as written, kept beside it (see keep_texts).
constexpr const char* text_property = "X-TOVRA-TEXT";

std::string taken(const Ical& api, char* text) {
  std::string out = text ? text : "";
  if (text) api.icalmemory_free_buffer(text);
  return out;
}

// Whether the zone's clocks show the instant's time at another instant too: a zone changes its
// offset at most once a day, so the offsets a day before and after are the ones to try.
bool shown_twice(const local_time::Zone& zone, double instant) {
  const double wall = instant + zone.offset_at(instant);
  for (double probe : {instant - 86400.0, instant + 86400.0}) {
    const std::int32_t offset = zone.offset_at(probe);
    const double other = wall - offset;
    if (std::llround(other) != std::llround(instant) && zone.offset_at(other) == offset) return true;
  }
  return false;
}

const char* name_of(icalproperty_kind kind) {
  switch (kind) {
    case ICAL_SUMMARY_PROPERTY:
      return "SUMMARY";
    case ICAL_LOCATION_PROPERTY:
      return "LOCATION";
    case ICAL_DESCRIPTION_PROPERTY:
      return "DESCRIPTION";
    default:
      return "";
  }
}

icalproperty* text_property_of(const Ical& api, icalproperty_kind kind, const char* text) {
  switch (kind) {
    case ICAL_SUMMARY_PROPERTY:
      return api.icalproperty_new_summary(text);
    case ICAL_LOCATION_PROPERTY:
      return api.icalproperty_new_location(text);
    case ICAL_DESCRIPTION_PROPERTY:
      return api.icalproperty_new_description(text);
    default:
      return nullptr;
  }
}

// The text of a TEXT property as libical reads it.
std::optional<std::string> plain_text(const Parsed& p, icalproperty_kind kind) {
  auto* prop = first(p, kind);
  if (!prop) return std::nullopt;
  const icalvalue* value = p.api->icalproperty_get_value(prop);
  const char* text = value ? p.api->icalvalue_get_text(value) : nullptr;
  p.api->icalerror_clear_errno();
  if (!text) return std::nullopt;
  return std::string(text);
}

std::string hash_text(std::string_view text) {
  std::uint32_t hash = 2166136261u;  // FNV-1a
  for (unsigned char c : text) hash = (hash ^ c) * 16777619u;
  char out[9];
  std::snprintf(out, sizeof out, "%08x", hash);
  return out;
}

// Letters, digits and -._~ as they are; every other byte as %XX, so no blank, separator or
// line end of the text reaches the line.
std::string percent(std::string_view text) {
  static constexpr char hex[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(text.size());
  for (unsigned char c : text) {
    if (std::isalnum(c) || c == '-' || c == '.' || c == '_' || c == '~') {
      out.push_back(static_cast<char>(c));
    } else {
      out.push_back('%');
      out.push_back(hex[c >> 4]);
      out.push_back(hex[c & 15]);
    }
  }
  return out;
}

std::optional<std::string> unpercent(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '%') {
      out.push_back(text[i]);
      continue;
    }
    unsigned value = 0;
    if (i + 3 > text.size()) return std::nullopt;
    const auto [end, error] = std::from_chars(text.data() + i + 1, text.data() + i + 3, value, 16);
    if (error != std::errc() || end != text.data() + i + 3) return std::nullopt;
    out.push_back(static_cast<char>(value));
    i += 2;
  }
  return out;
}

// Ours beside a text libical would not read back as written, after the property's name and a hash
// of what libical reads: "ends/LEAD/TRAIL" when the text is that with blanks around it (the usual
// case, a few bytes whatever the text's length), else "text/TEXT"; each part percent-encoded. A
// text needing more than this many bytes is left as libical keeps it, so no component grows past
// what is read.
constexpr std::size_t most_kept_bytes = std::size_t{64} << 10;

bool blank(std::string_view text) {
  return std::all_of(text.begin(), text.end(), [](unsigned char c) { return std::isspace(c) != 0; });
}

std::optional<std::string> kept_value(icalproperty_kind kind, const std::optional<std::string>& plain,
                                      const std::string& text) {
  const std::string& kept = plain ? *plain : std::string();
  std::string value = std::string(name_of(kind)) + "/" + hash_text(kept) + "/";
  const auto at = kept.empty() ? std::size_t{0} : text.find(kept);
  if (at != std::string::npos && blank(std::string_view(text).substr(0, at)) &&
      blank(std::string_view(text).substr(std::min(text.size(), at + kept.size()))))
    value +=
        "ends/" + percent(text.substr(0, at)) + "/" + percent(text.substr(std::min(text.size(), at + kept.size())));
  else
    value += "text/" + percent(text);
  if (value.size() > most_kept_bytes) return std::nullopt;
  return value;
}

// The text a value of ours keeps beside `plain`, when it is one for that property and was kept
// beside what libical reads now (another program may have changed the text since).
std::optional<std::string> kept_text_of(std::string_view value, icalproperty_kind kind,
                                        const std::optional<std::string>& plain) {
  std::vector<std::string_view> parts;
  for (std::size_t at = 0;;) {
    const auto slash = value.find('/', at);
    parts.push_back(value.substr(at, slash == std::string_view::npos ? std::string_view::npos : slash - at));
    if (slash == std::string_view::npos) break;
    at = slash + 1;
  }
  if (parts.size() < 4 || parts[0] != name_of(kind) || parts[1] != hash_text(plain.value_or(""))) return std::nullopt;
  if (parts[2] == "text" && parts.size() == 4) return unpercent(parts[3]);
  if (parts[2] != "ends" || parts.size() != 5) return std::nullopt;
  auto lead = unpercent(parts[3]), trail = unpercent(parts[4]);
  if (!lead || !trail) return std::nullopt;
  return *lead + plain.value_or("") + *trail;
}

std::vector<icalproperty*> kept_text_properties(const Parsed& p) {
  std::vector<icalproperty*> out;
  for (auto* prop : properties(p, ICAL_X_PROPERTY)) {
    const char* name = p.api->icalproperty_get_x_name(prop);
    if (name && std::string_view(name) == text_property) out.push_back(prop);
  }
  return out;
}

}  // namespace

Parsed::~Parsed() {
  if (root && owned) api->icalcomponent_free(root);
}

zones::Definitions Parsed::definitions() const {
  return [this](const std::string& tzid) -> std::optional<std::string> {
    for (auto* zone = api->icalcomponent_get_first_component(root, ICAL_VTIMEZONE_COMPONENT); zone;
         zone = api->icalcomponent_get_next_component(root, ICAL_VTIMEZONE_COMPONENT)) {
      // The TZID as its parameters name it: a comma or semicolon in the property's value is
      // written escaped there.
      auto* id = api->icalcomponent_get_first_property(zone, ICAL_TZID_PROPERTY);
      const char* name = id ? api->icalproperty_get_tzid(id) : nullptr;
      api->icalerror_clear_errno();
      if (name && name == tzid) return taken(*api, api->icalcomponent_as_ical_string_r(zone));
    }
    if (calendar_zones) return calendar_zones(tzid);
    return std::nullopt;
  };
}

bool parse(Parsed& out, std::string_view text, icalcomponent_kind kind, const ZoneLookup& zones) {
  out.api = ical();
  out.calendar_zones = zones;
  if (!out.api || text.size() > most_component_bytes) return false;
  const std::string owned(text);
  out.root = out.api->icalcomponent_new_from_string(owned.c_str());
  out.api->icalerror_clear_errno();
  if (!out.root) return false;
  if (out.api->icalcomponent_isa(out.root) == kind) {
    out.item = out.root;
  } else {
    out.item = out.api->icalcomponent_get_first_component(out.root, kind);
  }
  return out.item != nullptr;
}

bool borrow(Parsed& out, icalcomponent* component, std::size_t text_bytes, icalcomponent_kind kind,
            const ZoneLookup& zones) {
  out.api = ical();
  out.calendar_zones = zones;
  out.owned = false;
  if (!out.api || !component || text_bytes > most_component_bytes) return false;
  out.root = component;
  out.item = out.api->icalcomponent_isa(component) == kind
                 ? component
                 : out.api->icalcomponent_get_first_component(component, kind);
  return out.item != nullptr;
}

bool fresh(Parsed& p, icalcomponent_kind kind, const std::string& uid) {
  p.api = ical();
  if (!p.api) return false;
  p.root = p.api->icalcomponent_new(kind);
  p.item = p.root;
  if (!p.root) return false;
  add(p, p.api->icalproperty_new_uid(uid.c_str()));
  add_line(p, "DTSTAMP:" + utc_text(*p.api, static_cast<double>(std::time(nullptr))));
  return true;
}

std::vector<icalproperty*> properties(const Parsed& p, icalproperty_kind kind) {
  std::vector<icalproperty*> out;
  for (auto* prop = p.api->icalcomponent_get_first_property(p.item, kind); prop;
       prop = p.api->icalcomponent_get_next_property(p.item, kind))
    out.push_back(prop);
  return out;
}

icalproperty* first(const Parsed& p, icalproperty_kind kind) {
  return p.api->icalcomponent_get_first_property(p.item, kind);
}

std::string value_of(const Parsed& p, icalproperty* prop) {
  return taken(*p.api, p.api->icalproperty_get_value_as_string_r(prop));
}

std::optional<std::string> parameter_of(const Parsed& p, icalproperty* prop, const char* name) {
  char* text = p.api->icalproperty_get_parameter_as_string_r(prop, name);
  if (!text) return std::nullopt;
  return taken(*p.api, text);
}

void remove_all(const Parsed& p, icalproperty_kind kind) {
  for (auto* prop : properties(p, kind)) {
    p.api->icalcomponent_remove_property(p.item, prop);
    p.api->icalproperty_free(prop);
  }
}

void add(const Parsed& p, icalproperty* prop) {
  p.api->icalerror_clear_errno();
  if (prop) p.api->icalcomponent_add_property(p.item, prop);
}

void add_line(const Parsed& p, const std::string& line) { add(p, p.api->icalproperty_new_from_string(line.c_str())); }

std::string text_of_item(const Parsed& p) { return taken(*p.api, p.api->icalcomponent_as_ical_string_r(p.item)); }

bool keep_values(const Parsed& p, icalproperty_kind kind,
                 const std::function<bool(icalproperty* prop, const std::string& value)>& keep) {
  bool any = false;
  for (auto* prop : properties(p, kind)) {
    const auto values = values_in(p, prop);
    std::vector<std::string> kept;
    for (const auto& value : values)
      if (keep(prop, value)) kept.push_back(value);
    if (kept.size() == values.size()) continue;
    any = true;
    std::string line;
    if (!kept.empty()) {
      // The property as written, its value replaced: the name and parameters end at the first
      // colon outside quotes.
      std::string text = taken(*p.api, p.api->icalproperty_as_ical_string_r(prop));
      for (std::size_t at; (at = text.find("\r\n ")) != std::string::npos;) text.erase(at, 3);
      for (std::size_t at; (at = text.find("\n ")) != std::string::npos;) text.erase(at, 2);
      bool quoted = false;
      std::size_t colon = std::string::npos;
      for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '"') quoted = !quoted;
        if (text[i] == ':' && !quoted) {
          colon = i;
          break;
        }
      }
      if (colon != std::string::npos) {
        line = text.substr(0, colon + 1);
        for (std::size_t i = 0; i < kept.size(); ++i) line += (i ? "," : "") + kept[i];
      }
    }
    p.api->icalcomponent_remove_property(p.item, prop);
    p.api->icalproperty_free(prop);
    if (!line.empty()) add_line(p, line);
  }
  return any;
}

void set_uid(const Parsed& p, const std::string& uid) {
  remove_all(p, ICAL_UID_PROPERTY);
  add(p, p.api->icalproperty_new_uid(uid.c_str()));
}

// ---- Times ----

std::optional<Wall> wall_of(const Ical& api, const std::string& text) {
  if (text.size() < 8 || text.size() > 16) return std::nullopt;
  const icaltimetype t = api.icaltime_from_string(text.c_str());
  api.icalerror_clear_errno();
  if (api.icaltime_is_null_time(t) || t.year < 1 || t.month < 1 || t.month > 12 || t.day < 1) return std::nullopt;
  if (!std::chrono::year_month_day(std::chrono::year(t.year), std::chrono::month(static_cast<unsigned>(t.month)),
                                   std::chrono::day(static_cast<unsigned>(t.day)))
           .ok())
    return std::nullopt;
  if (!t.is_date && (t.hour < 0 || t.hour > 23 || t.minute < 0 || t.minute > 59 || t.second < 0 || t.second > 60))
    return std::nullopt;
  return Wall{wall_seconds_of(t), t.is_date != 0, !t.is_date && api.icaltime_is_utc(t) != 0};
}

std::string format_wall(const Ical& api, double wall, bool date) {
  return taken(api, api.icaltime_as_ical_string_r(ical_time_of(std::llround(wall), date)));
}

std::string utc_text(const Ical& api, double instant) {
  icaltimetype t = ical_time_of(std::llround(instant), false);
  t.zone = api.icaltimezone_get_utc_timezone();
  return taken(api, api.icaltime_as_ical_string_r(t));
}

std::optional<Time> time_from(const Parsed& p, const std::string& value, icalproperty* prop) {
  return time_from(p, value, prop, std::nullopt);
}

std::optional<Time> time_from(const Parsed& p, const std::string& value, icalproperty* prop,
                              const std::optional<local_time::Zone>& floating) {
  auto wall = wall_of(*p.api, value);
  if (!wall) return std::nullopt;
  Time time;
  time.date = wall->date;
  if (wall->utc) {
    time.instant = wall->seconds;
    const auto own = parameter_of(p, prop, zone_parameter);
    time.zone = (own ? zones::iana_name_in(*own) : std::nullopt).value_or("UTC");
    return time;
  }
  if (!wall->date)
    if (auto tzid = parameter_of(p, prop, "TZID"))
      if (auto found = zones::find(*tzid, p.definitions())) {
        time.instant = zones::instant_of(*found, wall->seconds);
        time.zone = found->name;
        if (!found->name && found->rules) time.own_zone = zones::zone_of(*found);
        return time;
      }
  // A day starts at its first midnight; a floating clock time is read as the desktop reads it.
  if (!wall->date && floating) {
    time.instant = zones::shown_instant_of(*floating, wall->seconds);
    return time;
  }
  time.instant = wall->date ? local_time::instant_of(local_time::Zone::local(), wall->seconds)
                            : zones::shown_instant_of(local_time::Zone::local(), wall->seconds);
  return time;
}

std::vector<std::string> values_in(const Parsed& p, icalproperty* prop) {
  std::vector<std::string> out;
  const std::string value = value_of(p, prop);
  std::size_t at = 0;
  while (at <= value.size()) {
    const auto comma = std::min(value.find(',', at), value.size());
    if (comma > at) out.push_back(value.substr(at, comma - at));
    at = comma + 1;
  }
  return out;
}

std::optional<Time> time_at(const Parsed& p, icalproperty_kind kind) {
  auto* prop = first(p, kind);
  if (!prop) return std::nullopt;
  return time_from(p, value_of(p, prop), prop);
}

std::vector<double> times_of(const Parsed& p, icalproperty_kind kind) {
  std::vector<double> out;
  for (auto* prop : properties(p, kind))
    for (const auto& value : values_in(p, prop))
      if (auto time = time_from(p, value, prop)) out.push_back(time->instant);
  return out;
}

std::string time_line(const Ical& api, const char* name, double instant, bool date,
                      const std::optional<std::string>& zone) {
  if (date) {
    const double wall = instant + local_time::local_offset_near(instant);
    return std::string(name) + ";VALUE=DATE:" + format_wall(api, wall, true);
  }
  if (zone && *zone == "UTC") return std::string(name) + ":" + utc_text(api, instant);
  if (zone)
    if (auto named = local_time::Zone::named(*zone)) {
      const double wall = instant + named->offset_at(instant);
      // A clock time the zone shows twice (the hour the clocks go back) names its first showing by
      // the standard, and its second in libical and the programs on it: either is written as UTC,
      // with the zone beside it.
      if (shown_twice(*named, instant))
        return std::string(name) + ";" + zone_parameter + "=" + *zone + ":" + utc_text(api, instant);
      return std::string(name) + ";TZID=" + *zone + ":" + format_wall(api, wall, false);
    }
  return std::string(name) + ":" + format_wall(api, instant + local_time::local_offset_near(instant), false);
}

bool same_time(double a, double b) { return std::llround(a) == std::llround(b); }

// ---- Texts ----

std::optional<std::string> text_of(const Parsed& p, icalproperty_kind kind) {
  auto plain = plain_text(p, kind);
  for (auto* prop : kept_text_properties(p))
    if (auto kept = kept_text_of(value_of(p, prop), kind, plain)) return kept;
  return plain;
}

void set_text(const Parsed& p, icalproperty_kind kind, const std::optional<std::string>& text) {
  remove_all(p, kind);
  if (!text) return;
  icalproperty* prop = text_property_of(*p.api, kind, text->c_str());
  if (!prop) return;
  // libical reads a property whose value is blank as an error, and drops it.
  icalproperty* back =
      p.api->icalproperty_new_from_string(taken(*p.api, p.api->icalproperty_as_ical_string_r(prop)).c_str());
  p.api->icalerror_clear_errno();
  if (!back) {
    p.api->icalproperty_free(prop);
    return;
  }
  p.api->icalproperty_free(back);
  add(p, prop);
}

void set_url(const Parsed& p, const std::optional<std::string>& url) {
  remove_all(p, ICAL_URL_PROPERTY);
  if (url && !url->empty()) add(p, p.api->icalproperty_new_url(url->c_str()));
}

bool keep_texts(Parsed& p, icalcomponent_kind kind, const std::vector<TextField>& fields) {
  // libical drops the blanks at either end of a text value, and a value that is nothing else;
  // the data server reads and writes every component through it, and no escape keeps them. A
  // text it would not read back as written is kept beside it.
  Parsed back;
  if (!parse(back, text_of_item(p), kind)) return false;
  std::vector<std::string> wanted;
  for (const auto& field : fields) {
    const auto plain = plain_text(back, field.kind);
    if (!*field.text || plain == *field.text) continue;
    if (auto value = kept_value(field.kind, plain, **field.text)) wanted.push_back(std::move(*value));
  }
  const auto had_properties = kept_text_properties(p);
  std::vector<std::string> had;
  had.reserve(had_properties.size());
  for (auto* prop : had_properties) had.push_back(value_of(p, prop));
  std::sort(wanted.begin(), wanted.end());
  std::sort(had.begin(), had.end());
  if (had == wanted) return false;
  for (auto* prop : had_properties) {
    p.api->icalcomponent_remove_property(p.item, prop);
    p.api->icalproperty_free(prop);
  }
  for (const auto& value : wanted) add_line(p, std::string(text_property) + ":" + value);
  return true;
}

// ---- Revisions ----

void stamp(const Parsed& p, bool new_object, bool significant) {
  const std::string now = utc_text(*p.api, static_cast<double>(std::time(nullptr)));
  remove_all(p, ICAL_DTSTAMP_PROPERTY);
  add_line(p, "DTSTAMP:" + now);
  remove_all(p, ICAL_LASTMODIFIED_PROPERTY);
  add_line(p, "LAST-MODIFIED:" + now);
  if (new_object) {
    remove_all(p, ICAL_CREATED_PROPERTY);
    add_line(p, "CREATED:" + now);
    remove_all(p, ICAL_SEQUENCE_PROPERTY);
    return;
  }
  if (!significant) return;
  long sequence = 0;
  if (auto* prop = first(p, ICAL_SEQUENCE_PROPERTY)) {
    const auto text = value_of(p, prop);
    std::from_chars(text.data(), text.data() + text.size(), sequence);
  }
  remove_all(p, ICAL_SEQUENCE_PROPERTY);
  add_line(p, "SEQUENCE:" + std::to_string(std::clamp(sequence, 0L, 2147483646L) + 1));
}

}  // namespace system_requests::ical::parts

namespace system_requests::ical {

using namespace parts;

std::optional<Identity> identity_of(std::string_view text, const ZoneLookup& zones) {
  for (auto kind : {ICAL_VEVENT_COMPONENT, ICAL_VTODO_COMPONENT}) {
    Parsed p;
    if (!parse(p, text, kind, zones)) continue;
    auto* uid = first(p, ICAL_UID_PROPERTY);
    if (!uid) return std::nullopt;
    Identity identity{value_of(p, uid), std::nullopt, {}};
    if (identity.uid.empty()) return std::nullopt;
    if (auto* recurrence_id = first(p, ICAL_RECURRENCEID_PROPERTY)) {
      auto original = time_from(p, value_of(p, recurrence_id), recurrence_id);
      if (!original) return std::nullopt;
      identity.recurrence = original->instant;
      identity.recurrence_text = value_of(p, recurrence_id);
    }
    return identity;
  }
  return std::nullopt;
}

}  // namespace system_requests::ical
