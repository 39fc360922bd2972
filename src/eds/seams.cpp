/*
 * Holds one set of hooks for the process; without them ids pass unchanged and no call is refused.
 */
#include "eds/seams.hpp"

namespace eds {

Seams& seams() {
  static Seams kept;
  return kept;
}

std::string given_id(const std::string& id) { return seams().given_id ? seams().given_id(id) : id; }

std::optional<std::string> refused(std::string_view call) {
  return seams().refused ? seams().refused(call) : std::nullopt;
}

}  // namespace eds
