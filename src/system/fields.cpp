/*
 * Reads single keys out of request arguments and gives back either a typed value or a ready error
 * sentence naming the key. The readers look keys up through one function, so arguments that are no
 * object behave as if every key were missing. They differ in what a missing or null key means: for
 * some it is an empty result, for others an error.
 */
#include "system/fields.hpp"

#include "system/failure.hpp"

namespace system_requests {

// Only the first "{}" is replaced, and a "{}" inside the value stays as it is; a pattern without
// one comes back unchanged.
std::string fill(std::string_view pattern, std::string_view value) {
  std::string out(pattern);
  if (auto at = out.find("{}"); at != std::string::npos) out.replace(at, 2, value);
  return out;
}

}  // namespace system_requests

namespace system_requests::fields {

// The pointer leads into the arguments, so it holds only while they live unchanged.
const json* find(const json& args, std::string_view key) {
  if (!args.is_object()) return nullptr;
  auto it = args.find(key);
  return it == args.end() ? nullptr : &*it;
}

std::optional<std::uint64_t> whole_number(const json& value) {
  // The JSON reader keeps "7" (unsigned) apart from "7.0", "7e0" (floats) and "-7" or "-0" (signed),
  // so the type says how the number was written. Values built in code must be unsigned too.
  if (value.is_number_unsigned()) return value.get<std::uint64_t>();
  return std::nullopt;
}

// Missing and null both give an empty optional; an empty string counts as a text.
Read<std::optional<std::string>> text_field(const json& args, std::string_view key) {
  const json* value = find(args, key);
  if (!value || value->is_null()) return std::optional<std::string>{};
  if (!value->is_string()) return std::unexpected(fill("{} must be text.", key));
  return value->get<std::string>();
}

Read<std::string> required_text(const json& args, std::string_view key) {
  auto text = text_field(args, key);
  if (!text) return std::unexpected(text.error());
  // Refuses a missing or null key, but "" passes.
  if (!*text) return std::unexpected(fill("{} is required.", key));
  return std::move(**text);
}

Read<std::string> id_field(const json& args) { return required_text(args, "id"); }

// Unlike text_field, this keeps missing and null apart, so an edit can tell "leave it" from "clear
// it".
Read<NullableText> nullable_text(const json& args, std::string_view key) {
  const json* value = find(args, key);
  if (!value) return NullableText{};
  if (value->is_null()) return NullableText{NullableText::Kind::clear, {}};
  if (!value->is_string()) return std::unexpected(fill("{} must be text or null.", key));
  return NullableText{NullableText::Kind::set, value->get<std::string>()};
}

Read<std::optional<moments::Moment>> moment_field(const json& args, std::string_view key) {
  const json* value = find(args, key);
  if (!value || value->is_null()) return std::optional<moments::Moment>{};
  if (!value->is_string()) return std::unexpected(fill("{} must be a time or a date.", key));
  auto moment = moments::parse_moment(value->get_ref<const std::string&>());
  // The parser's own message is passed on, without the key name.
  if (!moment) return std::unexpected(moment.error());
  return std::optional<moments::Moment>(*moment);
}

Read<std::chrono::milliseconds> milliseconds_field(const json& args, std::string_view key) {
  const json* value = find(args, key);
  auto n = value ? whole_number(*value) : std::nullopt;
  // milliseconds holds a signed 64-bit count; larger budgets are longer than anyone waits anyway.
  if (!n) return std::unexpected(fill("{} must be a whole number of milliseconds.", key));
  // Capped before the cast, or a large count would turn negative: 10000000000000000000 becomes
  // 9223372036854775807.
  constexpr auto most = static_cast<std::uint64_t>(std::chrono::milliseconds::max().count());
  return std::chrono::milliseconds(static_cast<std::int64_t>(std::min(*n, most)));
}

Read<std::vector<std::string>> text_list(const json& args, std::string_view key) {
  const json* value = find(args, key);
  const auto problem = fill("{} must be a list of text.", key);
  // A missing or null key is an error here, while an empty list is accepted.
  if (!value || !value->is_array()) return std::unexpected(problem);
  std::vector<std::string> texts;
  texts.reserve(value->size());
  for (const auto& item : *value) {
    // One item of another type refuses the whole list; no partial list is returned.
    if (!item.is_string()) return std::unexpected(problem);
    texts.push_back(item.get<std::string>());
  }
  return texts;
}

}  // namespace system_requests::fields
