// Place names through geocode-glib, answered by its mock backend.

#include "system/location/geocoding.hpp"

#include <geocode-glib/geocode-glib.h>
#include <geocode-glib/geocode-mock-backend.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <future>
#include <string>

namespace {

using namespace std::chrono_literals;
using namespace system_requests::location;

// The parameters the reverse lookup sends for a point, as geocode-glib writes them.
GHashTable* point(double latitude, double longitude) {
  // The keys are string literals, so the table gets no key destructor. Each value is a heap GValue
  // that must be unset before its memory is freed.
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
  // The list does not own the place, so the end of the test frees the list and drops the place
  // separately.
  GList* results = g_list_append(nullptr, place);
  GHashTable* here = point(59.3293, 18.0686);
  geocode_mock_backend_add_reverse_result(backend, here, results, nullptr);
  GError* down = g_error_new_literal(GEOCODE_ERROR, GEOCODE_ERROR_NOT_SUPPORTED, "The service is down.");
  GHashTable* there = point(48.8566, 2.3522);
  // This point has an error and no results, so the second lookup goes through the failure path and
  // must give an empty optional, not an empty place.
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
  // The namer goes before the test drops its own reference to the backend, so the backend outlives
  // its user.
  namer.reset();
  g_object_unref(backend);
}

// A place-name service that takes the request and never answers: the asker goes on without a
// place when its time is up, long before the service would answer.
TEST(Geocoding, AServiceThatDoesNotAnswerInTimeGivesNoPlace) {
  // Nothing ever calls accept on this socket. The kernel completes connections from the listen
  // backlog, so the client can connect and send, but no reply comes.
  const int listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  ASSERT_GE(listener, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  ASSERT_EQ(::listen(listener, 8), 0);
  // The address was bound with port 0, so the kernel picked a free port; getsockname reads it back
  // for the URL below.
  socklen_t size = sizeof address;
  ASSERT_EQ(::getsockname(listener, reinterpret_cast<sockaddr*>(&address), &size), 0);

  auto namer = geocoder("http://127.0.0.1:" + std::to_string(ntohs(address.sin_port)));
  auto named = std::async(std::launch::async, [&] { return namer->name(59.3293, 18.0686, 500ms); });
  // The bound is far above the 500 ms given to the lookup, so a slow machine does not fail the
  // test.
  ASSERT_EQ(named.wait_for(30s), std::future_status::ready);
  EXPECT_EQ(named.get(), std::nullopt);
  ::close(listener);
}

}  // namespace
