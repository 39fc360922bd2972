#include "platform/bridge_messages.hpp"

#include <cmath>
#include <memory>

namespace platform {

namespace {

// Owns a value WebKit handed over.
struct Value {
  JSCValue* value;
  explicit Value(JSCValue* v) : value(v) {}
  Value(const Value&) = delete;
  Value& operator=(const Value&) = delete;
  ~Value() {
    if (value) g_object_unref(value);
  }
};

// A text's length in UTF-16 units, read without converting it; none for anything but a text.
std::optional<std::size_t> units_of(JSCValue* text) {
  if (!text || !jsc_value_is_string(text)) return std::nullopt;
  Value length(jsc_value_object_get_property(text, "length"));
  if (!length.value || !jsc_value_is_number(length.value)) return std::nullopt;
  const double units = jsc_value_to_double(length.value);
  if (!(units >= 0)) return std::nullopt;
  return static_cast<std::size_t>(units);
}

// A short member as text: none when it is missing, not a text or longer than `most` units.
std::optional<std::string> short_text(JSCValue* object, const char* name, std::size_t most) {
  Value member(jsc_value_object_get_property(object, name));
  auto units = units_of(member.value);
  if (!units || *units > most) return std::nullopt;
  char* text = jsc_value_to_string(member.value);
  if (!text) return std::nullopt;
  std::string out(text);
  g_free(text);
  return out;
}

}  // namespace

BridgeMessage read_bridge_message(JSCValue* message) {
  BridgeMessage out;
  if (!message || !jsc_value_is_object(message) || jsc_value_is_array(message)) return out;
  out.token = short_text(message, "token", 64);
  out.command = short_text(message, "cmd", 64);
  {
    Value call(jsc_value_object_get_property(message, "call"));
    if (call.value && jsc_value_is_number(call.value)) {
      const double number = jsc_value_to_double(call.value);
      if (number >= 1 && number <= 9007199254740991.0 && std::floor(number) == number) out.call = number;
    }
  }
  auto parts = std::make_shared<Value>(jsc_value_object_get_property(message, "parts"));
  if (!parts->value || !jsc_value_is_array(parts->value)) return out;
  std::size_t count = 0;
  {
    Value length(jsc_value_object_get_property(parts->value, "length"));
    if (!length.value || !jsc_value_is_number(length.value)) return out;
    const double pieces = jsc_value_to_double(length.value);
    if (!(pieces >= 0)) return out;
    // More pieces than the largest arguments fill: too large, whatever they hold.
    constexpr auto most_pieces = 2 * (page::max_arguments_bytes / page::piece_units + 1);
    if (pieces > static_cast<double>(most_pieces)) {
      out.at_least_bytes = page::max_arguments_bytes + 1;
      return out;
    }
    count = static_cast<std::size_t>(pieces);
  }
  // Sizes first: a text's UTF-8 is at least as long as its UTF-16 units are many.
  std::size_t units = 0;
  for (std::size_t i = 0; i < count; ++i) {
    Value piece(jsc_value_object_get_property_at_index(parts->value, static_cast<guint>(i)));
    auto size = units_of(piece.value);
    if (!size || *size > page::piece_units) return out;
    units += *size;
    if (units > page::max_arguments_bytes) break;  // refused on its size; no need to look further
  }
  out.at_least_bytes = units;
  out.next = [parts, count, index = std::size_t{0}](std::string& text) mutable {
    if (index >= count) return false;
    Value piece(jsc_value_object_get_property_at_index(parts->value, static_cast<guint>(index++)));
    if (piece.value && jsc_value_is_string(piece.value)) {
      char* chunk = jsc_value_to_string(piece.value);
      if (chunk) text += chunk;
      g_free(chunk);
    }
    return true;
  };
  return out;
}

void reply_now(JSCValue* message, WebKitScriptMessageReply* reply, const std::string& json_text) {
  JSCValue* value = jsc_value_new_from_json(jsc_value_get_context(message), json_text.c_str());
  webkit_script_message_reply_return_value(reply, value);
  if (value) g_object_unref(value);
}

}  // namespace platform
