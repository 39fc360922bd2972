#pragma once
// The "system" role: requests from the engine for the computer's own services (calendar, contacts,
// photos, messages, reminders, location, files), answered one task each.
//
// The namespace is `system_requests`, not `system`: <cstdlib> declares `int system(const char*)` at
// global scope, and a namespace of the same name there does not compile.

#include "app/handle.hpp"

namespace system_requests {

// Start-up step: keeps the app handle, starts the services' change watchers and network reporting,
// then serves the "system" role.
void serve_system(const app::Handle& app);

}  // namespace system_requests
