#pragma once
// Network reporting: online, offline and wake changes told to the engine in order.

#include "app/handle.hpp"
#include "attach/attach.hpp"

namespace network {

// Starts network reporting and gives the "system" role's on-attach step, which tells the engine the
// current online state again.
attach::OnAttach watch_network(const app::Handle& app);

}  // namespace network
