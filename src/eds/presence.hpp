#pragma once
// Whether the data server is on this computer, asked of the session bus alone: its source
// registry runs there, or the bus can start it. No library of the data server is loaded and
// nothing of the person's is read, so an access check can tell a missing data server from a
// refusal before the person has allowed anything.

#include <expected>
#include <string>

namespace eds {

// True when the registry runs or can be started; false when the bus knows nothing of it. A bus
// that cannot be reached is a failure.
std::expected<bool, std::string> on_the_bus();

}  // namespace eds
