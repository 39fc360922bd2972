#pragma once
// The shell's side of the page bridge: the script that runs in the bridge's own script world of
// each app web view, and the checks every message passes before a command runs.

#include "config/context.hpp"

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace page {

inline constexpr const char* bridge_world = "tovra-bridge";
inline constexpr const char* bridge_handler = "tovra";

// A text the shell hands a page (an answer, a batch of channel messages) goes in one call when it
// is at most this long; a longer one goes first in pieces of at most this length, one call per turn
// of the main thread, as each call copies its text several times there (a 31 MB answer in one call
// held the main thread over a second). Pieces stay below the size glibc maps fresh from the system
// (1 MiB here), whose first touch costs more than the copy itself.
inline constexpr std::size_t text_piece_bytes = std::size_t{256} << 10;
// Where the piece of `text` that starts at `at` ends: never inside a UTF-8 sequence, and at most
// `most` bytes on unless its first character alone is longer.
std::size_t piece_end(std::string_view text, std::size_t at, std::size_t most);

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
