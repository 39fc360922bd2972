#include "system/system.hpp"

namespace system_requests {

// Filled in as the role's framework lands.
void serve_system(const app::Handle&) {}

}  // namespace system_requests
