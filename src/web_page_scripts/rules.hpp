#pragma once
// Scripts for outside pages shown in the app page's frames: what a frame may ask of the shell,
// checked against the allowed origins at the moment it asks.

#include <nlohmann/json.hpp>

#include <cstdint>
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <string_view>

namespace web_page_scripts {

using nlohmann::json;

inline constexpr const char* world = "tovra-web-pages";
inline constexpr const char* full_speed_handler = "fullSpeed";
inline constexpr const char* pass_key_handler = "passKey";

// One key press a frame passes up to the app's page.
struct PressedKey {
  std::string key;   // 1 to 32 characters
  std::string code;  // 0 to 32 characters
  std::uint8_t location = 0;
  bool repeat = false, ctrl_key = false, shift_key = false, alt_key = false, meta_key = false;
  bool operator==(const PressedKey&) const = default;
};

// The JSON text of exactly the eight keys with their types; nothing for anything else.
std::optional<PressedKey> pressed_key(std::string_view text);
// The compact JSON of a key, keys in field order.
std::string pressed_json(const PressedKey& key);

// What the world scripts send: WebKitGTK's script messages carry no frame, so the script in the
// isolated world (which the frame's own page cannot reach) says where it runs.
struct FrameMessage {
  std::string origin;
  bool top = true;
  json body;
};
std::optional<FrameMessage> frame_message(const json& message);

// A message counts only from a frame (never the main frame) whose origin is allowed now.
bool heard(const FrameMessage& message, const std::set<std::string>& allowed);

struct Actions {
  std::function<void()> run_at_full_speed;
  std::function<void(const PressedKey&)> pass_key;
};
// The two handlers: drop what the gate refuses and bodies that do not read, act on the rest.
void on_full_speed(const json& message, const std::set<std::string>& allowed, const Actions& actions);
void on_pass_key(const json& message, const std::set<std::string>& allowed, const Actions& actions);

// The script texts.
std::string_view full_speed_script();
std::string_view key_script();
std::string_view page_watch_script();
// Runs in the app's main frame, in the scripts' world, with `pressed` (the key's JSON text) as its
// argument: never pasted into the script.
std::string_view key_dispatch_script();

}  // namespace web_page_scripts
