#pragma once
// The system's sources of network changes: GNetworkMonitor for online and offline, and logind's
// PrepareForSleep(false) on the system bus for waking up. Both run on the default main context.

#include "network/network.hpp"

#include <string>

namespace platform::life {

// Online means the monitor sees a usable network with full connectivity; a captive portal or a
// network without a route out counts as offline. The current state is reported at once.
void watch_paths(network::Reporter reporter);

// A missing system bus or logind is written to standard error and leaves wakes unreported.
void watch_wakes(network::Reporter reporter);
// The same on the bus at `address` instead of the system bus (for tests).
void watch_wakes_at(network::Reporter reporter, const std::string& address);

}  // namespace platform::life
