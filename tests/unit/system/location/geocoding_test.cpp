// Place names through geocode-glib, answered by its mock backend.

#include "system/location/geocoding.hpp"

#include <geocode-glib/geocode-glib.h>
#include <geocode-glib/geocode-mock-backend.h>
#include <gtest/gtest.h>

namespace {

using namespace std::chrono_literals;
using namespace system_requests::location;

// The parameters the reverse lookup sends for a point, as geocode-glib writes them.
GHashTable* point(double latitude, double longitude) {
  GHashTable* params = g_hash_table_new_full(g_str_hash, g_str_equal, nullptr, [](gpointer value) {
    g_value_unset(static_cast<GValue*>(value));
    g_free(value);
  });
  for (auto [key, number] : {std::pair{"lat", latitude}, std::pair{"lon", longitude}}) {
    auto* value = g_new0(GValue, 1);
    g_value_init(value, G_TYPE_DOUBLE);
    g_value_set_double(value, number);
    g_hash_table_insert(params, const_cast<char*>(key), value);
  }
  return params;
}

TEST(Geocoding, NamesThePlaceAndGivesNothingWhenTheServiceFails) {
  GeocodeMockBackend* backend = geocode_mock_backend_new();
  GeocodePlace* place = geocode_place_new("Drottninggatan 1", GEOCODE_PLACE_TYPE_STREET);
  g_object_set(place, "state", "Stockholm", "country", "Sweden", nullptr);  // no town
  GList* results = g_list_append(nullptr, place);
  GHashTable* here = point(59.3293, 18.0686);
  geocode_mock_backend_add_reverse_result(backend, here, results, nullptr);
  GError* down = g_error_new_literal(GEOCODE_ERROR, GEOCODE_ERROR_NOT_SUPPORTED, "The service is down.");
  GHashTable* there = point(48.8566, 2.3522);
  geocode_mock_backend_add_reverse_result(backend, there, nullptr, down);

  auto namer = geocoder_on(GEOCODE_BACKEND(backend));
  auto named = namer->name(59.3293, 18.0686, 10s);
  ASSERT_TRUE(named);
  EXPECT_EQ(*named, (rules::PlaceName{"Drottninggatan 1", std::nullopt, "Stockholm", "Sweden"}));
  EXPECT_EQ(namer->name(48.8566, 2.3522, 10s), std::nullopt);

  g_error_free(down);
  g_hash_table_unref(here);
  g_hash_table_unref(there);
  g_list_free(results);
  g_object_unref(place);
  namer.reset();
  g_object_unref(backend);
}

}  // namespace
