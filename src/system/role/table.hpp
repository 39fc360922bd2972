#pragma once
// The service table: one row per service, above every service.

#include "system/services.hpp"

namespace system_requests {

// calendar, contacts, photos, messages, reminders, location, files.
ServiceTable system_services();

}  // namespace system_requests
