/*
 * Writes JSON text straight from a parsed simdjson document, and lays out compact text over
 * several lines without parsing it. The compact writer calls itself for nested values, appending
 * to one shared string, and gives up as a whole when it meets a number whose form it cannot tell.
 * Object keys come out sorted and unique, by a quick path when they already are and through a
 * sorted list otherwise. The layout pass relies on its input being well formed and compact, since
 * it looks at single characters and tracks only the indentation.
 */
#include "window_state/json_form.hpp"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <charconv>
#include <cmath>

namespace window_state::json_form {

namespace {

// Bytes a JSON string keeps as they are.
constexpr bool plain(unsigned char c) { return c >= 0x20 && c != '"' && c != '\\'; }

void indent_into(std::string& out, std::size_t spaces) { out.append(spaces, ' '); }

// Declared early because objects and their values write each other recursively.
bool kept_into(std::string& out, dom::element value);

// True when the keys already come in byte order, each once: the object is written as it stands.
bool in_order(dom::object object) {
  std::string_view last;
  bool first = true;
  for (auto field : object) {
    // The strict comparison also rejects a repeated key: for a, b, b the last step asks whether b
    // < b. Views compare bytes as unsigned, so keys beyond ASCII sort after ASCII ones.
    if (!first && !(last < field.key)) return false;
    last = field.key;
    first = false;
  }
  return true;
}

// On false, `out` holds a half-written object; the caller must drop it.
bool members_into(std::string& out, dom::object object) {
  out.push_back('{');
  bool first = true;
  auto member = [&](std::string_view key, dom::element value) {
    if (!first) out.push_back(',');
    first = false;
    quote_into(out, key);
    out.push_back(':');
    return kept_into(out, value);
  };
  // The quick path saves building and sorting a list of members at each object.
  if (in_order(object)) {
    for (auto field : object)
      if (!member(field.key, field.value)) return false;
  } else {
    for (const auto& [key, value] : members_by_key(object))
      if (!member(key, value)) return false;
  }
  out.push_back('}');
  return true;
}

bool kept_into(std::string& out, dom::element value) {
  switch (value.type()) {
    case dom::element_type::ARRAY: {
      out.push_back('[');
      bool first = true;
      for (dom::element item : array_of(value)) {
        if (!first) out.push_back(',');
        first = false;
        if (!kept_into(out, item)) return false;
      }
      out.push_back(']');
      return true;
    }
    case dom::element_type::OBJECT:
      return members_into(out, object_of(value));
    case dom::element_type::STRING:
      quote_into(out, value.get_string().value_unsafe());
      return true;
    case dom::element_type::INT64:
    case dom::element_type::UINT64: {
      // The longest integers, the lowest signed and the highest unsigned 64-bit values, take 20
      // characters, so to_chars cannot run out of room.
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
      // Left to nlohmann so that the digits and the form match its own: 1.0 stays "1.0" and does
      // not become "1".
      out += nlohmann::json(number).dump();
      return true;
    }
    case dom::element_type::BOOL:
      out += value.get_bool().value_unsafe() ? "true" : "false";
      return true;
    case dom::element_type::NULL_VALUE:
      out += "null";
      return true;
  }
  // Reached for an element type without a case above, which is refused like the minus zero.
  return false;
}

}  // namespace

// The stable sort keeps equal keys in their order of appearance, so the last of each run is the
// one given last. From b:1, a:2, b:3 the sort gives a:2, b:1, b:3, and the pass below keeps a:2,
// b:3. The keys are views into the document, which must outlive the result.
std::vector<std::pair<std::string_view, dom::element>> members_by_key(dom::object object) {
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

// Copies unescaped stretches in one go: `from` is the start of the stretch not yet written. For
// a"b the quote at index 1 flushes a, writes its escape and sets `from` to 2; the b is written
// after the loop.
void quote_into(std::string& out, std::string_view text) {
  out.push_back('"');
  std::size_t from = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const auto c = static_cast<unsigned char>(text[i]);
    if (plain(c)) continue;
    out.append(text.data() + from, i - from);
    from = i + 1;
    switch (c) {
      case '"':
        out += "\\\"";
        break;
      case '\\':
        out += "\\\\";
        break;
      case '\b':
        out += "\\b";
        break;
      case '\t':
        out += "\\t";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\f':
        out += "\\f";
        break;
      case '\r':
        out += "\\r";
        break;
      default: {
        static constexpr char digits[] = "0123456789abcdef";
        const char escaped[] = {'\\', 'u', '0', '0', digits[c >> 4], digits[c & 15]};
        out.append(escaped, sizeof escaped);
      }
    }
  }
  out.append(text.data() + from, text.size() - from);
  out.push_back('"');
}

// The first bracket is written where `out` stands, so the caller supplies what comes before it on
// the line. With an indent of 2, {"a":[1]} puts "a" at 4 spaces, 1 at 6, the closing ] at 4 and
// the closing } at 2.
void pretty_into(std::string& out, std::string_view compact, std::size_t indent) {
  const char* at = compact.data();
  const char* const end = at + compact.size();
  while (at < end) {
    const char c = *at;
    switch (c) {
      case '"': {
        // A string as it stands, to its closing quote (an escaped quote does not close it).
        const char* close = at + 1;
        while (close < end && *close != '"') close += *close == '\\' && close + 1 < end ? 2 : 1;
        // A string without its closing quote runs to the end of the text, which keeps the pointer
        // in range.
        const char* after = close < end ? close + 1 : end;
        out.append(at, static_cast<std::size_t>(after - at));
        at = after;
        continue;
      }
      case '{':
      case '[':
        // An empty object or list stays on one line as two characters and leaves the indent alone.
        if (at + 1 < end && (at[1] == '}' || at[1] == ']')) {
          out.append(at, 2);
          at += 2;
          continue;
        }
        out.push_back(c);
        out.push_back('\n');
        indent += 2;
        indent_into(out, indent);
        break;
      case '}':
      case ']':
        out.push_back('\n');
        // The indent is unsigned; without the floor at 0 a surplus closing bracket would wrap it
        // to a huge count.
        indent = indent >= 2 ? indent - 2 : 0;
        indent_into(out, indent);
        out.push_back(c);
        break;
      case ',':
        out += ",\n";
        indent_into(out, indent);
        break;
      case ':':
        out += ": ";
        break;
      default: {
        // A number, true, false or null: up to the next structural character.
        const char* stop = at;
        while (stop < end && *stop != ',' && *stop != '}' && *stop != ']' && *stop != ':') ++stop;
        out.append(at, static_cast<std::size_t>(stop - at));
        at = stop;
        // `at` already stands on the next structural character, so the step at the loop's foot is
        // passed over.
        continue;
      }
    }
    ++at;
  }
}

// The partial text of a refused value is discarded here.
std::optional<std::string> kept_text(dom::element value) {
  std::string out;
  if (!kept_into(out, value)) return std::nullopt;
  return out;
}

}  // namespace window_state::json_form
