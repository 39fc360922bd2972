// Place names through geocode-glib. Each naming runs on the asking worker with a main context of
// its own, so nothing waits on the app's main loop, and is cancelled when its time is up.

#include "system/location/geocoding.hpp"

#include <geocode-glib/geocode-glib.h>

namespace system_requests::location {

namespace {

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
    GMainContext* context = g_main_context_new();
    g_main_context_push_thread_default(context);
    GeocodeLocation* location = geocode_location_new(latitude, longitude, GEOCODE_LOCATION_ACCURACY_UNKNOWN);
    GeocodeReverse* reverse = geocode_reverse_new_for_location(location);
    if (backend_) geocode_reverse_set_backend(reverse, backend_);
    GCancellable* cancellable = g_cancellable_new();
    struct Outcome {
      bool done = false;
      GeocodePlace* place = nullptr;
    } outcome;
    geocode_reverse_resolve_async(
        reverse, cancellable,
        [](GObject* source, GAsyncResult* result, gpointer data) {
          auto* out = static_cast<Outcome*>(data);
          out->place = geocode_reverse_resolve_finish(GEOCODE_REVERSE(source), result, nullptr);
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
      place = rules::PlaceName{text(geocode_place_get_name(outcome.place)), text(geocode_place_get_town(outcome.place)),
                               text(geocode_place_get_state(outcome.place)),
                               text(geocode_place_get_country(outcome.place))};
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
  if (!address.empty()) backend = GEOCODE_BACKEND(geocode_nominatim_new(address.c_str(), ""));
  return std::make_unique<Geocoder>(backend);
}

std::unique_ptr<PlaceNamer> geocoder_on(GeocodeBackend* backend) {
  return std::make_unique<Geocoder>(GEOCODE_BACKEND(g_object_ref(backend)));
}

}  // namespace system_requests::location
