// Place names through geocode-glib. Each naming runs on the asking worker with a main context of
// its own, so nothing waits on the app's main loop; when its time is up the asker goes on without
// a place.

#include "system/location/geocoding.hpp"

#include "lazy_library/lazy_library.hpp"

#include <geocode-glib/geocode-glib.h>

#include <atomic>
#include <thread>

namespace system_requests::location {

namespace {

// clang-format off
#define GEOCODE_FUNCTIONS(X)                                                                         \
  X(geocode_location_new) X(geocode_reverse_new_for_location) X(geocode_reverse_set_backend)           \
  X(geocode_reverse_resolve_async) X(geocode_reverse_resolve_finish) X(geocode_place_get_name)         \
  X(geocode_place_get_town) X(geocode_place_get_state) X(geocode_place_get_country) X(geocode_nominatim_new)
// clang-format on

struct Geocode {
  GEOCODE_FUNCTIONS(TOVRA_LAZY_MEMBER)
};

// geocode-glib, loaded at the first naming; none when it cannot be (said once), and then no place
// gets a name. Its objects are cast plainly: the checked casts would call into it.
const Geocode* geocode() {
  static const auto loaded =
      TOVRA_LAZY_LOAD(Geocode, GEOCODE_FUNCTIONS, "libgeocode-glib-2.so.0", "the place naming library");
  return lazy_library::or_said_once(loaded);
}

std::optional<std::string> text(const char* value) {
  if (!value) return std::nullopt;
  return std::string(value);
}

// One reverse lookup and what it holds; freed by whoever sees it end.
struct Lookup {
  bool done = false;
  GMainContext* context = nullptr;
  GeocodeLocation* location = nullptr;
  GeocodeReverse* reverse = nullptr;
  GCancellable* cancellable = nullptr;
  GeocodePlace* place = nullptr;
};

void finish(Lookup* lookup) {
  if (lookup->place) g_object_unref(lookup->place);
  g_object_unref(lookup->cancellable);
  g_object_unref(lookup->reverse);
  g_object_unref(lookup->location);
  g_main_context_unref(lookup->context);
  delete lookup;
}

constexpr int most_lingering = 4;
std::atomic<int> lingering = 0;

class Geocoder final : public PlaceNamer {
 public:
  explicit Geocoder(GeocodeBackend* backend) : backend_(backend) {}
  ~Geocoder() override {
    if (backend_) g_object_unref(backend_);
  }

  std::optional<rules::PlaceName> name(double latitude, double longitude, std::chrono::milliseconds within) override {
    const Geocode* library = geocode();
    if (!library) return std::nullopt;
    const Geocode& api = *library;
    // A lookup still running after its time owns its context; a few at most, so a stuck service
    // cannot pile up threads.
    if (lingering.load() >= most_lingering) return std::nullopt;
    auto* lookup = new Lookup;
    lookup->context = g_main_context_new();
    g_main_context_push_thread_default(lookup->context);
    lookup->location = api.geocode_location_new(latitude, longitude, GEOCODE_LOCATION_ACCURACY_UNKNOWN);
    lookup->reverse = api.geocode_reverse_new_for_location(lookup->location);
    if (backend_) api.geocode_reverse_set_backend(lookup->reverse, backend_);
    lookup->cancellable = g_cancellable_new();
    api.geocode_reverse_resolve_async(
        lookup->reverse, lookup->cancellable,
        [](GObject* source, GAsyncResult* result, gpointer data) {
          auto* out = static_cast<Lookup*>(data);
          auto* reverse = reinterpret_cast<GeocodeReverse*>(source);
          out->place = geocode()->geocode_reverse_resolve_finish(reverse, result, nullptr);
          out->done = true;
        },
        lookup);
    bool late = false;
    GSource* timer = g_timeout_source_new(static_cast<guint>(within.count()));
    g_source_set_callback(
        timer,
        [](gpointer data) -> gboolean {
          *static_cast<bool*>(data) = true;
          return G_SOURCE_REMOVE;
        },
        &late, nullptr);
    g_source_attach(timer, lookup->context);
    while (!lookup->done && !late) g_main_context_iteration(lookup->context, TRUE);
    g_source_destroy(timer);
    g_source_unref(timer);
    g_main_context_pop_thread_default(lookup->context);

    if (!lookup->done) {
      // Cancelling does not stop a backend that is already waiting for the network: the lookup
      // ends on a thread of its own and its late result is dropped.
      g_cancellable_cancel(lookup->cancellable);
      ++lingering;
      std::thread([lookup] {
        g_main_context_push_thread_default(lookup->context);
        while (!lookup->done) g_main_context_iteration(lookup->context, TRUE);
        g_main_context_pop_thread_default(lookup->context);
        finish(lookup);
        --lingering;
      }).detach();
      return std::nullopt;
    }
    std::optional<rules::PlaceName> place;
    if (lookup->place)
      place = rules::PlaceName{
          text(api.geocode_place_get_name(lookup->place)), text(api.geocode_place_get_town(lookup->place)),
          text(api.geocode_place_get_state(lookup->place)), text(api.geocode_place_get_country(lookup->place))};
    finish(lookup);
    return place;
  }

 private:
  GeocodeBackend* backend_;
};

}  // namespace

std::unique_ptr<PlaceNamer> geocoder(const std::string& address) {
  GeocodeBackend* backend = nullptr;
  if (const Geocode* api = geocode(); api && !address.empty())
    backend = reinterpret_cast<GeocodeBackend*>(api->geocode_nominatim_new(address.c_str(), ""));
  return std::make_unique<Geocoder>(backend);
}

std::unique_ptr<PlaceNamer> geocoder_on(GeocodeBackend* backend) {
  return std::make_unique<Geocoder>(static_cast<GeocodeBackend*>(g_object_ref(backend)));
}

}  // namespace system_requests::location
