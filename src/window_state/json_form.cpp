#include "window_state/json_form.hpp"

namespace window_state::json_form {

namespace {

// Bytes a JSON string keeps as they are.
constexpr bool plain(unsigned char c) { return c >= 0x20 && c != '"' && c != '\\'; }

void indent_into(std::string& out, std::size_t spaces) { out.append(spaces, ' '); }

}  // namespace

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
        const char* after = close < end ? close + 1 : end;
        out.append(at, static_cast<std::size_t>(after - at));
        at = after;
        continue;
      }
      case '{':
      case '[':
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
        continue;
      }
    }
    ++at;
  }
}

}  // namespace window_state::json_form
