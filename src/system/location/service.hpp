#pragma once
// The "location" row of the service table: the one tool "get_location", a record of our own of
// whether the person was asked (GeoClue itself answers whether it is allowed, each time), fixes
// handed from the main thread to the waiting workers, place names, and reports of moves.

#include "location_provider/location_provider.hpp"
#include "system/location/rules.hpp"
#include "system/services.hpp"
#include "system/stores/local_stores.hpp"
#include "system/stores/record_store.hpp"

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>

namespace system_requests::location {

// Where the record of having asked is kept.
inline constexpr stores::StoredService location_service{"location", "Location Services", "location.sqlite"};

// Names the place at a point; blocking, at most `within`. Nothing when it could not.
class PlaceNamer {
 public:
  virtual ~PlaceNamer() = default;
  virtual std::optional<rules::PlaceName> name(double latitude, double longitude, std::chrono::milliseconds within) = 0;
};

// Reverse geocoding through geocode-glib's Nominatim backend at `address` (its public service
// when empty).
std::unique_ptr<PlaceNamer> geocoder(const std::string& address = {});

struct Options {
  // Made on the main thread at first use when unset: GeoClue on the system bus.
  std::shared_ptr<location_provider::LocationProvider> provider;
  std::shared_ptr<PlaceNamer> namer;  // none: places are not named
  // Runs work on the main thread; the kept app's when unset.
  std::function<void(std::function<void()>)> post;
  // The access record; the store file "location.sqlite" when unset.
  std::function<stores::Access()> read_access;
  std::function<void(stores::Access)> write_access;
  std::chrono::milliseconds authorisation_wait{170'000}, fix_wait{60'000}, naming_wait{10'000};
};

class Service {
 public:
  explicit Service(Options options);
  std::expected<std::string, std::string> access();
  Outcome call(const std::string& tool, const json& args);
  void watch_changes(ChangeCallback callback);

  // For tests: the waiters still listed (fix, authorisation), read on the main thread.
  std::pair<std::size_t, std::size_t> waiters();

 private:
  struct State;
  std::shared_ptr<State> state_;
};

// The "placeNamesAddress" text of a settings file; zero-length when there is none.
std::string place_names_address(const std::filesystem::path& settings);

SystemService row(const std::shared_ptr<Service>& service);
SystemService row();

}  // namespace system_requests::location
