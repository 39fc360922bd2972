// The reading of window.json and of the page's state: one set of member rules, read from either
// document a text can be parsed into. simdjson's is the quick one; nlohmann's reads what simdjson
// cannot tell (an integer past 64 bits, a minus zero) and the values the page hands over.

#include "json_bounds/json_bounds.hpp"
#include "unicode/text.hpp"
#include "window_state/json_form.hpp"
#include "window_state/shell_state.hpp"
#include "window_state/theme.hpp"

#include <simdjson.h>

#include <algorithm>
#include <set>
#include <variant>
#include <vector>

namespace window_state {

namespace {

using Problem = std::unexpected<std::string>;
namespace dom = simdjson::dom;

constexpr std::string_view member_twice = "a member is given twice";

enum class Kind { null, object, array, text, boolean, number, other };

// A value of nlohmann's document, as the member rules read it.
class HeldValue {
 public:
  explicit HeldValue(const json& value) : value_(&value) {}
  Kind kind() const {
    switch (value_->type()) {
      case json::value_t::object:
        return Kind::object;
      case json::value_t::array:
        return Kind::array;
      case json::value_t::string:
        return Kind::text;
      case json::value_t::boolean:
        return Kind::boolean;
      case json::value_t::number_integer:
      case json::value_t::number_unsigned:
      case json::value_t::number_float:
        return Kind::number;
      case json::value_t::null:
        return Kind::null;
      default:
        return Kind::other;
    }
  }
  // A text kept as it is is written as it is: bytes that are not UTF-8 are replaced first, as the
  // written form of a value replaces them.
  std::string text() const {
    const auto& text = value_->get_ref<const std::string&>();
    if (unicode::valid_utf8(text)) return text;
    auto replaced = json::parse(kept_of(*value_), nullptr, false);
    return replaced.is_string() ? replaced.get<std::string>() : std::string();
  }
  std::optional<double> number() const {
    return kind() == Kind::number ? std::optional(value_->get<double>()) : std::nullopt;
  }
  std::optional<std::string> kept() const { return kept_of(*value_); }
  std::optional<StoredTheme> theme(const std::string& /*kept*/) const { return stored_theme(*value_); }
  // Members in the order the rules meet them, which nlohmann's map holds by key, each once.
  template <class Each>
  void each_member(Each each) const {
    for (const auto& [key, member] : value_->items()) each(std::string_view(key), HeldValue(member));
  }
  template <class Each>
  void each_member_by_key(Each each) const {
    each_member(each);
  }
  template <class Each>
  void each_item(Each each) const {
    for (const auto& item : *value_) each(HeldValue(item));
  }
  std::size_t size() const { return value_->size(); }

 private:
  static std::string kept_of(const json& value) { return value.dump(-1, ' ', false, json::error_handler_t::replace); }
  const json* value_;
};

// A value of simdjson's document: its members in the text's order, a key given twice included.
class ParsedValue {
 public:
  explicit ParsedValue(dom::element value) : value_(value) {}
  Kind kind() const {
    switch (value_.type()) {
      case dom::element_type::OBJECT:
        return Kind::object;
      case dom::element_type::ARRAY:
        return Kind::array;
      case dom::element_type::STRING:
        return Kind::text;
      case dom::element_type::BOOL:
        return Kind::boolean;
      case dom::element_type::INT64:
      case dom::element_type::UINT64:
      case dom::element_type::DOUBLE:
        return Kind::number;
      case dom::element_type::NULL_VALUE:
        return Kind::null;
    }
    return Kind::other;
  }
  // simdjson has checked the whole text for UTF-8.
  std::string text() const { return std::string(value_.get_string().value_unsafe()); }
  std::optional<double> number() const {
    switch (value_.type()) {
      case dom::element_type::INT64:
        return static_cast<double>(value_.get_int64().value_unsafe());
      case dom::element_type::UINT64:
        return static_cast<double>(value_.get_uint64().value_unsafe());
      case dom::element_type::DOUBLE:
        return value_.get_double().value_unsafe();
      default:
        return std::nullopt;
    }
  }
  std::optional<std::string> kept() const { return json_form::kept_text(value_); }
  // A theme is small: its record is read from its text.
  std::optional<StoredTheme> theme(const std::string& kept) const {
    auto parsed = json_bounds::read(kept);
    return parsed ? stored_theme(*parsed) : std::nullopt;
  }
  template <class Each>
  void each_member(Each each) const {
    for (auto field : json_form::object_of(value_)) each(field.key, ParsedValue(field.value));
  }
  // By key, the last of a key given twice, as nlohmann's map holds them.
  template <class Each>
  void each_member_by_key(Each each) const {
    for (const auto& [key, member] : json_form::members_by_key(json_form::object_of(value_)))
      each(key, ParsedValue(member));
  }
  template <class Each>
  void each_item(Each each) const {
    for (dom::element item : json_form::array_of(value_)) each(ParsedValue(item));
  }
  std::size_t size() const { return json_form::array_of(value_).size(); }

 private:
  dom::element value_;
};

// A member's outcome: read, refused (the whole file is), or undecided (only nlohmann's reading of
// the text can tell its kept form).
struct Undecided {};
using MemberRead = std::expected<void, std::variant<std::string, Undecided>>;

MemberRead refused(std::string text) { return std::unexpected(std::variant<std::string, Undecided>(std::move(text))); }

bool is_large(std::string_view key) {
  return key == "openLinks" || key == "lastLinks" || key == "setAside" || key == "shared" || key == "hiddenBlocks" ||
         key == "starting";
}

// What the state's member must be, and what the shell reads out of it, without its kept text:
// every reason to refuse a member is found here.
template <class Value>
MemberRead check_member(ShellState& state, std::string_view key, const Value& value) {
  const Kind kind = value.kind();
  if (key == "openLinks" || key == "lastLinks" || key == "setAside" || key == "shared") {
    if (kind != Kind::object) return refused(std::string(key) + " must be an object");
    if (key == "shared") {
      std::optional<double> size;
      value.each_member([&](std::string_view name, const Value& member) {
        if (name == "textSize") size = member.number();  // the last one given, as nlohmann keeps it
      });
      state.look.text_size = size ? known_text_size(*size) : 1;
    }
    return {};
  }
  if (key == "hiddenBlocks") {
    if (kind != Kind::object) return refused("hiddenBlocks must be an object");
    std::optional<std::string> problem;
    value.each_member_by_key([&](std::string_view name, const Value& flag) {
      if (!problem && flag.kind() != Kind::boolean)
        problem = "hiddenBlocks." + std::string(name) + " must be true or false";
    });
    if (problem) return refused(std::move(*problem));
    return {};
  }
  if (key == "layout" || key == "appearance") {
    if (kind != Kind::null && kind != Kind::text) return refused(std::string(key) + " must be a text or null");
    auto& into = key == "layout" ? state.layout : state.appearance;
    if (kind == Kind::null)
      into.reset();
    else
      into = value.text();
    if (key == "appearance") state.look.appearance = state.appearance;
  }
  return {};  // "theme" and "starting" take any value; a member not of ours is dropped
}

// The member's kept text, once `check_member` took it.
template <class Value>
MemberRead keep_member(ShellState& state, std::string_view key, const Value& value) {
  std::string* into = nullptr;
  if (key == "openLinks")
    into = &state.open_links;
  else if (key == "lastLinks")
    into = &state.last_links;
  else if (key == "hiddenBlocks")
    into = &state.hidden_blocks;
  else if (key == "shared")
    into = &state.shared;
  else if (key == "setAside")
    into = &state.set_aside;
  if (key == "theme" || key == "starting") {
    auto& held = key == "theme" ? state.theme : state.starting;
    if (value.kind() == Kind::null) {
      held.reset();
    } else {
      held = value.kept();
      if (!held) return std::unexpected(Undecided{});
    }
    if (key == "theme") state.look.theme = held ? value.theme(*held) : std::nullopt;
    return {};
  }
  if (!into) return {};
  auto text = value.kept();
  if (!text) return std::unexpected(Undecided{});
  *into = std::move(*text);
  return {};
}

template <class Value>
std::expected<std::optional<Bounds>, std::string> bounds_in(const Value& value) {
  static constexpr std::string_view names[] = {"x", "y", "width", "height"};
  std::optional<double> fields[4];
  switch (value.kind()) {
    case Kind::null:
      return std::optional<Bounds>();
    case Kind::array: {
      if (value.size() != 4) return Problem("bounds must have four numbers");
      int i = 0;
      bool numbers = true;
      value.each_item([&](const Value& item) {
        if (!numbers) return;
        fields[i] = item.number();
        numbers = fields[i++].has_value();
      });
      if (!numbers) return Problem("bounds." + std::string(names[i - 1]) + " must be a number");
      return Bounds{*fields[0], *fields[1], *fields[2], *fields[3]};
    }
    case Kind::object: {
      std::set<std::string_view> seen;
      bool twice = false;
      std::optional<Value> given[4];
      value.each_member([&](std::string_view key, const Value& member) {
        twice = twice || !seen.insert(key).second;
        for (int i = 0; i < 4; ++i)
          if (key == names[i]) given[i] = member;
      });
      if (twice) return Problem(std::string(member_twice));
      // A size without a place (the display server told none) has neither x nor y.
      const bool placed = given[0] || given[1];
      for (int i = placed ? 0 : 2; i < 4; ++i) {
        if (!given[i]) return Problem("bounds." + std::string(names[i]) + " is missing");
        fields[i] = given[i]->number();
        if (!fields[i]) return Problem("bounds." + std::string(names[i]) + " must be a number");
      }
      if (!placed) return Bounds{0, 0, *fields[2], *fields[3], false};
      return Bounds{*fields[0], *fields[1], *fields[2], *fields[3]};
    }
    default:
      return Problem("bounds must be an object or null");
  }
}

// Whether a reader has told its listeners yet: a file handed from the quick reading to the exact
// one is told once.
struct Telling {
  const Looked& looked;
  const BeforeSetAside& before_set_aside;
  bool looked_told = false;
  bool before_told = false;
};

// The file's members: first what decides whether the file is valid and what the window needs,
// told at once; then the large members' texts, the set-aside values last (the window draws
// without them). Nothing where only the exact reading can tell.
template <class Value>
std::optional<std::expected<WindowFile, std::string>> read_members(const Value& root, Telling& telling) {
  if (root.kind() != Kind::object) return Problem("window.json must hold one object");
  WindowFile file;
  std::set<std::string_view> seen;
  std::vector<std::pair<std::string_view, Value>> large;
  std::optional<std::string> problem;
  bool undecided = false;
  root.each_member([&](std::string_view key, const Value& value) {
    if (problem || undecided) return;
    if (!seen.insert(key).second) {
      problem = std::string(member_twice);
    } else if (key == "bounds") {
      if (auto bounds = bounds_in(value))
        file.bounds = *bounds;
      else
        problem = bounds.error();
    } else if (auto checked = check_member(file.shell, key, value); !checked) {
      problem = std::get<std::string>(checked.error());
    } else if (is_large(key)) {
      large.emplace_back(key, value);
    } else if (auto kept = keep_member(file.shell, key, value); !kept) {
      undecided = true;
    }
  });
  if (problem) return Problem(std::move(*problem));
  if (undecided) return std::nullopt;
  if (telling.looked && !std::exchange(telling.looked_told, true)) telling.looked(file.shell.look, file.bounds);
  std::ranges::stable_partition(large, [](const auto& member) { return member.first != "setAside"; });
  const auto tell_before = [&] {
    if (telling.before_set_aside && !std::exchange(telling.before_told, true)) telling.before_set_aside(file.shell);
  };
  for (const auto& [key, value] : large) {
    if (key == "setAside") tell_before();
    if (!keep_member(file.shell, key, value)) return std::nullopt;
  }
  tell_before();
  return file;
}

// nlohmann's reading of the text: what it cannot read is the file's problem; a key given twice is
// refused at the top and inside bounds (the parser itself keeps the last).
std::expected<WindowFile, std::string> read_exactly(std::string_view text, Telling& telling) {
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
  // nlohmann's values always have their kept form.
  return *read_members(HeldValue(*read), telling);
}

// simdjson's reading of the text; nothing when only nlohmann's can tell.
std::optional<std::expected<WindowFile, std::string>> read_quickly(std::string_view text, std::size_t readable_after,
                                                                   Telling& telling) {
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
  return read_members(ParsedValue(root), telling);
}

}  // namespace

std::expected<WindowFile, std::string> read_window_file_exactly(std::string_view text) {
  const Looked none;
  const BeforeSetAside nothing;
  Telling telling{none, nothing};
  return read_exactly(text, telling);
}

std::expected<std::optional<Bounds>, std::string> read_bounds(const json& value) { return bounds_in(HeldValue(value)); }

std::size_t read_ahead_bytes() { return simdjson::SIMDJSON_PADDING; }

std::expected<WindowFile, std::string> read_window_file(std::string_view text, const Looked& looked,
                                                        std::size_t readable_after,
                                                        const BeforeSetAside& before_set_aside) {
  if (text.size() > json_bounds::standard.bytes)
    return Problem("longer than " + std::to_string(json_bounds::standard.bytes) + " bytes");
  // The exact reader refuses a NUL byte anywhere; so does this one, before anything else.
  if (auto nul = text.find('\0'); nul != std::string_view::npos)
    return Problem("a NUL byte at offset " + std::to_string(nul));
  Telling telling{looked, before_set_aside};
  if (auto quick = read_quickly(text, readable_after, telling)) return std::move(*quick);
  return read_exactly(text, telling);
}

std::expected<ShellState, std::string> read_shell_state(const json& value) {
  if (!value.is_object()) return Problem("the window state must be an object");
  ShellState state;
  for (const auto& [key, member] : value.items()) {
    if (auto checked = check_member(state, key, HeldValue(member)); !checked)
      return Problem(std::get<std::string>(checked.error()));
    (void)keep_member(state, key, HeldValue(member));  // nlohmann's values always have their kept form
  }
  return state;
}

}  // namespace window_state
