#pragma once
// The location service's pure rules: a measured fix, a named place, the distance that tells two
// fixes apart, and the answer of "get_location".

#include <nlohmann/json.hpp>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace system_requests::location::rules {

using nlohmann::json;

inline constexpr std::string_view display = "Location Services";
inline constexpr std::string_view not_available = "Location is not available on this computer.";
inline constexpr std::string_view no_fix = "This computer could not tell where it is right now.";

struct Fix {
  double latitude = 0;
  double longitude = 0;
  double accuracy = 0;      // horizontal, metres
  double measured = 0;      // seconds since 1970
  std::int32_t offset = 0;  // local offset from UTC at `measured`
  bool operator==(const Fix&) const = default;
};

struct PlaceName {
  std::optional<std::string> name, city, region, country;
  bool operator==(const PlaceName&) const = default;
};

// Great-circle distance in metres on a sphere of 12,742 km diameter (haversine). Never NaN for
// finite degrees: rounding can push the haversine term one ulp above 1 for near-antipodal points.
double distance_m(double latitude_a, double longitude_a, double latitude_b, double longitude_b);

// True when the fixes lie farther apart than the larger accuracy (a NaN accuracy yields to the
// other one).
bool moved_beyond(const Fix& a, const Fix& b);

// {"accuracy_m", "latitude", "longitude", "measured", "place"}.
json answer(const Fix& fix, const std::optional<PlaceName>& place);

}  // namespace system_requests::location::rules
