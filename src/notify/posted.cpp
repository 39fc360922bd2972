/*
 * Reads the feed's JSON notifications into Posted values, writes them back, and works out which
 * engine call a click stands for. Reading stops at the first problem and returns its text, so a
 * caller never gets a half-filled record. A click goes through click_of, which prefers the action
 * and falls back to opening the notification's value. The result is only parameters: nothing here
 * sends them or keeps state between calls.
 */
#include "notify/posted.hpp"

#include <array>

namespace notify {

namespace {

// The order is the layout of the array form: parse_posted gives the i-th value the i-th name, so
// moving an entry changes what arrays mean.
constexpr std::array<std::string_view, 7> posted_keys{"id", "module", "key", "title", "body", "open", "action"};

std::expected<PostedAction, std::string> parse_action(const json& value) {
  if (!value.is_object()) return std::unexpected("an action is not an object");
  const json* label = present(value, "label");
  const json* ref = present(value, "ref");
  if (!label || !label->is_string()) return std::unexpected("an action has no label text");
  if (!ref || !ref->is_string()) return std::unexpected("an action has no ref text");
  PostedAction action{label->get<std::string>(), ref->get<std::string>(), std::nullopt};
  if (const json* args = present(value, "args")) action.args = *args;
  return action;
}

}  // namespace

// Unsigned values are tested first because a number above INT64_MAX would wrap if read as signed.
// That branch compares with `high` alone, so `low` must not be above zero nor `high` below it.
// With the 32-bit bounds 3000000000 gives none, and so does 3.0, which JSON holds as a float.
std::optional<std::int64_t> integer_in(const json& value, std::int64_t low, std::int64_t high) {
  if (value.is_number_unsigned()) {
    const auto n = value.get<std::uint64_t>();
    if (n > static_cast<std::uint64_t>(high)) return std::nullopt;
    return static_cast<std::int64_t>(n);
  }
  if (!value.is_number_integer()) return std::nullopt;
  const auto n = value.get<std::int64_t>();
  if (n < low || n > high) return std::nullopt;
  return n;
}

// The pointer leads into `object`, so it is good only while that value lives unchanged.
const json* present(const json& object, std::string_view key) {
  auto it = object.find(key);
  if (it == object.end() || it->is_null()) return nullptr;
  return &*it;
}

std::expected<Posted, std::string> parse_posted(const json& value) {
  json object = json::object();
  if (value.is_array()) {
    if (value.size() != posted_keys.size()) return std::unexpected("a notification array does not hold seven values");
    // Arrays are rewritten as objects so that both forms pass the same checks below. An absent
    // optional value must still hold its place as null, since the count has to be exact.
    for (std::size_t i = 0; i < posted_keys.size(); ++i) object[std::string(posted_keys[i])] = value[i];
  } else if (value.is_object()) {
    object = value;
  } else {
    return std::unexpected("a notification is neither an object nor an array");
  }
  Posted posted;
  const json* id = present(object, "id");
  auto number = id ? integer_in(*id, INT32_MIN, INT32_MAX) : std::nullopt;
  if (!number) return std::unexpected("a notification has no 32-bit id");
  posted.id = static_cast<std::int32_t>(*number);
  // These three must be text, but empty text passes.
  for (auto [key, field] : {std::pair{"module", &posted.module}, {"key", &posted.key}, {"title", &posted.title}}) {
    const json* text = present(object, key);
    if (!text || !text->is_string()) return std::unexpected(std::string("a notification has no text ") + key);
    *field = text->get<std::string>();
  }
  if (const json* body = present(object, "body")) {
    if (!body->is_string()) return std::unexpected("a notification's body is not text");
    posted.body = body->get<std::string>();
  }
  if (const json* open = present(object, "open")) posted.open = *open;
  if (const json* action = present(object, "action")) {
    auto read = parse_action(*action);
    if (!read) return std::unexpected(read.error());
    posted.action = std::move(*read);
  }
  return posted;
}

// An absent optional becomes JSON null, which `present` treats as missing, so a parsed record
// survives the round trip.
json written(const Posted& posted) {
  json action = nullptr;
  if (posted.action)
    action = {
        {"label", posted.action->label}, {"ref", posted.action->ref}, {"args", posted.action->args.value_or(nullptr)}};
  return {{"id", posted.id},
          {"module", posted.module},
          {"key", posted.key},
          {"title", posted.title},
          {"body", posted.body ? json(*posted.body) : json(nullptr)},
          {"open", posted.open.value_or(nullptr)},
          {"action", std::move(action)}};
}

std::optional<Click> run(std::string_view label, std::string_view ref, const std::optional<json>& args) {
  // Splits at the first slash only: "mail/archive/all" gives module "mail" and action
  // "archive/all".
  const auto slash = ref.find('/');
  if (slash == std::string_view::npos) return std::nullopt;
  json params = {{"module", std::string(ref.substr(0, slash))},
                 {"action", std::string(ref.substr(slash + 1))},
                 {"args", args.value_or(nullptr)}};
  return ModuleClick{std::string(label), std::move(params)};
}

Click open(const std::optional<json>& value) {
  if (!value) return NoClick{};
  json args = *value;
  // Only an object can carry the mark; text or a number goes through as it is. `args` is a copy,
  // so the notification keeps its own value.
  if (args.is_object()) args["whereShown"] = true;
  return ShellClick{{{"command", "link.open"}, {"args", std::move(args)}}};
}

// A ref without a slash makes `run` return none, and the button then opens the value just as "tap"
// does.
Click click_of(const Posted& posted, std::string_view action_id) {
  if (action_id == "tap" || !posted.action) return open(posted.open);
  if (auto module = run(posted.action->label, posted.action->ref, posted.action->args)) return *module;
  return open(posted.open);
}

json clicked_params(const Posted& posted) { return {{"module", posted.module}, {"key", posted.key}}; }

std::string with_label(std::string_view word, std::string_view label) {
  constexpr std::string_view mark = "{label}";
  std::string out;
  std::size_t from = 0;
  // The search goes over `word`, never over `out`, so a label that itself contains "{label}" is
  // not expanded again. For "{label} failed" and "Sync", the mark is at 0, `from` becomes 7, and
  // the tail gives "Sync failed".
  for (auto at = word.find(mark); at != std::string_view::npos; at = word.find(mark, from)) {
    out.append(word.substr(from, at - from));
    out.append(label);
    from = at + mark.size();
  }
  out.append(word.substr(from));
  return out;
}

}  // namespace notify
