#include "network/network.hpp"

namespace network {

// Reporting is not wired yet: the step has nothing to tell.
attach::OnAttach watch_network(const app::Handle&) {
  return [] {};
}

}  // namespace network
