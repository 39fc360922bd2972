#pragma once
// The place namer on geocode-glib, with any backend (its mock one in tests).

#include "system/location/service.hpp"

typedef struct _GeocodeBackend GeocodeBackend;

namespace system_requests::location {

std::unique_ptr<PlaceNamer> geocoder_on(GeocodeBackend* backend);

}  // namespace system_requests::location
