/*
 * Turns the zone id in a calendar event into an IANA name or into offsets read from the calendar's
 * own VTIMEZONE, and converts wall-clock times with the result. `find` tries the cheap reading
 * first, then Windows ids and display names through ICU, then the definition, which gives way to a
 * database zone when their offsets agree. The `Found` it returns is what `instant_of` and
 * `zone_of` take, both preferring the name over the rules and using the local zone when neither
 * serves. Calls into a libical zone or component run under one process-wide lock, while `find`
 * guards its two caches with a lock of its own.
 */
#include "system/ical/zones.hpp"

#include "system/ical/library.hpp"
#include "system/ical/wall.hpp"
#include "system/local_time.hpp"
#include "system/moments.hpp"

#include <glib.h>
#include <libical/ical.h>
#include <unicode/strenum.h>
#include <unicode/timezone.h>
#include <unicode/unistr.h>

#include <charconv>
#include <cmath>
#include <map>
#include <mutex>
#include <vector>

namespace system_requests::ical::zones {

namespace {

// libical's zones work out their changes as they are asked and keep them: one caller at a time,
// for the Calendar's and the Reminders' workers both.
std::mutex& ical_lock() {
  // Allocated and never freed, so a Rules destroyed while the program exits still finds a live
  // mutex. It is not recursive: code that holds it must not call a Rules method that locks.
  static auto* mutex = new std::mutex;
  return *mutex;
}

std::optional<std::string> known(const std::string& name) {
  if (name.empty() || name.size() > 128 || !local_time::Zone::named(name)) return std::nullopt;
  return name;
}

std::string utf8(const icu::UnicodeString& text) {
  std::string out;
  text.toUTF8String(out);
  return out;
}

// With no region given, ICU answers with the default zone of the Windows id, so "W. Europe
// Standard Time" gives Europe/Berlin. An id ICU does not know can come back empty without an
// error, hence both checks.
std::optional<std::string> windows_zone(std::string_view tzid) {
  if (tzid.size() > 128) return std::nullopt;
  UErrorCode status = U_ZERO_ERROR;
  icu::UnicodeString id;
  icu::TimeZone::getIDForWindowsID(
      icu::UnicodeString::fromUTF8(icu::StringPiece(tzid.data(), static_cast<int32_t>(tzid.size()))), nullptr, id,
      status);
  if (U_FAILURE(status) || id.isEmpty()) return std::nullopt;
  return known(utf8(id));
}

// The zones by the last part of their names ("Amsterdam": Europe/Amsterdam), made once.
const std::multimap<std::string, std::string>& zones_by_place() {
  static const auto* places = [] {
    auto* out = new std::multimap<std::string, std::string>;
    UErrorCode status = U_ZERO_ERROR;
    std::unique_ptr<icu::StringEnumeration> ids(icu::TimeZone::createEnumeration(status));
    if (U_FAILURE(status) || !ids) return out;
    while (const icu::UnicodeString* id = ids->snext(status)) {
      if (U_FAILURE(status)) break;
      const std::string name = utf8(*id);
      // Keyed by what follows the last slash, so America/Argentina/Buenos_Aires is found under
      // Buenos_Aires. Names without a slash, such as UTC, are left out.
      if (const auto slash = name.rfind('/'); slash != std::string::npos) out->emplace(name.substr(slash + 1), name);
    }
    return out;
  }();
  return *places;
}

// "(UTC+01:00) Amsterdam, Berlin, Bern, Rome, Stockholm, Vienna", as Windows shows a zone: the
// first place whose zone has that standard offset.
std::optional<std::string> zone_of_display_name(std::string_view tzid) {
  if (tzid.size() > 256 || !(tzid.starts_with("(UTC") || tzid.starts_with("(GMT"))) return std::nullopt;
  const auto close = tzid.find(')');
  if (close == std::string_view::npos) return std::nullopt;
  // In "(UTC+01:00)" the closing bracket is at index 10, which leaves the six characters "+01:00".
  // "(UTC)" leaves nothing and means offset zero.
  std::string_view offset = tzid.substr(4, close - 4);
  std::int32_t seconds = 0;
  if (!offset.empty()) {
    if (offset.size() != 6 || (offset[0] != '+' && offset[0] != '-') || offset[3] != ':') return std::nullopt;
    int hours = 0, minutes = 0;
    // The end pointer must pass both characters of each pair, so "+1x:00" is refused instead of
    // being read as one hour.
    if (std::from_chars(offset.data() + 1, offset.data() + 3, hours).ptr != offset.data() + 3 ||
        std::from_chars(offset.data() + 4, offset.data() + 6, minutes).ptr != offset.data() + 6)
      return std::nullopt;
    // "-03:30" becomes (3 * 3600 + 30 * 60) * -1 = -12600.
    seconds = (hours * 3600 + minutes * 60) * (offset[0] == '-' ? -1 : 1);
  }
  std::string_view places = tzid.substr(close + 1);
  while (!places.empty()) {
    const auto comma = std::min(places.find(','), places.size());
    std::string place(places.substr(0, comma));
    // The last place has no comma after it; the bound then removes all that is left and ends the
    // loop.
    places.remove_prefix(std::min(comma + 1, places.size()));
    while (!place.empty() && place.front() == ' ') place.erase(place.begin());
    while (!place.empty() && place.back() == ' ') place.pop_back();
    // IANA names write spaces as underscores: "New York" is looked up as New_York.
    for (char& c : place)
      if (c == ' ') c = '_';
    const auto [from, to] = zones_by_place().equal_range(place);
    for (auto it = from; it != to; ++it) {
      std::unique_ptr<icu::TimeZone> zone(icu::TimeZone::createTimeZone(icu::UnicodeString::fromUTF8(it->second)));
      // ICU's raw offset is in milliseconds and leaves daylight time out, as the display name
      // does: +01:00 is compared as 3600000 in summer too.
      if (zone && zone->getRawOffset() == seconds * 1000)
        if (auto name = known(it->second)) return name;
    }
  }
  return std::nullopt;
}

}  // namespace

// Owns its libical zone and frees it once, which is why copying is deleted. The public members
// that call libical take the lock themselves; the constructor does not, because `read` builds the
// object while holding it.
class Rules final : public local_time::Zone::Offsets {
 public:
  Rules(const Ical& api, icaltimezone* zone) : api_(api), zone_(zone) {}

  std::int32_t at(double seconds) const override {
    std::lock_guard lock(ical_lock());
    // Floor, not a plain cast, keeps times before 1970 in the right second: -0.5 belongs to second
    // -1, while a cast would give 0.
    icaltimetype utc = ical_time_of(static_cast<std::int64_t>(std::floor(seconds)), false);
    int daylight = 0;
    return api_.icaltimezone_get_utc_offset_of_utc_time(zone_, &utc, &daylight);
  }
  ~Rules() override {
    std::lock_guard lock(ical_lock());
    api_.icaltimezone_free(zone_, 1);
  }
  Rules(const Rules&) = delete;
  Rules& operator=(const Rules&) = delete;

  double instant_of(double wall) const {
    std::lock_guard lock(ical_lock());
    // libical counts whole seconds, so the fraction is set aside and added back: 90.25 is asked as
    // 90 and gets its 0.25 again.
    const double whole = std::floor(wall);
    return static_cast<double>(
               api_.icaltime_as_timet_with_zone(ical_time_of(static_cast<std::int64_t>(whole), false), zone_)) +
           (wall - whole);
  }
  std::optional<std::string> location() const {
    std::lock_guard lock(ical_lock());
    const char* location = api_.icaltimezone_get_location(zone_);
    return location ? std::optional<std::string>(location) : std::nullopt;
  }

  // The rules of a VTIMEZONE text (alone or inside a VCALENDAR); none when it holds none.
  static std::shared_ptr<const Rules> read(const std::string& text) {
    const Ical* api = ical();
    if (!api || text.size() > (std::size_t{1} << 20)) return nullptr;
    std::lock_guard lock(ical_lock());
    icalcomponent* root = api->icalcomponent_new_from_string(text.c_str());
    // Clears the error state parsing may have left in libical, so that it is not taken for the
    // failure of a later call.
    api->icalerror_clear_errno();
    if (!root) return nullptr;
    icalcomponent* definition = root;
    if (api->icalcomponent_isa(root) != ICAL_VTIMEZONE_COMPONENT) {
      definition = api->icalcomponent_get_first_component(root, ICAL_VTIMEZONE_COMPONENT);
      // The definition must leave its calendar before the calendar is freed, or it would be freed
      // along with it.
      if (definition) api->icalcomponent_remove_component(root, definition);
      api->icalcomponent_free(root);
      if (!definition) return nullptr;
    }
    icaltimezone* zone = api->icaltimezone_new();
    // On success the zone owns the definition and frees it with itself; on failure it is still
    // ours, so both are released here.
    if (!zone || !api->icaltimezone_set_component(zone, definition)) {
      api->icalcomponent_free(definition);
      if (zone) api->icaltimezone_free(zone, 1);
      return nullptr;
    }
    return std::make_shared<const Rules>(*api, zone);
  }

 private:
  const Ical& api_;
  icaltimezone* zone_;
};

namespace {

// Whether a database zone and a calendar's definition give the same offsets in recent years, in
// winter and in summer.
bool agrees(const std::string& name, const Rules& rules) {
  const auto zone = local_time::Zone::named(name);
  if (!zone) return false;
  for (int year = 2016; year <= 2026; ++year)
    for (unsigned month : {1u, 7u}) {
      // Noon UTC in mid-January and mid-July, 22 instants in all. A definition that stays at 3600
      // all year fails against Europe/Berlin in the first July, where the database says 7200.
      const double at = static_cast<double>(moments::days_since_epoch(moments::Day{year, month, 15})) * 86400.0 + 43200;
      if (zone->offset_at(at) != rules.at(at)) return false;
    }
  return true;
}

}  // namespace

std::optional<std::string> iana_name_in(std::string_view tzid) {
  // Prefixes such as "/freeassociation.sourceforge.net/" or "/citadel.org/20190101_1/": drop
  // leading parts until the rest is a zone the database knows.
  std::string_view rest = tzid;
  for (int parts = 0; parts < 8 && !rest.empty(); ++parts) {
    while (!rest.empty() && rest.front() == '/') rest.remove_prefix(1);
    if (rest.empty() || rest.size() > 128) return std::nullopt;
    if (auto name = known(std::string(rest))) return name;
    const auto slash = rest.find('/');
    if (slash == std::string_view::npos) return std::nullopt;
    // Cuts up to the slash but keeps it for the next round to strip: "/x/y/Europe/Berlin" is tried
    // as "x/y/Europe/Berlin", "y/Europe/Berlin", then "Europe/Berlin".
    rest.remove_prefix(slash);
  }
  return std::nullopt;
}

std::optional<Found> find(std::string_view tzid, const Definitions& definitions) {
  if (auto name = iana_name_in(tzid)) return Found{name, nullptr};
  // The rest is rare and costs more: what was found is kept (a bounded few of each).
  static auto* mutex = new std::mutex;
  static auto* named = new std::map<std::string, std::optional<std::string>, std::less<>>;
  static auto* defined = new std::map<std::string, std::optional<Found>, std::less<>>;
  std::optional<std::string> name;
  {
    std::unique_lock lock(*mutex);
    if (auto it = named->find(tzid); it != named->end()) {
      name = it->second;
    } else {
      // The lookup runs unlocked so other callers need not wait for ICU. Two threads may work out
      // the same id; the second emplace then changes nothing. Misses are kept as well.
      lock.unlock();
      name = windows_zone(tzid);
      if (!name) name = zone_of_display_name(tzid);
      lock.lock();
      if (named->size() >= 256) named->clear();
      named->emplace(std::string(tzid), name);
    }
  }
  const auto definition = definitions ? definitions(std::string(tzid)) : std::nullopt;
  if (!definition) return name ? std::optional(Found{name, nullptr}) : std::nullopt;
  // The result depends on the name and the definition's text alone, so calendars that give one
  // TZID different definitions get separate entries.
  const std::string key = name.value_or("") + "\n" + *definition;
  {
    std::lock_guard lock(*mutex);
    if (auto it = defined->find(key); it != defined->end()) return it->second;
  }
  // The zone a Windows name or the definition's location stands for, where the calendar's own
  // definition agrees with it; else the definition, as the calendar says.
  std::optional<Found> out = name ? std::optional(Found{name, nullptr}) : std::nullopt;
  if (auto rules = Rules::read(*definition)) {
    const auto location = rules->location();
    // The definition's location is consulted only when the id itself gave no name. If the text
    // cannot be read, `out` keeps that name, or stays empty.
    const auto by_name = name ? name : location ? iana_name_in(*location) : std::nullopt;
    if (by_name && agrees(*by_name, *rules))
      out = Found{by_name, nullptr};
    else
      out = Found{std::nullopt, std::move(rules)};
  }
  std::lock_guard lock(*mutex);
  // Dropping entries can destroy Rules, which take the libical lock while this one is held.
  // Nothing may therefore take this mutex while holding the libical lock. Rules still held in a
  // caller's Found live on.
  if (defined->size() >= 64) defined->clear();
  defined->emplace(key, out);
  return out;
}

double shown_instant_of(const local_time::Zone& zone, double wall) {
  // Offsets a day to either side show whether a change is near. For Berlin on 25 October 2026 at
  // 02:30 they are 7200 and 3600; 02:30 - 3600 is 01:30 UTC, where 3600 holds, so that instant is
  // returned.
  const std::int32_t before = zone.offset_at(wall - 86400.0);
  const std::int32_t after = zone.offset_at(wall + 86400.0);
  if (after == before) return wall - before;
  // In the fold both offsets fit, and the one after the change is the desktop's; in the gap none
  // does, and the time moves on by the gap as in instant_of.
  if (const double t = wall - after; zone.offset_at(t) == after) return t;
  // Also reached by ordinary times shortly before a change, such as 01:30 that same October day,
  // where the later offset does not hold yet.
  return local_time::instant_of(zone, wall);
}

std::optional<std::string> local_zone_name() {
  GTimeZone* local = g_time_zone_new_local();
  const char* name = g_time_zone_get_identifier(local);
  std::optional<std::string> out;
  // The identifier belongs to the GTimeZone, so it is copied before the unref below.
  if (name && local_time::Zone::named(name)) out = name;
  g_time_zone_unref(local);
  return out;
}

double instant_of(const Found& zone, double wall) {
  if (zone.name)
    if (auto named = local_time::Zone::named(*zone.name)) return shown_instant_of(*named, wall);
  if (zone.rules) return zone.rules->instant_of(wall);
  return shown_instant_of(local_time::Zone::local(), wall);
}

local_time::Zone zone_of(const Found& zone) {
  if (zone.name)
    if (auto named = local_time::Zone::named(*zone.name)) return *named;
  if (zone.rules) return local_time::Zone::of(zone.rules);
  return local_time::Zone::local();
}

std::optional<std::string> definition_of(const std::string& name) {
  const Ical* api = ical();
  if (!api || !known(name)) return std::nullopt;
  std::lock_guard lock(ical_lock());
  icaltimezone* builtin = api->icaltimezone_get_builtin_timezone(name.c_str());
  api->icalerror_clear_errno();
  icalcomponent* own = builtin ? api->icaltimezone_get_component(builtin) : nullptr;
  if (!own) return std::nullopt;
  // The built-in component is libical's own and shared; the TZID is rewritten in a clone so that
  // the original stays as it was.
  icalcomponent* copy = api->icalcomponent_new_clone(own);
  if (!copy) return std::nullopt;
  std::optional<std::string> out;
  if (icalproperty* tzid = api->icalcomponent_get_first_property(copy, ICAL_TZID_PROPERTY)) {
    api->icalproperty_set_tzid(tzid, name.c_str());
    if (char* text = api->icalcomponent_as_ical_string_r(copy)) {
      out = text;
      // The `_r` call hands over a buffer that the caller must release, here once its text is
      // copied.
      api->icalmemory_free_buffer(text);
    }
  }
  api->icalcomponent_free(copy);
  return out;
}

}  // namespace system_requests::ical::zones
