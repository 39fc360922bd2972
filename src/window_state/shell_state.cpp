/*
 * Turns the window's state into JSON, either as a compact answer with chosen members or as the
 * full indented file with the bounds added. Both go through one function that hands out the
 * members in a fixed order, and first_look depends on that order when it reads the file back.
 * Selections of members are bit sets whose bits are positions in the name table.
 */
#include "window_state/shell_state.hpp"

#include "window_state/json_form.hpp"

#include <algorithm>
#include <array>

namespace window_state {

namespace {

void optional_text_into(std::string& out, const std::optional<std::string>& text) {
  if (text)
    json_form::quote_into(out, *text);
  else
    out += "null";
}

}  // namespace

// Counts the bytes of the texts alone, without names or punctuation, so callers add a margin when
// they reserve from it.
std::size_t ShellState::size() const {
  std::size_t bytes = open_links.size() + last_links.size() + hidden_blocks.size() + shared.size() + set_aside.size();
  for (const auto* text : {&layout, &appearance, &theme, &starting})
    if (*text) bytes += (*text)->size();
  return bytes;
}

namespace {

// The state's members in their declared order, as compact JSON text; theme and starting only when
// stored.
void each_member(const ShellState& state, const std::function<void(std::string_view, std::string_view)>& told) {
  // Layout and appearance are plain text and get quoted here, or null when absent; the others are
  // already JSON and pass unchanged. `value` dies on return, so `told` must use its view during
  // the call.
  auto text_member = [&](std::string_view name, const std::optional<std::string>& text) {
    std::string value;
    optional_text_into(value, text);
    told(name, value);
  };
  told("openLinks", state.open_links);
  told("lastLinks", state.last_links);
  text_member("layout", state.layout);
  told("hiddenBlocks", state.hidden_blocks);
  told("shared", state.shared);
  told("setAside", state.set_aside);
  text_member("appearance", state.appearance);
  if (state.theme) told("theme", *state.theme);
  if (state.starting) told("starting", *state.starting);
}

// A name's index is its bit, and the spelling must match what each_member hands out, or has()
// would filter that member out.
constexpr std::array<std::string_view, 9> member_names{"openLinks", "lastLinks",  "layout", "hiddenBlocks", "shared",
                                                       "setAside",  "appearance", "theme",  "starting"};

}  // namespace

// Builds the set one bit at a time: ["layout", "shared"] gives 4 + 16 = 20. An empty list is
// accepted and selects nothing.
std::expected<Members, std::string> Members::of(const json& names) {
  const std::string refused = "members must be a list of the window state's member names, each at most once";
  if (!names.is_array()) return std::unexpected(refused);
  unsigned bits = 0;
  for (const auto& name : names) {
    if (!name.is_string()) return std::unexpected(refused);
    auto at = std::ranges::find(member_names, name.get_ref<const std::string&>());
    if (at == member_names.end()) return std::unexpected(refused);
    const unsigned bit = 1u << (at - member_names.begin());
    // A bit already set means the name was given twice.
    if (bits & bit) return std::unexpected(refused);
    bits |= bit;
  }
  return Members(bits);
}

bool Members::has(std::string_view name) const {
  auto at = std::ranges::find(member_names, name);
  return at != member_names.end() && (bits_ & (1u << (at - member_names.begin())));
}

std::string shell_state_text(const ShellState& state, Members members) {
  std::string out;
  out.reserve(state.size() + 160);
  out += '{';
  // Appended piece by piece: a large member is copied once, into the answer.
  each_member(state, [&](std::string_view name, std::string_view value) {
    if (!members.has(name)) return;
    // More than the opening brace means a member was written before, so a skipped first member
    // leaves no stray comma.
    if (out.size() > 1) out += ',';
    out.append("\"").append(name).append("\":").append(value);
  });
  out += '}';
  return out;
}

std::string write_window_file(const ShellState& state, const std::optional<Bounds>& bounds) {
  std::string out;
  // An estimate with room for indentation; the string still grows if a state of many small values
  // needs more.
  out.reserve(state.size() * 2 + 256);
  auto member = [&](std::string_view key, std::string_view compact, bool last = false) {
    out += "  \"";
    out += key;
    out += "\": ";
    json_form::pretty_into(out, compact, 2);
    out += last ? "\n" : ",\n";
  };
  out += "{\n";
  // Each of these ends with a comma, which is valid because bounds is written last in both
  // branches below, as null when there are none.
  each_member(state, [&](std::string_view key, std::string_view compact) { member(key, compact); });
  if (bounds) {
    // The ordered type keeps x, y, width, height as inserted, where the default one would sort the
    // keys. Without a position, x and y are left out.
    nlohmann::ordered_json place = nlohmann::ordered_json::object();
    if (bounds->positioned) {
      place["x"] = bounds->x;
      place["y"] = bounds->y;
    }
    place["width"] = bounds->width;
    place["height"] = bounds->height;
    member("bounds", place.dump(), true);
  } else {
    member("bounds", "null", true);
  }
  out += "}";
  return out;
}

}  // namespace window_state
