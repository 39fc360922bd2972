#include "window_state/shell_state.hpp"

#include "json_bounds/json_bounds.hpp"

#include <set>

namespace window_state {

namespace {

using Problem = std::unexpected<std::string>;

std::expected<void, std::string> read_member(ShellState& state, const std::string& key, const json& value) {
  auto object = [&](json& into) -> std::expected<void, std::string> {
    if (!value.is_object()) return Problem(key + " must be an object");
    into = value;
    return {};
  };
  auto text = [&](std::optional<std::string>& into) -> std::expected<void, std::string> {
    if (value.is_null()) {
      into.reset();
      return {};
    }
    if (!value.is_string()) return Problem(key + " must be a text or null");
    into = value.get<std::string>();
    return {};
  };
  auto any = [&](std::optional<json>& into) -> std::expected<void, std::string> {
    if (value.is_null())
      into.reset();
    else
      into = value;
    return {};
  };
  if (key == "openLinks") return object(state.open_links);
  if (key == "lastLinks") return object(state.last_links);
  if (key == "layout") return text(state.layout);
  if (key == "hiddenBlocks") {
    if (!value.is_object()) return Problem("hiddenBlocks must be an object");
    for (const auto& [name, flag] : value.items())
      if (!flag.is_boolean()) return Problem("hiddenBlocks." + name + " must be true or false");
    state.hidden_blocks = value;
    return {};
  }
  if (key == "shared") return object(state.shared);
  if (key == "setAside") return object(state.set_aside);
  if (key == "appearance") return text(state.appearance);
  if (key == "theme") return any(state.theme);
  if (key == "starting") return any(state.starting);
  return {};  // not one of ours: dropped
}

std::expected<std::optional<Bounds>, std::string> read_bounds(const json& value) {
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

// Same kinds of value, with std::map objects turned into insertion-ordered ones (keys stay in
// the byte order the map gave them).
nlohmann::ordered_json ordered(const json& value) {
  switch (value.type()) {
    case json::value_t::object: {
      auto out = nlohmann::ordered_json::object();
      for (const auto& [key, member] : value.items()) out[key] = ordered(member);
      return out;
    }
    case json::value_t::array: {
      auto out = nlohmann::ordered_json::array();
      for (const auto& item : value) out.push_back(ordered(item));
      return out;
    }
    case json::value_t::string: return value.get<std::string>();
    case json::value_t::boolean: return value.get<bool>();
    case json::value_t::number_integer: return value.get<std::int64_t>();
    case json::value_t::number_unsigned: return value.get<std::uint64_t>();
    case json::value_t::number_float: return value.get<double>();
    default: return nullptr;
  }
}

nlohmann::ordered_json optional_text(const std::optional<std::string>& text) {
  return text ? nlohmann::ordered_json(*text) : nlohmann::ordered_json(nullptr);
}

}  // namespace

std::expected<WindowFile, std::string> read_window_file(std::string_view text) {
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
    if (twice) return std::string("a member is given twice");
    return std::nullopt;
  };
  auto read = json_bounds::read(text, json_bounds::standard, watch);
  if (!read) return Problem(read.error());
  const json& root = *read;
  if (!root.is_object()) return Problem("window.json must hold one object");
  WindowFile file;
  for (const auto& [key, value] : root.items()) {
    if (key == "bounds") {
      auto bounds = read_bounds(value);
      if (!bounds) return Problem(bounds.error());
      file.bounds = *bounds;
    } else if (auto read = read_member(file.shell, key, value); !read) {
      return Problem(read.error());
    }
  }
  return file;
}

std::expected<ShellState, std::string> read_shell_state(const json& value) {
  if (!value.is_object()) return Problem("the window state must be an object");
  ShellState state;
  for (const auto& [key, member] : value.items())
    if (auto read = read_member(state, key, member); !read) return Problem(read.error());
  return state;
}

nlohmann::ordered_json shell_state_json(const ShellState& state) {
  nlohmann::ordered_json out = nlohmann::ordered_json::object();
  out["openLinks"] = ordered(state.open_links);
  out["lastLinks"] = ordered(state.last_links);
  out["layout"] = optional_text(state.layout);
  out["hiddenBlocks"] = ordered(state.hidden_blocks);
  out["shared"] = ordered(state.shared);
  out["setAside"] = ordered(state.set_aside);
  out["appearance"] = optional_text(state.appearance);
  if (state.theme) out["theme"] = ordered(*state.theme);
  if (state.starting) out["starting"] = ordered(*state.starting);
  return out;
}

std::string write_window_file(const WindowFile& file) {
  nlohmann::ordered_json out = shell_state_json(file.shell);
  if (file.bounds) {
    nlohmann::ordered_json bounds = nlohmann::ordered_json::object();
    if (file.bounds->positioned) {
      bounds["x"] = file.bounds->x;
      bounds["y"] = file.bounds->y;
    }
    bounds["width"] = file.bounds->width;
    bounds["height"] = file.bounds->height;
    out["bounds"] = std::move(bounds);
  } else {
    out["bounds"] = nullptr;
  }
  std::string text;
  text.reserve(128);
  text = out.dump(2, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
  return text;
}

}  // namespace window_state
