/*
 * Holds no state: distance_m measures how far apart two fixes lie, moved_beyond weighs that
 * against their accuracies, and answer shapes a fix with its optional place as JSON.
 */
#include "system/location/rules.hpp"

#include "system/moments.hpp"

#include <algorithm>
#include <cmath>

namespace system_requests::location::rules {

double distance_m(double latitude_a, double longitude_a, double latitude_b, double longitude_b) {
  constexpr double radians = 0.017453292519943295;
  constexpr double diameter_m = 12'742'000.0;
  const double half_lat = std::sin((latitude_b - latitude_a) * radians / 2);
  // No wrapping at the date line is needed: from 179 to -179 degrees is -358, and the squared sine
  // of half that equals the one for 2 degrees.
  const double half_lon = std::sin((longitude_b - longitude_a) * radians / 2);
  const double h =
      half_lat * half_lat + std::cos(latitude_a * radians) * std::cos(latitude_b * radians) * half_lon * half_lon;
  return diameter_m * std::asin(std::sqrt(std::clamp(h, 0.0, 1.0)));
}

// The comparison is strict: with accuracies 20 and 50, fixes exactly 50 m apart have not moved.
// Two NaN accuracies compare false, so they report no move.
bool moved_beyond(const Fix& a, const Fix& b) {
  return distance_m(a.latitude, a.longitude, b.latitude, b.longitude) > std::fmax(a.accuracy, b.accuracy);
}

json answer(const Fix& fix, const std::optional<PlaceName>& place) {
  json out{{"accuracy_m", fix.accuracy},
           {"latitude", fix.latitude},
           {"longitude", fix.longitude},
           {"measured", moments::iso_time(fix.offset, fix.measured)},
           {"place", nullptr}};
  if (place) {
    const auto text = [](const std::optional<std::string>& part) { return part ? json(*part) : json(nullptr); };
    out["place"] = {{"name", text(place->name)},
                    {"city", text(place->city)},
                    {"region", text(place->region)},
                    {"country", text(place->country)}};
  }
  return out;
}

}  // namespace system_requests::location::rules
