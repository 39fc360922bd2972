#pragma once
// The records of window.json: the page's window state (opaque to the shell but for the text size,
// the theme and the appearance) and the main window's bounds, with the file's strict reading and
// its exact written form.
//
// The shell only hands the page's members on, so it keeps each as JSON text in the one form the
// file and the page's read take (compact, every object's keys in byte order), never as a parsed
// tree: a large state costs its bytes once, and what the shell reads out of it is worked out when
// the state is read (`Look`).

#include <nlohmann/json.hpp>

#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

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

struct Rgb {
  std::uint8_t red = 0, green = 0, blue = 0;
  bool operator==(const Rgb&) const = default;
};

// The stored theme as the background rules read it (shown.appearance, followsSystem and
// shown.colors.background, when the theme fits that record).
struct StoredTheme {
  std::string shown_in;
  bool follows_system = false;
  std::optional<Rgb> color;
  bool operator==(const StoredTheme&) const = default;
};

// What the shell reads out of the page's state for itself.
struct Look {
  double text_size = 1;                   // shared.textSize when it is one of TEXT_SIZES, else 1
  std::optional<std::string> appearance;  // the appearance member
  std::optional<StoredTheme> theme;       // the theme member, when it fits the record
  bool operator==(const Look&) const = default;
};

// The page's window state, members in their declared (and written) order. The object and JSON
// members are their values' JSON text in the kept form; layout and appearance are the texts
// themselves. Made by the readers below, which also work out `look`.
struct ShellState {
  std::string open_links = "{}";
  std::string last_links = "{}";
  std::optional<std::string> layout;
  std::string hidden_blocks = "{}";  // values are booleans
  std::string shared = "{}";
  std::string set_aside = "{}";
  std::optional<std::string> appearance;
  std::optional<std::string> theme;     // never "null"
  std::optional<std::string> starting;  // never "null"
  Look look;

  bool operator==(const ShellState&) const = default;
  // Bytes of JSON text held.
  std::size_t size() const;
};

struct WindowFile {
  ShellState shell;
  std::optional<Bounds> bounds;
  bool operator==(const WindowFile&) const = default;
};

// Told, at most once, as soon as a file being read is known to be valid: its look and bounds, before
// its large members are in their kept form.
using Looked = std::function<void(const Look& look, const std::optional<Bounds>& bounds)>;
// Told, at most once, after `Looked`: every member of the page's state but setAside (left "{}"), which
// is the last to be put in its kept form.
using BeforeSetAside = std::function<void(const ShellState& state)>;

// Reads the text of window.json. Any problem (not one JSON object, trailing text, a member given
// twice, a member of the wrong type, incomplete bounds) makes the whole file invalid. Read with
// simdjson; what only nlohmann's own reading can settle goes to `read_window_file_exactly`, which
// gives the same for every text.
// `readable_after`: bytes after the text that may be read (held by its buffer), which spares simdjson
// a padded copy when there are enough.
std::expected<WindowFile, std::string> read_window_file(std::string_view text, const Looked& looked = {},
                                                        std::size_t readable_after = 0,
                                                        const BeforeSetAside& before_set_aside = {});

// Bytes a buffer should hold after the text for `read_window_file` to read it in place.
std::size_t read_ahead_bytes();
std::expected<WindowFile, std::string> read_window_file_exactly(std::string_view text);

// The file's "bounds" member: null, an object or an array of the four numbers.
std::expected<std::optional<Bounds>, std::string> read_bounds(const json& value);

// Reads the page's state object by the file's member rules (other names, "bounds" too, ignored).
std::expected<ShellState, std::string> read_shell_state(const json& value);

// Which of the state's nine members a read takes, by their names in the page's state.
class Members {
 public:
  static Members all() { return Members(0x1FF); }
  // A list of member names, each at most once; anything else is refused.
  static std::expected<Members, std::string> of(const json& names);
  bool has(std::string_view name) const;
  bool operator==(const Members&) const = default;

 private:
  explicit Members(unsigned bits) : bits_(bits) {}
  unsigned bits_;
};

// The state as the page reads it, as JSON text: members in declared order, theme and starting only
// when stored; of `members`, only those.
std::string shell_state_text(const ShellState& state, Members members = Members::all());

// The exact text of window.json: two-space pretty printing, no newline after the last brace.
std::string write_window_file(const ShellState& shell, const std::optional<Bounds>& bounds);
inline std::string write_window_file(const WindowFile& file) { return write_window_file(file.shell, file.bounds); }

}  // namespace window_state
