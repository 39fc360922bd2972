#pragma once
// The shell's side of the page bridge: the script that runs in the bridge's own script world of
// each app web view, and the checks every message passes before a command runs.

#include "config/context.hpp"

#include <optional>
#include <string>
#include <string_view>

namespace page {

inline constexpr const char* bridge_world = "tovra-bridge";
inline constexpr const char* bridge_handler = "tovra";

// The document-start script for one page load; `token` is that load's fresh token (hex digits).
std::string bridge_script(std::string_view label, std::string_view token);

// A fresh random token: 32 hex digits.
std::string new_token();

// Whether web views with this label get the bridge at all (sign-in windows never do).
bool gets_bridge(std::string_view label);

struct Sender {
  std::string label;
  bool on_app_scheme = false;  // the web view's address is on the app's own scheme
  bool token_matches = false;  // the message carries the current load's token
};

// Nothing when the command may run; otherwise the refusal text for the page.
std::optional<std::string> refusal(const config::AppContext& context, const Sender& sender, std::string_view command);

}  // namespace page
