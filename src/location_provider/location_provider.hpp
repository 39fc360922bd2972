#pragma once
// Where the computer is, from the desktop's location service. Used on the main thread only, except
// `available`, which any thread may ask.

#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace location_provider {

struct Reading {
  double latitude = 0, longitude = 0;
  double accuracy = 0;  // metres
  double measured = 0;  // seconds since 1970
};

// Why locating did not start: the person refused, or another problem (its text).
struct Refusal {
  bool denied = false;
  std::string text;
};

class LocationProvider {
 public:
  virtual ~LocationProvider() = default;
  // Whether location services are there and on.
  virtual bool available() = 0;
  // Why there are no location services to ask on this computer at all (none on the bus, or they
  // fail to answer), for the log; none when they answered, on or off.
  virtual std::optional<std::string> missing() { return std::nullopt; }
  // Starts locating; the first start is the question to the person. `done` is called once.
  // Starting a started provider answers at once.
  virtual void start(std::function<void(std::expected<void, Refusal>)> done) = 0;
  // The latest reading of a started provider.
  virtual std::optional<Reading> current() = 0;
  // Called with every new reading.
  virtual void on_reading(std::function<void(Reading)> listener) = 0;
};

// GeoClue 2 on the system bus, or on the bus at `address` when given.
std::unique_ptr<LocationProvider> geoclue(std::string desktop_id, std::optional<std::string> address = {});

}  // namespace location_provider
