#pragma once
// The app handle kept process-wide by the system service's start, for the parts that are reached
// without one (the stores' access questions, the folder tools).

#include "core/handle.hpp"

#include <optional>

namespace system_requests {

// Keeps the first handle given; later ones are dropped.
void keep_app(const core::Handle& app);
std::optional<core::Handle> kept_app();

}  // namespace system_requests
