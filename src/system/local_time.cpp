#include "system/local_time.hpp"

#include <glib.h>

#include <cmath>
#include <limits>
#include <map>
#include <mutex>

namespace system_requests::local_time {

Zone::Zone(GTimeZone* zone)
    : zone_(zone, [](GTimeZone* z) {
        if (z) g_time_zone_unref(z);
      }) {}

Zone Zone::local() { return Zone(g_time_zone_new_local()); }

std::optional<Zone> Zone::named(const std::string& name) {
  // Making a zone reads its file and works out its changes year by year: a calendar of thousands
  // of events in a few zones must not do that for each, so zones once made are kept (a bounded few).
  // Never destroyed: store workers read events until the process is gone.
  static auto* mutex = new std::mutex;
  static auto* made = new std::map<std::string, Zone, std::less<>>;
  {
    std::lock_guard lock(*mutex);
    if (auto it = made->find(name); it != made->end()) return it->second;
  }
  GTimeZone* zone = g_time_zone_new_identifier(name.c_str());
  if (!zone) return std::nullopt;
  Zone out(zone);
  std::lock_guard lock(*mutex);
  if (made->size() < 512) made->emplace(name, out);
  return out;
}

Zone Zone::of(std::shared_ptr<const Offsets> offsets) {
  Zone out(nullptr);
  out.offsets_ = std::move(offsets);
  return out;
}

std::int32_t Zone::offset_at(double seconds) const {
  if (!std::isfinite(seconds) || std::fabs(seconds) > 9.2e18) return 0;
  if (offsets_) return offsets_->at(seconds);
  const auto instant = static_cast<gint64>(std::floor(seconds));
  const int interval = g_time_zone_find_interval(zone_.get(), G_TIME_TYPE_UNIVERSAL, instant);
  if (interval < 0) return 0;
  const gint32 offset = g_time_zone_get_offset(zone_.get(), interval);
  return offset;
}

double Zone::seconds_of(const moments::Moment& moment) const {
  if (const double* time = std::get_if<double>(&moment)) return *time;
  // Midnight read as UTC, then corrected twice, so days on which the clocks change come out right.
  const double g = static_cast<double>(moments::days_since_epoch(std::get<moments::Day>(moment))) * 86400.0;
  const double f = offset_at(g);
  return g - offset_at(g - f);
}

std::int32_t local_offset_near(double seconds) { return Zone::local().offset_at(seconds); }

double seconds_of(const moments::Moment& moment) { return Zone::local().seconds_of(moment); }

double instant_of(const Zone& zone, double wall) {
  // The offsets in force around that time; a zone changes its offset at most once a day.
  const std::int32_t before = zone.offset_at(wall - 86400.0);
  // Most times lie far from any change: one offset a day either side.
  if (zone.offset_at(wall + 86400.0) == before) return wall - before;
  std::optional<double> found;
  for (std::int32_t offset : {before, zone.offset_at(wall), zone.offset_at(wall + 86400.0)}) {
    const double t = wall - offset;
    if (zone.offset_at(t) == offset && (!found || t < *found)) found = t;
  }
  // Inside a gap no offset fits: the offset before the gap counts.
  return found ? *found : wall - before;
}

}  // namespace system_requests::local_time
