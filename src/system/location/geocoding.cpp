// Place names through geocode-glib. Each naming runs on the asking worker with a main context of
// its own, so nothing waits on the app's main loop, and is cancelled when its time is up.

#include "system/location/geocoding.hpp"

#include "lazy_library/lazy_library.hpp"

#include <geocode-glib/geocode-glib.h>

namespace system_requests::location {

namespace {

#define GEOCODE_FUNCTIONS(X)                                                                         \
  X(geocode_location_new) X(geocode_reverse_new_for_location) X(geocode_reverse_set_backend)           \
  X(geocode_reverse_resolve_async) X(geocode_reverse_resolve_finish) X(geocode_place_get_name)         \
  X(geocode_place_get_town) X(geocode_place_get_state) X(geocode_place_get_country) X(geocode_nominatim_new)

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
    GMainContext* context = g_main_context_new();
    g_main_context_push_thread_default(context);
    GeocodeLocation* location = api.geocode_location_new(latitude, longitude, GEOCODE_LOCATION_ACCURACY_UNKNOWN);
    GeocodeReverse* reverse = api.geocode_reverse_new_for_location(location);
    if (backend_) api.geocode_reverse_set_backend(reverse, backend_);
    GCancellable* cancellable = g_cancellable_new();
    struct Outcome {
      bool done = false;
      GeocodePlace* place = nullptr;
    } outcome;
    api.geocode_reverse_resolve_async(
        reverse, cancellable,
        [](GObject* source, GAsyncResult* result, gpointer data) {
          auto* out = static_cast<Outcome*>(data);
          auto* reverse = reinterpret_cast<GeocodeReverse*>(source);
          out->place = geocode()->geocode_reverse_resolve_finish(reverse, result, nullptr);
          out->done = true;
        },
        &outcome);
    GSource* timer = g_timeout_source_new(static_cast<guint>(within.count()));
    g_source_set_callback(
        timer,
        [](gpointer data) -> gboolean {
          g_cancellable_cancel(static_cast<GCancellable*>(data));
          return G_SOURCE_REMOVE;
        },
        cancellable, nullptr);
    g_source_attach(timer, context);
    while (!outcome.done) g_main_context_iteration(context, TRUE);
    g_source_destroy(timer);
    g_source_unref(timer);

    std::optional<rules::PlaceName> place;
    if (outcome.place) {
      place = rules::PlaceName{text(api.geocode_place_get_name(outcome.place)),
                               text(api.geocode_place_get_town(outcome.place)),
                               text(api.geocode_place_get_state(outcome.place)),
                               text(api.geocode_place_get_country(outcome.place))};
      g_object_unref(outcome.place);
    }
    g_object_unref(cancellable);
    g_object_unref(reverse);
    g_object_unref(location);
    g_main_context_pop_thread_default(context);
    g_main_context_unref(context);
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
