#pragma once
// The engine's notification record, what a click on it (or on a menu-bar line) does, and the
// shell's failure titles. Pure: no app, no platform.

#include <nlohmann/json.hpp>

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

namespace notify {

using nlohmann::json;

struct PostedAction {
  std::string label;  // the button's text
  std::string ref;    // "{module}/{action}"
  std::optional<json> args;
  bool operator==(const PostedAction&) const = default;
};

struct Posted {
  std::int32_t id = 0;
  std::string module;
  std::string key;
  std::string title;
  std::optional<std::string> body;
  std::optional<json> open;
  std::optional<PostedAction> action;
  bool operator==(const Posted&) const = default;
};

// An object, or an array of the seven values in declared order. Null counts as absent for the
// optional ones; other keys are ignored.
std::expected<Posted, std::string> parse_posted(const json& value);
// All seven keys, null for what is absent; read back by parse_posted.
json written(const Posted& posted);

// Shared readers of the feed's values.
std::optional<std::int64_t> integer_in(const json& value, std::int64_t low, std::int64_t high);
// The member's value, none when absent or null.
const json* present(const json& object, std::string_view key);

struct ModuleClick {
  std::string label;  // names it in the failure notice
  json params;        // {"module", "action", "args"} for "modules.runAction"
  bool operator==(const ModuleClick&) const = default;
};
struct ShellClick {
  json params;  // {"command": "link.open", "args"} for "shell.do"
  bool operator==(const ShellClick&) const = default;
};
struct NoClick {
  bool operator==(const NoClick&) const = default;
};
using Click = std::variant<ModuleClick, ShellClick, NoClick>;

// A module action: none when the ref has no "/".
std::optional<Click> run(std::string_view label, std::string_view ref, const std::optional<json>& args);
// Opening a value: an object gets "whereShown": true.
Click open(const std::optional<json>& value);
// What a click on a posted notification does; "tap" is the body, any other id the button.
Click click_of(const Posted& posted, std::string_view action_id);
json clicked_params(const Posted& posted);

// Every "{label}" of the word replaced, left to right.
std::string with_label(std::string_view word, std::string_view label);

}  // namespace notify
