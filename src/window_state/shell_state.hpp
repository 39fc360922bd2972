#pragma once
// The records of window.json: the page's window state (opaque to the shell but for the text size,
// the theme and the appearance) and the main window's bounds, with the file's strict reading and
// its exact written form.

#include <nlohmann/json.hpp>

#include <expected>
#include <optional>
#include <string>

namespace window_state {

using nlohmann::json;

// The main window's place and size in logical units: outer position, inner size. Where the display
// server tells no position (Wayland) there is none to keep: `positioned` is false, x and y are 0
// and the file's bounds hold only the size.
struct Bounds {
  double x = 0, y = 0, width = 0, height = 0;
  bool positioned = true;
  bool operator==(const Bounds&) const = default;
};

// The page's window state, members in their declared (and written) order. Objects are kept as
// JSON objects, whose keys come out in byte order.
struct ShellState {
  json open_links = json::object();
  json last_links = json::object();
  std::optional<std::string> layout;
  json hidden_blocks = json::object();  // values are booleans
  json shared = json::object();
  json set_aside = json::object();
  std::optional<std::string> appearance;
  std::optional<json> theme;     // never null
  std::optional<json> starting;  // never null

  bool operator==(const ShellState&) const = default;
};

struct WindowFile {
  ShellState shell;
  std::optional<Bounds> bounds;
  bool operator==(const WindowFile&) const = default;
};

// Reads the text of window.json. Any problem (not one JSON object, trailing text, a member given
// twice, a member of the wrong type, incomplete bounds) makes the whole file invalid.
std::expected<WindowFile, std::string> read_window_file(std::string_view text);

// Reads the page's state object by the file's member rules (other names, "bounds" too, ignored).
std::expected<ShellState, std::string> read_shell_state(const json& value);

// The state as the page reads it: members in declared order, theme and starting only when stored.
nlohmann::ordered_json shell_state_json(const ShellState& state);

// The exact text of window.json: two-space pretty printing, no newline after the last brace.
std::string write_window_file(const WindowFile& file);

}  // namespace window_state
