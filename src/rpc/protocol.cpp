#include "rpc/protocol.hpp"

#include "json_bounds/json_bounds.hpp"
#include "unicode/text.hpp"

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>

namespace rpc {

namespace {

// Printable ASCII without a quote or a backslash: written between quotes it is already its own
// JSON text, byte for byte what the serializer would write. A key of such bytes is its own name.
constexpr std::array<bool, 256> plain_bytes = [] {
  std::array<bool, 256> plain{};
  for (int c = 0x20; c <= 0x7E; ++c) plain[static_cast<std::size_t>(c)] = c != '"' && c != '\\';
  return plain;
}();

bool plain_text(std::string_view text) {
  for (const char c : text)
    if (!plain_bytes[static_cast<unsigned char>(c)]) return false;
  return true;
}

bool is_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

constexpr std::uint64_t every_byte(std::uint8_t b) { return 0x0101010101010101u * b; }
constexpr std::uint64_t high_bits = every_byte(0x80);

// Whether any of the eight bytes is below `n` (at most 0x80); a byte with its high bit set never is.
constexpr bool any_below(std::uint64_t word, std::uint8_t n) {
  return ((word - every_byte(n)) & ~word & high_bits) != 0;
}

// Whether any of the eight bytes ends a text, starts an escape or is a control byte.
constexpr bool stops_text(std::uint64_t word) {
  return any_below(word ^ every_byte('"'), 1) || any_below(word ^ every_byte('\\'), 1) || any_below(word, 0x20);
}

template <std::size_t N>
bool is(std::string_view text, const char (&word)[N]) {
  return text.size() == N - 1 && std::memcmp(text.data(), word, N - 1) == 0;
}

// Reads an answer line itself: objects with plain keys, each read once, arrays, literals, short
// integers and texts, within the whole reader's bound on nesting. At the first thing it does not
// take (a fraction, a long number, a key with escapes or read twice, anything the whole reader
// refuses) it declines, and the whole reader decides the line, so what it takes reads exactly as
// the whole reader would read it. Every byte it takes is checked as the whole reader checks it, so
// a line it takes is UTF-8 throughout.
class PlainAnswer {
 public:
  explicit PlainAnswer(std::string_view text) : at_(text.data()), end_(text.data() + text.size()) {}
  // Over a line it may take over: a long text value becomes the line's own buffer.
  // Its texts are not checked for UTF-8 again: the caller has checked the whole line.
  explicit PlainAnswer(std::string& owned) : PlainAnswer(std::string_view(owned)) { owned_ = &owned; }

  // One named outcome, so that it is built in place of the caller's.
  std::optional<Answered> read() {
    std::optional<Answered> answered;
    if (static_cast<std::size_t>(end_ - at_) > json_bounds::standard.bytes) return answered;
    Answered& into = answered.emplace();
    if (!envelope(into)) {
      answered.reset();
      return answered;
    }
    if (taken_.into) {
      // The text moved (decoded, when it has escapes) to the front of the buffer in place, which
      // then becomes the value. Nothing of the line was changed before the whole envelope read.
      std::string& line = *owned_;
      if (taken_.escaped) {
        const char* const from = line.data() + taken_.at;
        line.resize(static_cast<std::size_t>(unescape(from, from + taken_.size, line.data()) - line.data()));
      } else {
        line.erase(taken_.at + taken_.size);
        line.erase(0, taken_.at);
      }
      *taken_.into = std::move(line);
    }
    return answered;
  }

 private:
  bool envelope(Answered& answered) {
    skip_space();
    if (!take('{')) return false;
    // The opening a compact writer gives a JSON-RPC answer, taken in one comparison: what reading
    // its two members one by one would take, and they are not kept.
    take_text(R"("id":1,"jsonrpc":"2.0",)");
    bool result = false;
    for (;;) {
      skip_space();
      std::string_view name;
      if (!key(name)) return false;
      // A repeated "result" or "took" (the whole reader keeps the last) is left to it; any other
      // key may repeat, as its value is not kept.
      json* into = nullptr;
      if (is(name, "result")) {
        if (result) return false;
        result = true;
        into = &answered.result;
      } else if (is(name, "took")) {
        if (answered.took) return false;
        into = &answered.took.emplace();
      } else if (is(name, "error")) {
        return false;
      }
      skip_space();
      if (!take(':')) return false;
      skip_space();
      if (!value(into)) return false;
      skip_space();
      if (take(',')) continue;
      if (take('}')) break;
      return false;
    }
    skip_space();
    return at_ == end_ && result;
  }
  void skip_space() {
    const char* at = at_;
    while (at < end_ && is_space(*at)) ++at;
    at_ = at;
  }
  bool take(char c) {
    if (at_ == end_ || *at_ != c) return false;
    ++at_;
    return true;
  }
  template <std::size_t N>
  void take_text(const char (&text)[N]) {
    if (static_cast<std::size_t>(end_ - at_) >= N - 1 && std::memcmp(at_, text, N - 1) == 0) at_ += N - 1;
  }
  bool key(std::string_view& name) {
    if (!take('"')) return false;
    const char* at = at_;
    while (at < end_ && plain_bytes[static_cast<unsigned char>(*at)]) ++at;
    if (at == end_ || *at != '"') return false;
    name = std::string_view(at_, static_cast<std::size_t>(at - at_));
    at_ = at + 1;
    return true;
  }
  // The value at the cursor, kept in `into` unless that is null.
  // A value that is a member of an object stays where it is built (`steady`); an array's element
  // does not.
  bool value(json* into, bool steady = true) {
    if (at_ == end_) return false;
    switch (*at_) {
      case 'n':
        return word("null", into, nullptr);
      case 't':
        return word("true", into, true);
      case 'f':
        return word("false", into, false);
      case '"':
        return string(into, steady);
      case '{':
        return object(into);
      case '[':
        return array(into);
      default:
        return integer(into);
    }
  }
  // One level deeper; false past the whole reader's bound, which then gives its own failure.
  bool deeper() { return ++depth_ <= json_bounds::standard.depth; }
  bool object(json* into) {
    if (!deeper()) return false;
    ++at_;
    if (into) *into = json::object();
    skip_space();
    if (!take('}')) {
      for (;;) {
        skip_space();
        std::string_view name;
        if (!key(name)) return false;
        skip_space();
        if (!take(':')) return false;
        skip_space();
        json* member = nullptr;
        if (into) {
          // A key read twice is left to the whole reader, which keeps the last value.
          auto [at, fresh] = into->get_ref<json::object_t&>().try_emplace(std::string(name));
          if (!fresh) return false;
          member = &at->second;
        }
        if (!value(member)) return false;
        skip_space();
        if (take(',')) continue;
        if (take('}')) break;
        return false;
      }
    }
    --depth_;
    return true;
  }
  bool array(json* into) {
    if (!deeper()) return false;
    ++at_;
    if (into) *into = json::array();
    skip_space();
    if (!take(']')) {
      for (;;) {
        skip_space();
        json* element = nullptr;
        if (into) {
          into->get_ref<json::array_t&>().emplace_back();
          element = &into->back();
        }
        // An element moves when its array grows: a text in one is never taken over in place.
        if (!value(element, false)) return false;
        skip_space();
        if (take(',')) continue;
        if (take(']')) break;
        return false;
      }
    }
    --depth_;
    return true;
  }
  template <std::size_t N, typename Value>
  bool word(const char (&name)[N], json* into, Value value) {
    if (static_cast<std::size_t>(end_ - at_) < N - 1 || std::memcmp(at_, name, N - 1) != 0) return false;
    at_ += N - 1;
    if (into) *into = value;
    return true;
  }
  // Up to 18 digits always fit; a longer one, a fraction or an exponent is left to the whole reader.
  bool integer(json* into) {
    const bool negative = take('-');
    const char* const start = at_;
    const char* at = at_;
    std::uint64_t magnitude = 0;
    for (; at < end_ && *at >= '0' && *at <= '9' && at - start <= 18; ++at)
      magnitude = magnitude * 10 + static_cast<std::uint64_t>(*at - '0');
    at_ = at;
    const auto digits = at - start;
    if (digits == 0 || digits > 18 || (digits > 1 && *start == '0')) return false;
    if (at < end_ && (*at == '.' || *at == 'e' || *at == 'E')) return false;
    if (into) {
      if (negative)
        *into = json::number_integer_t(-static_cast<json::number_integer_t>(magnitude));
      else
        *into = json::number_unsigned_t(magnitude);
    }
    return true;
  }
  bool string(json* into, bool steady) {
    const char* const start = at_ + 1;
    const char* at = start;
    std::uint64_t seen = 0;
    bool escaped = false;
    for (;;) {
      // Eight bytes at a time up to the word that holds the closing quote, an escape or a control
      // byte: a long text is read at the speed of the other passes over its line.
      for (std::uint64_t word; end_ - at >= 8; at += 8) {
        std::memcpy(&word, at, sizeof word);
        if (stops_text(word)) break;
        seen |= word;
      }
      if (at == end_) return false;
      const auto c = static_cast<unsigned char>(*at);
      if (c == '"') break;
      if (c == '\\') {
        const std::size_t length = escape_length(at);
        if (length == 0) return false;
        escaped = true;
        at += length;
        continue;
      }
      if (c < 0x20) return false;
      seen |= c;
      ++at;
    }
    at_ = at + 1;
    const std::string_view content(start, static_cast<std::size_t>(at - start));
    if ((seen & high_bits) != 0 && !owned_ && !unicode::valid_utf8(content)) return false;
    if (!into) return true;
    if (owned_ && steady && !taken_.into && content.size() >= take_over_from) {
      taken_ = {into, static_cast<std::size_t>(start - owned_->data()), content.size(), escaped};
      return true;
    }
    if (!escaped) {
      *into = std::string(content);
      return true;
    }
    std::string text;
    text.resize_and_overwrite(content.size(), [&](char* out, std::size_t) {
      return static_cast<std::size_t>(unescape(content.data(), content.data() + content.size(), out) - out);
    });
    *into = std::move(text);
    return true;
  }
  // The length of the escape at `at` (a backslash), as the whole reader takes it: a surrogate pair
  // is one; 0 for one it refuses (an unknown letter, too few hex digits, a surrogate alone).
  std::size_t escape_length(const char* at) const {
    const auto left = end_ - at;
    if (left < 2) return 0;
    switch (at[1]) {
      case '"':
      case '\\':
      case '/':
      case 'b':
      case 'f':
      case 'n':
      case 'r':
      case 't':
        return 2;
      case 'u':
        break;
      default:
        return 0;
    }
    const int first = left >= 6 ? hex4(at + 2) : -1;
    if (first < 0 || (first >= 0xDC00 && first <= 0xDFFF)) return 0;
    if (first < 0xD800 || first > 0xDBFF) return 6;
    if (left < 12 || at[6] != '\\' || at[7] != 'u') return 0;
    const int second = hex4(at + 8);
    return second >= 0xDC00 && second <= 0xDFFF ? 12 : 0;
  }
  // Four hex digits, or -1.
  static int hex4(const char* at) {
    int value = 0;
    for (int i = 0; i < 4; ++i) {
      const char c = at[i];
      int digit;
      if (c >= '0' && c <= '9')
        digit = c - '0';
      else if (c >= 'a' && c <= 'f')
        digit = c - 'a' + 10;
      else if (c >= 'A' && c <= 'F')
        digit = c - 'A' + 10;
      else
        return -1;
      value = value * 16 + digit;
    }
    return value;
  }
  // Writes the text that the escaped JSON text [from, to) stands for at `out` and gives the end of
  // what it wrote. Every escape is at least as long as what it stands for, so `out` may be `from`
  // or any place before it: a text is decoded within its own line. The escapes were checked when
  // the text was read.
  static char* unescape(const char* from, const char* to, char* out) {
    while (from < to) {
      const auto* slash = static_cast<const char*>(std::memchr(from, '\\', static_cast<std::size_t>(to - from)));
      const char* run_end = slash ? slash : to;
      std::memmove(out, from, static_cast<std::size_t>(run_end - from));
      out += run_end - from;
      if (!slash) break;
      const char letter = slash[1];
      from = slash + 2;
      switch (letter) {
        case 'b':
          *out++ = '\b';
          break;
        case 'f':
          *out++ = '\f';
          break;
        case 'n':
          *out++ = '\n';
          break;
        case 'r':
          *out++ = '\r';
          break;
        case 't':
          *out++ = '\t';
          break;
        case 'u': {
          auto code = static_cast<std::uint32_t>(hex4(from));
          from += 4;
          if (code >= 0xD800 && code <= 0xDBFF) {
            code = 0x10000 + ((code - 0xD800) << 10) + (static_cast<std::uint32_t>(hex4(from + 2)) - 0xDC00);
            from += 6;
          }
          out = put_utf8(out, code);
          break;
        }
        default:
          *out++ = letter;  // '"', '\\' or '/'
      }
    }
    return out;
  }
  static char* put_utf8(char* out, std::uint32_t code) {
    if (code < 0x80) {
      *out++ = static_cast<char>(code);
    } else if (code < 0x800) {
      *out++ = static_cast<char>(0xC0 | (code >> 6));
      *out++ = static_cast<char>(0x80 | (code & 0x3F));
    } else if (code < 0x10000) {
      *out++ = static_cast<char>(0xE0 | (code >> 12));
      *out++ = static_cast<char>(0x80 | ((code >> 6) & 0x3F));
      *out++ = static_cast<char>(0x80 | (code & 0x3F));
    } else {
      *out++ = static_cast<char>(0xF0 | (code >> 18));
      *out++ = static_cast<char>(0x80 | ((code >> 12) & 0x3F));
      *out++ = static_cast<char>(0x80 | ((code >> 6) & 0x3F));
      *out++ = static_cast<char>(0x80 | (code & 0x3F));
    }
    return out;
  }
  // Texts shorter than this are copied: moving the buffer pays off for long ones only.
  static constexpr std::size_t take_over_from = std::size_t{64} * 1024;
  const char* at_;
  const char* end_;
  std::string* owned_ = nullptr;
  std::size_t depth_ = 1;  // the envelope's own level
  struct Taken {
    json* into = nullptr;
    std::size_t at = 0, size = 0;
    bool escaped = false;
  } taken_;
};

}  // namespace

std::string dump(const json& value) { return value.dump(-1, ' ', false, json::error_handler_t::replace); }

std::expected<json, std::string> read_json(std::string_view text) { return json_bounds::read(text); }

void append_request_line(std::string& line, std::string_view method, const std::optional<json>& params, Flags flags) {
  if (!params) return append_written_request_line(line, method, std::nullopt, flags);
  append_written_request_line(line, method, dump(*params), flags);
}

void append_written_request_line(std::string& line, std::string_view method,
                                 std::optional<std::string_view> params_text, Flags flags) {
  // Written in place, keys in byte order as a map would give them: no copy of the params into a
  // request object, no map to build for each call. The pieces are measured, then copied in one go.
  using namespace std::string_view_literals;
  const std::string_view head = flags.from_window ? R"({"fromWindow":true,"id":1,"jsonrpc":"2.0","method":)"sv
                                                  : R"({"id":1,"jsonrpc":"2.0","method":)"sv;
  constexpr std::string_view params_key = R"(,"params":)", timed = R"(,"timed":true)", end = "}\n";
  const bool plain = plain_text(method);
  const std::string quoted = plain ? std::string() : dump(json(std::string(method)));
  const std::size_t size = head.size() + (plain ? method.size() + 2 : quoted.size()) +
                           (params_text ? params_key.size() + params_text->size() : 0) +
                           (flags.timed ? timed.size() : 0) + end.size();
  // The size handed to the writer is not used: libstdc++ 12 passes the grown capacity there.
  const std::size_t before = line.size();
  line.resize_and_overwrite(before + size, [&](char* start, std::size_t) {
    char* at = start + before;
    const auto put = [&at](std::string_view piece) {
      std::memcpy(at, piece.data(), piece.size());
      at += piece.size();
    };
    put(head);
    if (plain) {
      *at++ = '"';
      put(method);
      *at++ = '"';
    } else {
      put(quoted);
    }
    if (params_text) {
      put(params_key);
      put(*params_text);
    }
    if (flags.timed) put(timed);
    put(end);
    return before + size;
  });
}

std::string request_line(std::string_view method, const std::optional<json>& params, Flags flags) {
  std::string line;
  line.reserve(64 + method.size());
  append_request_line(line, method, params, flags);
  return line;
}

std::optional<Answered> read_plain_answer(std::string_view line) { return PlainAnswer(line).read(); }

namespace {

// An answer line by the whole reader.
std::expected<Answered, EngineFailure> read_whole_answer(std::string_view line) {
  auto parsed = read_json(line);
  if (!parsed) return std::unexpected(EngineFailure{std::string(bad_response) + parsed.error(), std::nullopt, false});
  const json& answer = *parsed;
  if (answer.is_object()) {
    if (auto error = answer.find("error"); error != answer.end()) {
      EngineFailure failure{"engine error", std::nullopt, false};
      if (error->is_object()) {
        // An empty message would reach the person as a blank failure: keep the plain one then.
        if (auto m = error->find("message");
            m != error->end() && m->is_string() && !m->get_ref<const std::string&>().empty())
          failure.message = m->get<std::string>();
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

}  // namespace

std::expected<Answered, EngineFailure> parse_answer_taking(std::string line) {
  if (auto plain = PlainAnswer(line).read()) return std::move(*plain);
  return read_whole_answer(line);
}

std::expected<Answered, EngineFailure> parse_answer(std::string_view line) {
  if (auto plain = read_plain_answer(line)) return std::move(*plain);
  return read_whole_answer(line);
}

std::optional<json> parse_notification(std::string_view line) {
  auto parsed = read_json(line);
  if (!parsed || !parsed->is_object()) return std::nullopt;
  auto params = parsed->find("params");
  if (params == parsed->end()) return std::nullopt;
  return std::move(*params);
}

}  // namespace rpc
