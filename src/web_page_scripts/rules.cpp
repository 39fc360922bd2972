/*
 * Decides which messages from frame scripts the shell acts on. Each handler reads the envelope
 * with frame_message, asks heard whether the sender's origin is in the set it was given, and only
 * then runs its callback; the key handler also reads the body through pressed_key. Whatever fails
 * a step is dropped without an error. The pressed_json function writes a key back out under the
 * same eight names.
 */
#include "web_page_scripts/rules.hpp"

#include "json_bounds/json_bounds.hpp"
#include "unicode/text.hpp"

#include <glib.h>

#include <array>

namespace web_page_scripts {

namespace {

// Characters as Unicode scalar values; nothing for text that is not UTF-8 or holds a NUL (no key
// names one, and the page is handed the key as a text).
std::optional<std::size_t> characters(const std::string& text) {
  // g_utf8_strlen needs valid UTF-8 and stops at a NUL, so the check has to come first for the
  // count to cover the whole text.
  if (!unicode::valid_utf8_without_nul(text)) return std::nullopt;
  return g_utf8_strlen(text.data(), static_cast<gssize>(text.size()));
}

}  // namespace

std::optional<PressedKey> pressed_key(std::string_view text) {
  auto read = json_bounds::read(text);
  if (!read) return std::nullopt;
  const json& value = *read;
  // Eight members plus the presence of all eight names means there are no others. The lookups
  // below rely on this, since [] on a const object must not be given a missing name.
  if (!value.is_object() || value.size() != 8) return std::nullopt;
  constexpr std::array<const char*, 8> keys = {"key",     "code",     "location", "repeat",
                                               "ctrlKey", "shiftKey", "altKey",   "metaKey"};
  for (const char* key : keys)
    if (!value.contains(key)) return std::nullopt;
  if (!value["key"].is_string() || !value["code"].is_string()) return std::nullopt;
  const auto& location = value["location"];
  // The range makes the narrowing to eight bits lossless.
  if (!location.is_number_integer() || location.get<std::int64_t>() < 0 || location.get<std::int64_t>() > 255)
    return std::nullopt;
  for (const char* flag : {"repeat", "ctrlKey", "shiftKey", "altKey", "metaKey"})
    if (!value[flag].is_boolean()) return std::nullopt;
  // The values follow the field order of PressedKey; swapping two of the flags would still
  // compile.
  PressedKey out{value["key"].get<std::string>(),
                 value["code"].get<std::string>(),
                 static_cast<std::uint8_t>(location.get<std::int64_t>()),
                 value["repeat"].get<bool>(),
                 value["ctrlKey"].get<bool>(),
                 value["shiftKey"].get<bool>(),
                 value["altKey"].get<bool>(),
                 value["metaKey"].get<bool>()};
  const auto key_length = characters(out.key), code_length = characters(out.code);
  if (!key_length || *key_length < 1 || *key_length > 32 || !code_length || *code_length > 32) return std::nullopt;
  return out;
}

std::string pressed_json(const PressedKey& key) {
  // The ordered type keeps the names in the order they are added, where plain json would sort
  // them.
  nlohmann::ordered_json out;
  out["key"] = key.key;
  out["code"] = key.code;
  out["location"] = key.location;
  out["repeat"] = key.repeat;
  out["ctrlKey"] = key.ctrl_key;
  out["shiftKey"] = key.shift_key;
  out["altKey"] = key.alt_key;
  out["metaKey"] = key.meta_key;
  return out.dump();
}

std::optional<FrameMessage> frame_message(const json& message) {
  if (!message.is_object()) return std::nullopt;
  auto origin = message.find("origin"), top = message.find("top"), body = message.find("body");
  if (origin == message.end() || !origin->is_string() || top == message.end() || !top->is_boolean() ||
      body == message.end())
    return std::nullopt;
  return FrameMessage{origin->get<std::string>(), top->get<bool>(), *body};
}

// Origins are compared as whole texts, so a different port or scheme is a different origin.
bool heard(const FrameMessage& message, const std::set<std::string>& allowed) {
  return !message.top && !allowed.empty() && allowed.contains(message.origin);
}

void on_full_speed(const json& message, const std::set<std::string>& allowed, const Actions& actions) {
  auto read = frame_message(message);
  // Calling an empty std::function throws, so an action that was not set is skipped.
  if (read && heard(*read, allowed) && actions.run_at_full_speed) actions.run_at_full_speed();
}

void on_pass_key(const json& message, const std::set<std::string>& allowed, const Actions& actions) {
  auto read = frame_message(message);
  if (!read || !heard(*read, allowed) || !read->body.is_string()) return;
  // The body is JSON text inside a JSON string, so it is parsed a second time here.
  auto key = pressed_key(read->body.get_ref<const std::string&>());
  if (key && actions.pass_key) actions.pass_key(*key);
}

}  // namespace web_page_scripts
