#pragma once
// The conversions that need a time zone, through the system's time-zone database.

#include "system/moments.hpp"

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

typedef struct _GTimeZone GTimeZone;

namespace system_requests::local_time {

class Zone {
 public:
  // Offsets that something other than the time-zone database gives: a calendar's own definition of
  // a zone the database has no name for.
  struct Offsets {
    virtual ~Offsets() = default;
    virtual std::int32_t at(double seconds) const = 0;
  };

  // The computer's local zone (TZ, else /etc/localtime).
  static Zone local();
  // A zone by its IANA name; nothing when the database does not know it.
  static std::optional<Zone> named(const std::string& name);
  static Zone of(std::shared_ptr<const Offsets> offsets);

  // The same zone: the same database zone, or the same definition.
  bool operator==(const Zone& other) const { return zone_ == other.zone_ && offsets_ == other.offsets_; }

  // Seconds east of UTC in force at that instant; 0 when it does not fit 32 bits.
  std::int32_t offset_at(double seconds) const;
  // The instant of a moment: a time as it is, a day as the zone's midnight at its start.
  double seconds_of(const moments::Moment& moment) const;

 private:
  explicit Zone(GTimeZone* zone);
  std::shared_ptr<GTimeZone> zone_;
  std::shared_ptr<const Offsets> offsets_;
};

// The instant of a wall-clock time in a zone (wall-clock seconds since 1970 read as UTC): a time in
// a gap moves on by the gap, one in a fold is its first happening (for days and the app's own clock
// times).
double instant_of(const Zone& zone, double wall);

// The same for the local zone.
std::int32_t local_offset_near(double seconds);
double seconds_of(const moments::Moment& moment);

}  // namespace system_requests::local_time
