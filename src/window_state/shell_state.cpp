#include "window_state/shell_state.hpp"

#include "json_bounds/json_bounds.hpp"
#include "window_state/json_form.hpp"
#include "window_state/theme.hpp"

#include <simdjson.h>

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <set>
#include <variant>
#include <vector>

namespace window_state {

namespace {

using Problem = std::unexpected<std::string>;

constexpr std::string_view member_twice = "a member is given twice";

// The kept form of a value nlohmann holds.
std::string text_of(const json& value) { return value.dump(-1, ' ', false, json::error_handler_t::replace); }

// A text kept as it is is written as it is: bytes that are not UTF-8 are replaced first, as the
// written form of a value replaces them.
std::string valid_text(std::string text) {
  if (simdjson::validate_utf8(text.data(), text.size())) return text;
  auto replaced = json::parse(text_of(json(std::move(text))), nullptr, false);
  return replaced.is_string() ? replaced.get<std::string>() : std::string();
}

// --- The page's state and the exact reading, from values nlohmann holds ---

std::expected<void, std::string> read_member(ShellState& state, const std::string& key, const json& value) {
  auto object = [&](std::string& into) -> std::expected<void, std::string> {
    if (!value.is_object()) return Problem(key + " must be an object");
    into = text_of(value);
    return {};
  };
  auto text = [&](std::optional<std::string>& into) -> std::expected<void, std::string> {
    if (value.is_null()) {
      into.reset();
      return {};
    }
    if (!value.is_string()) return Problem(key + " must be a text or null");
    into = valid_text(value.get<std::string>());
    return {};
  };
  auto any = [&](std::optional<std::string>& into) {
    if (value.is_null())
      into.reset();
    else
      into = text_of(value);
  };
  if (key == "openLinks") return object(state.open_links);
  if (key == "lastLinks") return object(state.last_links);
  if (key == "layout") return text(state.layout);
  if (key == "hiddenBlocks") {
    if (!value.is_object()) return Problem("hiddenBlocks must be an object");
    for (const auto& [name, flag] : value.items())
      if (!flag.is_boolean()) return Problem("hiddenBlocks." + name + " must be true or false");
    state.hidden_blocks = text_of(value);
    return {};
  }
  if (key == "shared") {
    if (auto read = object(state.shared); !read) return read;
    auto size = value.find("textSize");
    state.look.text_size = size != value.end() && size->is_number() ? known_text_size(size->get<double>()) : 1;
    return {};
  }
  if (key == "setAside") return object(state.set_aside);
  if (key == "appearance") {
    auto read = text(state.appearance);
    state.look.appearance = state.appearance;
    return read;
  }
  if (key == "theme") {
    any(state.theme);
    state.look.theme = value.is_null() ? std::nullopt : stored_theme(value);
    return {};
  }
  if (key == "starting") any(state.starting);
  return {};  // not one of ours: dropped
}

std::expected<std::optional<Bounds>, std::string> bounds_of(const json& value) {
  if (value.is_null()) return std::optional<Bounds>();
  static constexpr const char* names[] = {"x", "y", "width", "height"};
  double fields[4];
  if (value.is_array()) {
    if (value.size() != 4) return Problem("bounds must have four numbers");
    for (int i = 0; i < 4; ++i) {
      if (!value[i].is_number()) return Problem(std::string("bounds.") + names[i] + " must be a number");
      fields[i] = value[i].get<double>();
    }
  } else if (value.is_object()) {
    // A size without a place (the display server told none) has neither x nor y.
    const bool placed = value.contains("x") || value.contains("y");
    for (int i = placed ? 0 : 2; i < 4; ++i) {
      auto it = value.find(names[i]);
      if (it == value.end()) return Problem(std::string("bounds.") + names[i] + " is missing");
      if (!it->is_number()) return Problem(std::string("bounds.") + names[i] + " must be a number");
      fields[i] = it->get<double>();
    }
    if (!placed) return Bounds{0, 0, fields[2], fields[3], false};
  } else {
    return Problem("bounds must be an object or null");
  }
  return Bounds{fields[0], fields[1], fields[2], fields[3]};
}

// --- The quick reading, from simdjson's document ---

namespace dom = simdjson::dom;

// Each read below follows a check of the element's type, so none fails.
dom::object object_of(dom::element value) { return value.get_object().value_unsafe(); }
dom::array array_of(dom::element value) { return value.get_array().value_unsafe(); }
std::string_view string_of(dom::element value) { return value.get_string().value_unsafe(); }

// An object's members in byte order of their keys, the last of a key given twice kept (as
// nlohmann's map keeps it).
std::vector<std::pair<std::string_view, dom::element>> members_of(dom::object object) {
  std::vector<std::pair<std::string_view, dom::element>> members;
  members.reserve(object.size());
  for (auto field : object) members.emplace_back(field.key, field.value);
  std::stable_sort(members.begin(), members.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  std::vector<std::pair<std::string_view, dom::element>> kept;
  kept.reserve(members.size());
  for (std::size_t i = 0; i < members.size(); ++i)
    if (i + 1 == members.size() || members[i + 1].first != members[i].first) kept.push_back(members[i]);
  return kept;
}

// True when the keys already come in byte order, each once: the object is written as it stands.
bool in_order(dom::object object) {
  std::string_view last;
  bool first = true;
  for (auto field : object) {
    if (!first && !(last < field.key)) return false;
    last = field.key;
    first = false;
  }
  return true;
}

bool write_value(std::string& out, dom::element value);

bool write_members(std::string& out, dom::object object) {
  out.push_back('{');
  bool first = true;
  auto member = [&](std::string_view key, dom::element value) {
    if (!first) out.push_back(',');
    first = false;
    json_form::quote_into(out, key);
    out.push_back(':');
    return write_value(out, value);
  };
  if (in_order(object)) {
    for (auto field : object)
      if (!member(field.key, field.value)) return false;
  } else {
    for (const auto& [key, value] : members_of(object))
      if (!member(key, value)) return false;
  }
  out.push_back('}');
  return true;
}

// The value in the kept form: what nlohmann's dump writes for the value it reads from the same
// text. False where only nlohmann's reading can tell the form.
bool write_value(std::string& out, dom::element value) {
  switch (value.type()) {
    case dom::element_type::ARRAY: {
      out.push_back('[');
      bool first = true;
      for (dom::element item : array_of(value)) {
        if (!first) out.push_back(',');
        first = false;
        if (!write_value(out, item)) return false;
      }
      out.push_back(']');
      return true;
    }
    case dom::element_type::OBJECT:
      return write_members(out, object_of(value));
    case dom::element_type::STRING:
      json_form::quote_into(out, string_of(value));
      return true;
    case dom::element_type::INT64:
    case dom::element_type::UINT64: {
      char digits[24];
      const auto written = value.type() == dom::element_type::INT64
                               ? std::to_chars(digits, digits + sizeof digits, value.get_int64().value_unsafe())
                               : std::to_chars(digits, digits + sizeof digits, value.get_uint64().value_unsafe());
      out.append(digits, written.ptr);
      return true;
    }
    case dom::element_type::DOUBLE: {
      const double number = value.get_double().value_unsafe();
      // "-0.0" is a float and "-0" an integer for nlohmann; simdjson may give both the same double.
      if (number == 0 && std::signbit(number)) return false;
      out += json(number).dump();
      return true;
    }
    case dom::element_type::BOOL:
      out += value.get_bool().value_unsafe() ? "true" : "false";
      return true;
    case dom::element_type::NULL_VALUE:
      out += "null";
      return true;
  }
  return false;
}

std::optional<std::string> text_of(dom::element value) {
  std::string out;
  if (!write_value(out, value)) return std::nullopt;
  return out;
}

std::optional<double> number_of(dom::element value) {
  switch (value.type()) {
    case dom::element_type::INT64:
      return static_cast<double>(value.get_int64().value_unsafe());
    case dom::element_type::UINT64:
      return static_cast<double>(value.get_uint64().value_unsafe());
    case dom::element_type::DOUBLE:
      return value.get_double().value_unsafe();
    default:
      return std::nullopt;
  }
}

// A member's outcome: read, refused (the whole file is), or undecided (read it exactly).
struct Undecided {};
using MemberRead = std::expected<void, std::variant<std::string, Undecided>>;

MemberRead read_member(ShellState& state, std::string_view key, dom::element value) {
  const auto type = value.type();
  const bool null = type == dom::element_type::NULL_VALUE;
  const auto refuse = [](std::string text) {
    return std::unexpected(std::variant<std::string, Undecided>(std::move(text)));
  };
  const auto undecided = std::unexpected(std::variant<std::string, Undecided>(Undecided{}));
  auto json_text = [&](std::string& into) -> MemberRead {
    auto text = text_of(value);
    if (!text) return undecided;
    into = std::move(*text);
    return {};
  };
  auto object = [&](std::string& into) -> MemberRead {
    if (type != dom::element_type::OBJECT) return refuse(std::string(key) + " must be an object");
    return json_text(into);
  };
  auto text = [&](std::optional<std::string>& into) -> MemberRead {
    if (null) {
      into.reset();
      return {};
    }
    if (type != dom::element_type::STRING) return refuse(std::string(key) + " must be a text or null");
    into = std::string(string_of(value));
    return {};
  };
  auto any = [&](std::optional<std::string>& into) -> MemberRead {
    if (null) {
      into.reset();
      return {};
    }
    into.emplace();
    return json_text(*into);
  };
  if (key == "openLinks") return object(state.open_links);
  if (key == "lastLinks") return object(state.last_links);
  if (key == "layout") return text(state.layout);
  if (key == "hiddenBlocks") {
    if (type != dom::element_type::OBJECT) return refuse("hiddenBlocks must be an object");
    for (const auto& [name, flag] : members_of(object_of(value)))
      if (flag.type() != dom::element_type::BOOL)
        return refuse("hiddenBlocks." + std::string(name) + " must be true or false");
    return json_text(state.hidden_blocks);
  }
  if (key == "shared") {
    if (auto read = object(state.shared); !read) return read;
    std::optional<double> size;
    for (auto field : object_of(value))
      if (field.key == "textSize") size = number_of(field.value);  // the last one given, as nlohmann keeps it
    state.look.text_size = size ? known_text_size(*size) : 1;
    return {};
  }
  if (key == "setAside") return object(state.set_aside);
  if (key == "appearance") {
    auto read = text(state.appearance);
    state.look.appearance = state.appearance;
    return read;
  }
  if (key == "theme") {
    if (auto read = any(state.theme); !read) return read;
    // A theme is small: its record is read from its text.
    auto parsed = state.theme ? json_bounds::read(*state.theme) : std::expected<json, std::string>(json());
    state.look.theme = state.theme && parsed ? stored_theme(*parsed) : std::nullopt;
    return {};
  }
  if (key == "starting") return any(state.starting);
  return {};  // not one of ours: dropped
}

std::expected<std::optional<Bounds>, std::string> read_bounds(dom::element value) {
  static constexpr std::string_view names[] = {"x", "y", "width", "height"};
  std::optional<double> fields[4];
  switch (value.type()) {
    case dom::element_type::NULL_VALUE:
      return std::optional<Bounds>();
    case dom::element_type::ARRAY: {
      const dom::array items = array_of(value);
      if (items.size() != 4) return Problem("bounds must have four numbers");
      int i = 0;
      for (dom::element item : items) {
        fields[i] = number_of(item);
        if (!fields[i]) return Problem("bounds." + std::string(names[i]) + " must be a number");
        ++i;
      }
      return Bounds{*fields[0], *fields[1], *fields[2], *fields[3]};
    }
    case dom::element_type::OBJECT: {
      std::set<std::string_view> seen;
      std::optional<dom::element> given[4];
      for (auto field : object_of(value)) {
        if (!seen.insert(field.key).second) return Problem(std::string(member_twice));
        for (int i = 0; i < 4; ++i)
          if (field.key == names[i]) given[i] = field.value;
      }
      const bool placed = given[0] || given[1];
      for (int i = placed ? 0 : 2; i < 4; ++i) {
        if (!given[i]) return Problem("bounds." + std::string(names[i]) + " is missing");
        fields[i] = number_of(*given[i]);
        if (!fields[i]) return Problem("bounds." + std::string(names[i]) + " must be a number");
      }
      if (!placed) return Bounds{0, 0, *fields[2], *fields[3], false};
      return Bounds{*fields[0], *fields[1], *fields[2], *fields[3]};
    }
    default:
      return Problem("bounds must be an object or null");
  }
}

// The file read with simdjson; nothing when only the exact reading can tell (simdjson refuses
// what nlohmann may take, such as an integer past 64 bits, or a minus zero). First what decides
// whether the file is valid and what the window needs, told at once; then the large members' texts.
std::optional<std::expected<WindowFile, std::string>> read_quickly(std::string_view text, const Looked& looked,
                                                                   std::size_t readable_after,
                                                                   const BeforeSetAside& before_set_aside) {
  dom::parser parser;
  // The same nesting bound as the exact reading: deeper documents are refused by both.
  if (parser.allocate(text.size(), json_bounds::standard.depth) != simdjson::SUCCESS) return std::nullopt;
  dom::element root;
  if (readable_after >= simdjson::SIMDJSON_PADDING) {
    if (parser.parse(text.data(), text.size(), false).get(root) != simdjson::SUCCESS) return std::nullopt;
  } else {
    const simdjson::padded_string padded(text.data(), text.size());
    if (parser.parse(padded).get(root) != simdjson::SUCCESS) return std::nullopt;
  }
  if (root.type() != dom::element_type::OBJECT) return Problem("window.json must hold one object");
  WindowFile file;
  std::set<std::string_view> seen;
  std::vector<std::pair<std::string_view, dom::element>> large;
  auto read = [&](std::string_view key, dom::element value) -> std::optional<std::expected<WindowFile, std::string>> {
    if (auto member = read_member(file.shell, key, value); !member) {
      if (std::holds_alternative<Undecided>(member.error())) return std::nullopt;
      return Problem(std::get<std::string>(member.error()));
    }
    return std::expected<WindowFile, std::string>();
  };
  for (auto field : object_of(root)) {
    const std::string_view key = field.key;
    if (!seen.insert(key).second) return Problem(std::string(member_twice));
    if (key == "bounds") {
      auto bounds = read_bounds(field.value);
      if (!bounds) return Problem(bounds.error());
      file.bounds = *bounds;
    } else if (key == "openLinks" || key == "lastLinks" || key == "setAside" || key == "shared") {
      if (field.value.type() != dom::element_type::OBJECT) return Problem(std::string(key) + " must be an object");
      if (key == "shared") {
        std::optional<double> size;
        for (auto inner : object_of(field.value))
          if (inner.key == "textSize") size = number_of(inner.value);  // the last one given, as nlohmann keeps it
        file.shell.look.text_size = size ? known_text_size(*size) : 1;
      }
      large.emplace_back(key, field.value);
    } else if (key == "hiddenBlocks") {
      if (field.value.type() != dom::element_type::OBJECT) return Problem("hiddenBlocks must be an object");
      for (const auto& [name, flag] : members_of(object_of(field.value)))
        if (flag.type() != dom::element_type::BOOL)
          return Problem("hiddenBlocks." + std::string(name) + " must be true or false");
      large.emplace_back(key, field.value);
    } else if (key == "starting") {
      large.emplace_back(key, field.value);
    } else if (auto small = read(key, field.value); !small || !*small) {
      return small;
    }
  }
  if (looked) looked(file.shell.look, file.bounds);
  // The set-aside values last: the window draws without them.
  std::ranges::stable_partition(large, [](const auto& member) { return member.first != "setAside"; });
  for (const auto& [key, value] : large) {
    if (key == "setAside" && before_set_aside) before_set_aside(file.shell);
    if (auto member = read(key, value); !member || !*member) return member;
  }
  if (before_set_aside && std::ranges::none_of(large, [](const auto& member) { return member.first == "setAside"; }))
    before_set_aside(file.shell);
  return file;
}

void optional_text_into(std::string& out, const std::optional<std::string>& text) {
  if (text)
    json_form::quote_into(out, *text);
  else
    out += "null";
}

}  // namespace

std::size_t ShellState::size() const {
  std::size_t bytes = open_links.size() + last_links.size() + hidden_blocks.size() + shared.size() + set_aside.size();
  for (const auto* text : {&layout, &appearance, &theme, &starting})
    if (*text) bytes += (*text)->size();
  return bytes;
}

std::expected<WindowFile, std::string> read_window_file_exactly(std::string_view text) {
  // Duplicates are refused at the top level and inside bounds; the parser itself keeps the last.
  std::set<std::string> top_keys, bounds_keys;
  std::string current;
  auto watch = [&](std::size_t depth, const std::string& key) -> std::optional<std::string> {
    bool twice = false;
    if (depth == 1) {
      twice = !top_keys.insert(key).second;
      current = key;
      bounds_keys.clear();
    } else if (depth == 2 && current == "bounds") {
      twice = !bounds_keys.insert(key).second;
    }
    if (twice) return std::string(member_twice);
    return std::nullopt;
  };
  auto read = json_bounds::read(text, json_bounds::standard, watch);
  if (!read) return Problem(read.error());
  const json& root = *read;
  if (!root.is_object()) return Problem("window.json must hold one object");
  WindowFile file;
  for (const auto& [key, value] : root.items()) {
    if (key == "bounds") {
      auto bounds = bounds_of(value);
      if (!bounds) return Problem(bounds.error());
      file.bounds = *bounds;
    } else if (auto read = read_member(file.shell, key, value); !read) {
      return Problem(read.error());
    }
  }
  return file;
}

std::expected<std::optional<Bounds>, std::string> read_bounds(const json& value) { return bounds_of(value); }

std::size_t read_ahead_bytes() { return simdjson::SIMDJSON_PADDING; }

std::expected<WindowFile, std::string> read_window_file(std::string_view text, const Looked& looked,
                                                        std::size_t readable_after,
                                                        const BeforeSetAside& before_set_aside) {
  if (text.size() > json_bounds::standard.bytes)
    return Problem("longer than " + std::to_string(json_bounds::standard.bytes) + " bytes");
  // The exact reader refuses a NUL byte anywhere; so does this one, before anything else.
  if (auto nul = text.find('\0'); nul != std::string_view::npos)
    return Problem("a NUL byte at offset " + std::to_string(nul));
  if (auto quick = read_quickly(text, looked, readable_after, before_set_aside)) return std::move(*quick);
  return read_window_file_exactly(text);
}

std::expected<ShellState, std::string> read_shell_state(const json& value) {
  if (!value.is_object()) return Problem("the window state must be an object");
  ShellState state;
  for (const auto& [key, member] : value.items())
    if (auto read = read_member(state, key, member); !read) return Problem(read.error());
  return state;
}

namespace {

// The state's members in their declared order, as compact JSON text; theme and starting only when
// stored.
void each_member(const ShellState& state, const std::function<void(std::string_view, std::string_view)>& told) {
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

constexpr std::array<std::string_view, 9> member_names{"openLinks", "lastLinks",  "layout", "hiddenBlocks", "shared",
                                                       "setAside",  "appearance", "theme",  "starting"};

}  // namespace

std::expected<Members, std::string> Members::of(const json& names) {
  const std::string refused = "members must be a list of the window state's member names, each at most once";
  if (!names.is_array()) return std::unexpected(refused);
  unsigned bits = 0;
  for (const auto& name : names) {
    if (!name.is_string()) return std::unexpected(refused);
    auto at = std::ranges::find(member_names, name.get_ref<const std::string&>());
    if (at == member_names.end()) return std::unexpected(refused);
    const unsigned bit = 1u << (at - member_names.begin());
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
    if (out.size() > 1) out += ',';
    out.append("\"").append(name).append("\":").append(value);
  });
  out += '}';
  return out;
}

std::string write_window_file(const ShellState& state, const std::optional<Bounds>& bounds) {
  std::string out;
  out.reserve(state.size() * 2 + 256);
  auto member = [&](std::string_view key, std::string_view compact, bool last = false) {
    out += "  \"";
    out += key;
    out += "\": ";
    json_form::pretty_into(out, compact, 2);
    out += last ? "\n" : ",\n";
  };
  out += "{\n";
  each_member(state, [&](std::string_view key, std::string_view compact) { member(key, compact); });
  if (bounds) {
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
