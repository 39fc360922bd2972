#include "rpc/protocol.hpp"

#include "json_bounds/json_bounds.hpp"

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>

namespace rpc {

namespace {

// Printable ASCII without a quote or a backslash: written between quotes it is already its own
// JSON text, byte for byte what the serializer would write.
bool plain_text(std::string_view text) {
  for (const char c : text)
    if (c < 0x20 || c > 0x7E || c == '"' || c == '\\') return false;
  return true;
}

bool is_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

// Reads an answer line's envelope itself: plain keys, literals, short integers and strings without
// escapes; an object or array is read by the whole reader on its own extent (one level shallower,
// as it sits one level deep). At the first thing it does not take it declines, and the whole
// reader decides the line, so what it takes reads exactly as the whole reader would read it.
class PlainAnswer {
 public:
  explicit PlainAnswer(std::string_view text) : text_(text) {}

  std::optional<Answered> read() {
    if (text_.size() > json_bounds::standard.bytes) return std::nullopt;
    skip_space();
    if (!take('{')) return std::nullopt;
    // Few keys, each once: a repeated key (the whole reader keeps the last) is left to it.
    std::array<std::string_view, 8> seen;
    std::size_t count = 0;
    std::optional<json> result, took;
    for (;;) {
      skip_space();
      auto name = key();
      if (!name || *name == "error" || count == seen.size() ||
          std::find(seen.begin(), seen.begin() + count, *name) != seen.begin() + count)
        return std::nullopt;
      seen[count++] = *name;
      skip_space();
      if (!take(':')) return std::nullopt;
      skip_space();
      json* into = nullptr;
      if (*name == "result") into = &result.emplace();
      else if (*name == "took") into = &took.emplace();
      if (!value(into)) return std::nullopt;
      skip_space();
      if (take(',')) continue;
      if (take('}')) break;
      return std::nullopt;
    }
    skip_space();
    if (at_ != text_.size() || !result) return std::nullopt;
    return Answered{std::move(*result), std::move(took)};
  }

 private:
  // The loops work on a local copy of the cursor: stores through a char pointer could alias the
  // member, which would have it reloaded at every byte.
  void skip_space() {
    std::size_t at = at_;
    while (at < text_.size() && is_space(text_[at])) ++at;
    at_ = at;
  }
  bool take(char c) {
    if (at_ >= text_.size() || text_[at_] != c) return false;
    ++at_;
    return true;
  }
  std::optional<std::string_view> key() {
    if (!take('"')) return std::nullopt;
    const std::size_t start = at_;
    std::size_t at = at_;
    for (; at < text_.size() && text_[at] != '"'; ++at) {
      const auto c = static_cast<unsigned char>(text_[at]);
      if (c < 0x20 || c > 0x7E || c == '\\') return std::nullopt;
    }
    if (at == text_.size()) return std::nullopt;
    at_ = at + 1;
    return text_.substr(start, at - start);
  }
  // The value at the cursor, kept in `into` unless that is null.
  bool value(json* into) {
    if (at_ >= text_.size()) return false;
    switch (text_[at_]) {
      case 'n': return word("null", into, json(nullptr));
      case 't': return word("true", into, json(true));
      case 'f': return word("false", into, json(false));
      case '"': return string(into);
      case '{':
      case '[': return nested(into);
      default: return integer(into);
    }
  }
  bool word(std::string_view name, json* into, json value) {
    if (text_.substr(at_, name.size()) != name) return false;
    at_ += name.size();
    if (into) *into = std::move(value);
    return true;
  }
  // Up to 18 digits always fit; a longer one, a fraction or an exponent is left to the whole reader.
  bool integer(json* into) {
    const bool negative = take('-');
    const std::size_t start = at_;
    std::size_t at = at_;
    std::uint64_t magnitude = 0;
    for (; at < text_.size() && text_[at] >= '0' && text_[at] <= '9' && at - start <= 18; ++at)
      magnitude = magnitude * 10 + static_cast<std::uint64_t>(text_[at] - '0');
    at_ = at;
    const std::size_t digits = at_ - start;
    if (digits == 0 || digits > 18 || (digits > 1 && text_[start] == '0')) return false;
    if (at_ < text_.size() && (text_[at_] == '.' || text_[at_] == 'e' || text_[at_] == 'E')) return false;
    if (into) {
      if (negative) *into = json::number_integer_t(-static_cast<json::number_integer_t>(magnitude));
      else *into = json::number_unsigned_t(magnitude);
    }
    return true;
  }
  bool string(json* into) {
    const std::size_t start = at_ + 1;
    std::size_t at = start;
    bool ascii = true;
    for (; at < text_.size() && text_[at] != '"'; ++at) {
      const auto c = static_cast<unsigned char>(text_[at]);
      if (c == '\\') return nested(into);
      if (c < 0x20) return false;
      if (c >= 0x80) ascii = false;
    }
    if (at == text_.size()) return false;
    at_ = at + 1;
    const auto content = text_.substr(start, at - start);
    if (!ascii && !valid_utf8(content)) return false;
    if (into) *into = std::string(content);
    return true;
  }
  // An object, an array or a string with escapes: its extent found by brackets and quotes, then
  // read by the whole reader. Whatever the extent, the value read is the one the whole line holds
  // there: a text the whole reader takes as one value ends where that value ends.
  bool nested(json* into) {
    const std::size_t start = at_;
    std::size_t at = at_;
    std::size_t depth = 0;
    while (at < text_.size()) {
      const char c = text_[at++];
      if (c == '"') {
        while (at < text_.size() && text_[at] != '"') at += text_[at] == '\\' ? 2 : 1;
        if (at >= text_.size()) return false;
        ++at;
        if (depth == 0) break;
      } else if (c == '{' || c == '[') {
        ++depth;
      } else if (c == '}' || c == ']') {
        if (depth == 0 || --depth == 0) break;
      }
    }
    if (depth != 0) return false;
    at_ = at;
    static constexpr json_bounds::Limits inside{.depth = json_bounds::standard.depth - 1,
                                                .bytes = json_bounds::standard.bytes};
    auto read = json_bounds::read(text_.substr(start, at_ - start), inside);
    if (!read) return false;
    if (into) *into = std::move(*read);
    return true;
  }

  std::string_view text_;
  std::size_t at_ = 0;
};

}  // namespace

std::string dump(const json& value) { return value.dump(-1, ' ', false, json::error_handler_t::replace); }

std::expected<json, std::string> read_json(std::string_view text) { return json_bounds::read(text); }

std::string request_line(std::string_view method, const std::optional<json>& params, Flags flags) {
  // Written in place, keys in byte order as a map would give them: no copy of the params into a
  // request object, no map to build for each call.
  std::string line = flags.from_window ? R"({"fromWindow":true,"id":1)" : R"({"id":1)";
  line.reserve(64 + method.size());
  line += R"(,"jsonrpc":"2.0","method":)";
  if (plain_text(method)) {
    line += '"';
    line += method;
    line += '"';
  } else {
    line += dump(json(std::string(method)));
  }
  if (params) {
    line += R"(,"params":)";
    line += dump(*params);
  }
  if (flags.timed) line += R"(,"timed":true)";
  line += "}\n";
  return line;
}

std::optional<Answered> read_plain_answer(std::string_view line) { return PlainAnswer(line).read(); }

std::expected<Answered, EngineFailure> parse_answer(std::string_view line) {
  if (auto plain = read_plain_answer(line)) return std::move(*plain);
  auto parsed = read_json(line);
  if (!parsed) return std::unexpected(EngineFailure{"bad engine response: " + parsed.error(), std::nullopt, false});
  const json& answer = *parsed;
  if (answer.is_object()) {
    if (auto error = answer.find("error"); error != answer.end()) {
      EngineFailure failure{"engine error", std::nullopt, false};
      if (error->is_object()) {
        if (auto m = error->find("message"); m != error->end() && m->is_string()) failure.message = m->get<std::string>();
        if (auto data = error->find("data"); data != error->end() && data->is_object()) {
          if (auto r = data->find("reason"); r != data->end() && r->is_string()) failure.reason = r->get<std::string>();
          if (auto s = data->find("spoken"); s != data->end() && s->is_boolean()) failure.spoken = s->get<bool>();
        }
      }
      return std::unexpected(std::move(failure));
    }
    if (auto result = answer.find("result"); result != answer.end()) {
      Answered answered{*result, std::nullopt};
      if (auto took = answer.find("took"); took != answer.end()) answered.took = *took;
      return answered;
    }
  }
  return std::unexpected(EngineFailure{"engine response has no result", std::nullopt, false});
}

std::optional<json> parse_notification(std::string_view line) {
  auto parsed = read_json(line);
  if (!parsed || !parsed->is_object()) return std::nullopt;
  auto params = parsed->find("params");
  if (params == parsed->end()) return std::nullopt;
  return std::move(*params);
}

bool valid_utf8(std::string_view text) {
  const auto* s = reinterpret_cast<const unsigned char*>(text.data());
  std::size_t i = 0, n = text.size();
  while (i < n) {
    // Most lines are ASCII: eight bytes at a time while no byte has its high bit set.
    while (n - i >= 8) {
      std::uint64_t word;
      std::memcpy(&word, s + i, sizeof word);
      if (word & 0x8080808080808080u) break;
      i += 8;
    }
    if (i == n) break;
    unsigned char c = s[i];
    if (c < 0x80) {
      ++i;
      continue;
    }
    std::size_t extra;
    unsigned min;
    unsigned cp;
    if ((c & 0xE0) == 0xC0) { extra = 1; min = 0x80; cp = c & 0x1F; }
    else if ((c & 0xF0) == 0xE0) { extra = 2; min = 0x800; cp = c & 0x0F; }
    else if ((c & 0xF8) == 0xF0) { extra = 3; min = 0x10000; cp = c & 0x07; }
    else return false;
    if (i + extra >= n) return false;
    for (std::size_t k = 1; k <= extra; ++k) {
      if ((s[i + k] & 0xC0) != 0x80) return false;
      cp = (cp << 6) | (s[i + k] & 0x3F);
    }
    if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return false;
    i += extra + 1;
  }
  return true;
}

}  // namespace rpc
