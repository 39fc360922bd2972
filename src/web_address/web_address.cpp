/*
 * Reads the text of an absolute URL into an Address and writes it back in one normal form. The
 * text is cleaned by prepared, then parse walks it byte by byte through a state machine, stepping
 * its index back when the next state has to read a byte again. A finished host goes to parse_host,
 * which treats it as IPv6, as opaque text, or as a domain that may turn out to be IPv4. Parts are
 * percent-encoded as they enter the Address, so href and origin only join what is stored. A
 * failure at any step gives an empty optional, not a half-filled Address.
 */
#include "web_address/web_address.hpp"

#include <unicode/uidna.h>

#include <algorithm>
#include <array>
#include <memory>

namespace web_address {

namespace {

// Lies outside 0 to 255, so input bytes must be widened through unsigned char first: as a signed
// char, the byte 0xFF would equal it and cut the text short.
constexpr int eof = -1;

bool is_alpha(int c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool is_digit(int c) { return c >= '0' && c <= '9'; }
bool is_hex(int c) { return is_digit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }
// Holds only for a character that is_hex accepts. Setting bit 0x20 folds the case: 'F' becomes
// 'f', and 'f' - 'a' + 10 is 15.
int hex_value(int c) { return is_digit(c) ? c - '0' : (c | 0x20) - 'a' + 10; }
// Changes ASCII letters only, so the bytes of multi-byte UTF-8 characters pass through whole and
// no locale plays a part.
char lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c | 0x20) : c; }

// An empty result has two uses: is_special has to name "file" separately because it has no port
// here, and origin takes the lack of a port as the sign of an opaque origin.
std::optional<std::uint16_t> default_port(std::string_view scheme) {
  if (scheme == "http" || scheme == "ws") return 80;
  if (scheme == "https" || scheme == "wss") return 443;
  if (scheme == "ftp") return 21;
  return std::nullopt;
}

bool is_special(std::string_view scheme) { return scheme == "file" || default_port(scheme).has_value(); }

// Percent-encode sets, each a superset of the one before it (the query sets aside).
enum class Set { c0, fragment, query, special_query, path, userinfo };

// Bytes outside 0x20 to 0x7e are encoded in every set, so a UTF-8 character becomes one escape per
// byte. '%' is in no set: escapes already in the text stay as they are and are not encoded twice.
bool in_set(unsigned char c, Set set) {
  if (c < 0x20 || c > 0x7e) return true;
  switch (set) {
    case Set::c0:
      return false;
    case Set::fragment:
      return c == ' ' || c == '"' || c == '<' || c == '>' || c == '`';
    case Set::query:
      return c == ' ' || c == '"' || c == '#' || c == '<' || c == '>';
    case Set::special_query:
      return in_set(c, Set::query) || c == '\'';
    case Set::path:
      return in_set(c, Set::query) || c == '?' || c == '^' || c == '`' || c == '{' || c == '}';
    case Set::userinfo:
      return in_set(c, Set::path) || c == '/' || c == ':' || c == ';' || c == '=' || c == '@' ||
             (c >= '[' && c <= '^') || c == '|';
  }
  return true;
}

// The byte goes through unsigned char so that the shift gives a digit index from 0 to 15. The two
// bytes C3 A9 come out as "%C3%A9".
void encode_into(std::string& out, char byte, Set set) {
  const auto c = static_cast<unsigned char>(byte);
  if (!in_set(c, set)) {
    out += byte;
    return;
  }
  constexpr std::string_view digits = "0123456789ABCDEF";
  out += '%';
  out += digits[c >> 4];
  out += digits[c & 15];
}

// One pass only, and its output is not decoded again: "%2541" gives "%41", not "A".
std::string percent_decode(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    // An escape needs two more bytes within the text. A cut "%4" or a malformed "%zz" is copied as
    // it stands instead of failing.
    if (text[i] == '%' && i + 2 < text.size() && is_hex(text[i + 1]) && is_hex(text[i + 2])) {
      out += static_cast<char>(hex_value(text[i + 1]) * 16 + hex_value(text[i + 2]));
      i += 2;
    } else {
      out += text[i];
    }
  }
  return out;
}

// '%' is missing here on purpose of the opaque hosts, which keep their escapes; forbidden_domain
// adds it for names that have already been decoded.
bool forbidden_host(unsigned char c) {
  switch (c) {
    case 0x00:
    case '\t':
    case '\n':
    case '\r':
    case ' ':
    case '#':
    case '/':
    case ':':
    case '<':
    case '>':
    case '?':
    case '@':
    case '[':
    case '\\':
    case ']':
    case '^':
    case '|':
      return true;
    default:
      return false;
  }
}

bool forbidden_domain(unsigned char c) { return forbidden_host(c) || c < 0x20 || c == '%' || c == 0x7f; }

// --- IPv4 ---

// A number as the IPv4 rules read it (decimal, 0x hexadecimal, 0 octal); held at 2^32 + 1 so
// that larger values fail later checks without overflowing.
std::optional<std::uint64_t> ipv4_number(std::string_view text) {
  // An empty part fails, which refuses "1..2". A bare "0x" is not empty at this point and reads as
  // 0, while "010" reads as 8 and "08" fails as octal.
  if (text.empty()) return std::nullopt;
  int radix = 10;
  if (text.size() >= 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) {
    text.remove_prefix(2);
    radix = 16;
  } else if (text.size() >= 2 && text[0] == '0') {
    text.remove_prefix(1);
    radix = 8;
  }
  constexpr std::uint64_t cap = (std::uint64_t{1} << 32) + 1;
  std::uint64_t value = 0;
  for (char c : text) {
    const bool ok = radix == 16 ? is_hex(c) : radix == 10 ? is_digit(c) : (c >= '0' && c <= '7');
    if (!ok) return std::nullopt;
    // The cap keeps the product below 2^37 even in base 16, and being above 2^32 it still fails
    // the range check in ipv4 for an address of a single number.
    value = std::min(cap, value * radix + hex_value(c));
  }
  return value;
}

// Gives at least one part, so callers may use back() freely; "a." gives "a" and an empty part. The
// parts are views into the caller's text and must not outlive it.
std::vector<std::string_view> split_dots(std::string_view text) {
  std::vector<std::string_view> parts;
  for (;;) {
    const auto dot = text.find('.');
    parts.push_back(text.substr(0, dot));
    if (dot == std::string_view::npos) return parts;
    text.remove_prefix(dot + 1);
  }
}

// Decides whether parse_host hands a domain to ipv4. One trailing dot is ignored, so "127.0.0.1."
// counts as ending in a number.
bool ends_in_a_number(std::string_view domain) {
  auto parts = split_dots(domain);
  if (parts.back().empty()) {
    if (parts.size() == 1) return false;
    parts.pop_back();
  }
  const std::string_view last = parts.back();
  if (!last.empty() && std::ranges::all_of(last, [](char c) { return is_digit(c); })) return true;
  return ipv4_number(last).has_value();
}

std::optional<std::string> ipv4(std::string_view domain) {
  auto parts = split_dots(domain);
  if (parts.back().empty() && parts.size() > 1) parts.pop_back();
  if (parts.size() > 4) return std::nullopt;
  std::vector<std::uint64_t> numbers;
  for (auto part : parts) {
    auto n = ipv4_number(part);
    if (!n) return std::nullopt;
    numbers.push_back(*n);
  }
  for (std::size_t i = 0; i + 1 < numbers.size(); ++i)
    if (numbers[i] > 255) return std::nullopt;
  // The limit for the last number depends on how many there are: 2^32 for one, 2^24 for two, 2^8
  // for four.
  if (numbers.back() >= (std::uint64_t{1} << (8 * (5 - numbers.size())))) return std::nullopt;
  std::uint64_t address = numbers.back();
  for (std::size_t i = 0; i + 1 < numbers.size(); ++i) address += numbers[i] << (8 * (3 - i));
  std::string out;
  for (int shift = 24; shift >= 0; shift -= 8) {
    if (!out.empty()) out += '.';
    out += std::to_string((address >> shift) & 255);
  }
  return out;
}

// --- IPv6 ---

std::optional<std::string> ipv6(std::string_view input) {
  std::array<std::uint16_t, 8> address{};
  int piece = 0;
  std::optional<int> compress;
  std::size_t p = 0;
  const auto at = [&](std::size_t i) { return i < input.size() ? static_cast<unsigned char>(input[i]) : eof; };
  if (at(p) == ':') {
    if (at(p + 1) != ':') return std::nullopt;
    p += 2;
    // Holds the index of the first piece after "::". The increment leaves one zero piece behind,
    // so "::" stands for at least one piece.
    compress = ++piece;
  }
  while (at(p) != eof) {
    // Refuses a ninth piece and keeps the writes to address in bounds.
    if (piece == 8) return std::nullopt;
    if (at(p) == ':') {
      // A colon here is the second of a pair, since the first was taken after the previous piece.
      // Only one "::" may appear, or the size of each gap would be unknown.
      if (compress) return std::nullopt;
      ++p;
      compress = ++piece;
      continue;
    }
    unsigned value = 0;
    int length = 0;
    // Stops after four digits. A fifth is then neither ':' nor the end, and the check below
    // refuses it.
    while (length < 4 && is_hex(at(p))) {
      value = value * 16 + hex_value(at(p));
      ++p;
      ++length;
    }
    if (at(p) == '.') {
      if (length == 0) return std::nullopt;
      // The digits just read as hexadecimal were the first decimal part of an embedded IPv4
      // address, so they are read again. That address fills two pieces, hence none may start after
      // piece 6.
      p -= length;
      if (piece > 6) return std::nullopt;
      int seen = 0;
      while (at(p) != eof) {
        std::optional<unsigned> part;
        if (seen > 0) {
          if (at(p) == '.' && seen < 4)
            ++p;
          else
            return std::nullopt;
        }
        if (!is_digit(at(p))) return std::nullopt;
        while (is_digit(at(p))) {
          const unsigned digit = at(p) - '0';
          // A part that is already 0 may take no further digit, which refuses leading zeros such
          // as "01". The check against 255 after each digit keeps the number small.
          if (!part)
            part = digit;
          else if (*part == 0)
            return std::nullopt;
          else
            part = *part * 10 + digit;
          if (*part > 255) return std::nullopt;
          ++p;
        }
        // Two decimal parts make one piece: 192 then 168 gives 192 * 256 + 168, or 0xC0A8. The
        // index moves on after the second and the fourth part.
        address[piece] = static_cast<std::uint16_t>(address[piece] * 0x100 + *part);
        ++seen;
        if (seen == 2 || seen == 4) ++piece;
      }
      if (seen != 4) return std::nullopt;
      break;
    }
    if (at(p) == ':') {
      ++p;
      // A single colon at the end has no piece after it. "1::" gets past this because its second
      // colon is still to be read.
      if (at(p) == eof) return std::nullopt;
    } else if (at(p) != eof) {
      return std::nullopt;
    }
    address[piece++] = static_cast<std::uint16_t>(value);
  }
  // Moves the pieces read after "::" to the end, last one first. For "1::2:3" compress is 2 and
  // piece is 4, so two swaps put 3 in slot 7 and 2 in slot 6, with zeros between.
  if (compress) {
    int swaps = piece - *compress;
    piece = 7;
    while (piece != 0 && swaps > 0) {
      std::swap(address[piece], address[*compress + swaps - 1]);
      --piece;
      --swaps;
    }
  } else if (piece != 8) {
    return std::nullopt;
  }
  // The first longest run of two or more zero pieces is written as "::".
  int best = -1, best_length = 1;
  for (int i = 0; i < 8;) {
    int j = i;
    while (j < 8 && address[j] == 0) ++j;
    if (j - i > best_length) best = i, best_length = j - i;
    i = j == i ? i + 1 : j;
  }
  std::string out = "[";
  bool ignore0 = false;
  static constexpr char digits[] = "0123456789abcdef";
  for (int i = 0; i < 8; ++i) {
    if (ignore0 && address[i] == 0) continue;
    ignore0 = false;
    if (i == best) {
      // After an earlier piece one colon is enough, because that piece has already written its
      // own.
      out += i == 0 ? "::" : ":";
      ignore0 = true;
      continue;
    }
    std::string hex;
    // Drops leading zeros but writes at least one digit: 0x0db8 gives "db8" and 0 gives "0".
    for (unsigned v = address[i]; v || hex.empty(); v >>= 4) hex.insert(hex.begin(), digits[v & 15]);
    out += hex;
    if (i != 7) out += ':';
  }
  return out + "]";
}

// --- domains ---

bool has_punycode_label(std::string_view domain) {
  for (auto label : split_dots(domain))
    if (label.size() >= 4 && lower(label[0]) == 'x' && lower(label[1]) == 'n' && label[2] == '-' && label[3] == '-')
      return true;
  return false;
}

// UTS #46 to ASCII with the URL rules: no hyphen or length checks, no STD3 rules, non-transitional.
std::optional<std::string> domain_to_ascii(std::string_view domain) {
  // Plain ASCII names need no more than lower-casing. Forbidden characters are not looked for
  // here; parse_host does that on the result of either path.
  if (std::ranges::all_of(domain, [](char c) { return static_cast<unsigned char>(c) < 0x80; }) &&
      !has_punycode_label(domain)) {
    std::string out(domain);
    std::ranges::transform(out, out.begin(), lower);
    return out;
  }
  UErrorCode status = U_ZERO_ERROR;
  // Opened once, on the first call that gets this far, and kept for later ones. If opening fails
  // the pointer stays null, and names that need ICU are refused from then on.
  static const auto idna = std::unique_ptr<UIDNA, decltype(&uidna_close)>(
      uidna_openUTS46(
          UIDNA_CHECK_BIDI | UIDNA_CHECK_CONTEXTJ | UIDNA_NONTRANSITIONAL_TO_ASCII | UIDNA_NONTRANSITIONAL_TO_UNICODE,
          &status),
      &uidna_close);
  if (!idna || domain.size() > (1 << 24)) return std::nullopt;  // ICU counts in 32 bits
  // ICU reports faults in the name through info.errors while status can still be a success, so
  // both are checked. The bits listed here are tolerated, so an empty label as in "a..b" passes;
  // other bits refuse the name.
  constexpr std::uint32_t ignored = UIDNA_ERROR_EMPTY_LABEL | UIDNA_ERROR_LABEL_TOO_LONG |
                                    UIDNA_ERROR_DOMAIN_NAME_TOO_LONG | UIDNA_ERROR_LEADING_HYPHEN |
                                    UIDNA_ERROR_TRAILING_HYPHEN | UIDNA_ERROR_HYPHEN_3_4;
  std::string out(domain.size() * 4 + 64, '\0');
  // The second round is for a first buffer that was too small: ICU then returns the length it
  // needs, and the buffer grows to that plus one.
  for (int attempt = 0; attempt < 2; ++attempt) {
    UIDNAInfo info = UIDNA_INFO_INITIALIZER;
    status = U_ZERO_ERROR;
    const int32_t length = uidna_nameToASCII_UTF8(idna.get(), domain.data(), static_cast<int32_t>(domain.size()),
                                                  out.data(), static_cast<int32_t>(out.size()), &info, &status);
    if (status == U_BUFFER_OVERFLOW_ERROR) {
      out.resize(static_cast<std::size_t>(length) + 1);
      continue;
    }
    if (U_FAILURE(status) || (info.errors & ~ignored) != 0) return std::nullopt;
    out.resize(static_cast<std::size_t>(length));
    return out;
  }
  return std::nullopt;
}

// Brackets are tested first, as the colons within them would be forbidden in the other forms.
// Opaque hosts are neither decoded nor lower-cased.
std::optional<std::string> parse_host(std::string_view input, bool special) {
  if (input.starts_with('[')) {
    // A lone "[" fails here, so the text has at least two characters when 2 is taken from its
    // size.
    if (!input.ends_with(']')) return std::nullopt;
    return ipv6(input.substr(1, input.size() - 2));
  }
  if (!special) {
    std::string out;
    for (char c : input) {
      if (forbidden_host(static_cast<unsigned char>(c))) return std::nullopt;
      encode_into(out, c, Set::c0);
    }
    return out;
  }
  // Decoding comes before the mapping and the forbidden-character check, so "%41" counts as the
  // letter it stands for and an escaped "/" is refused like a plain one.
  auto ascii = domain_to_ascii(percent_decode(input));
  // The mapping can drop ignorable characters until nothing is left, so emptiness is tested on the
  // result.
  if (!ascii || ascii->empty()) return std::nullopt;
  if (std::ranges::any_of(*ascii, [](char c) { return forbidden_domain(static_cast<unsigned char>(c)); }))
    return std::nullopt;
  // There is no way back to a domain from here: "1.2.3.4.5" ends in a number, has too many parts
  // and is refused.
  if (ends_in_a_number(*ascii)) return ipv4(*ascii);
  return ascii;
}

// --- paths ---

bool equals_lower(std::string_view text, std::string_view lower_text) {
  return text.size() == lower_text.size() &&
         std::ranges::equal(text, lower_text, [](char a, char b) { return lower(a) == b; });
}

// Path segments are compared before any decoding, so the escaped spellings of a dot have to be
// matched too, in either case.
bool single_dot(std::string_view s) { return s == "." || equals_lower(s, "%2e"); }
bool double_dot(std::string_view s) {
  return s == ".." || equals_lower(s, ".%2e") || equals_lower(s, "%2e.") || equals_lower(s, "%2e%2e");
}

bool windows_drive_letter(std::string_view s) {
  return s.size() == 2 && is_alpha(s[0]) && (s[1] == ':' || s[1] == '|');
}
bool normalized_drive_letter(std::string_view s) { return windows_drive_letter(s) && s[1] == ':'; }

// Removes the last segment for "..". An empty path stays empty, so ".." cannot climb above the
// root, and a file path holding only a drive such as "C:" keeps it.
void shorten(Address& url) {
  if (url.scheme == "file" && url.path.size() == 1 && normalized_drive_letter(url.path[0])) return;
  if (!url.path.empty()) url.path.pop_back();
}

// Trims control characters and spaces at both ends, then drops tabs and line breaks anywhere, so
// an address broken across lines still reads as one. Spaces inside stay for the parser to judge.
std::string prepared(std::string_view text) {
  while (!text.empty() && static_cast<unsigned char>(text.front()) <= 0x20) text.remove_prefix(1);
  while (!text.empty() && static_cast<unsigned char>(text.back()) <= 0x20) text.remove_suffix(1);
  std::string out;
  out.reserve(text.size());
  for (char c : text)
    if (c != '\t' && c != '\n' && c != '\r') out += c;
  return out;
}

// Each change of state in parse goes to a later entry in this list, and each step back in the text
// comes with such a change, so rereading cannot loop for ever.
enum class State {
  scheme_start,
  scheme,
  special_authority_slashes,
  special_authority_ignore_slashes,
  path_or_authority,
  authority,
  host,
  port,
  file,
  file_slash,
  file_host,
  path_start,
  path,
  opaque_path,
  query,
  fragment,
};

}  // namespace

bool Address::special() const { return is_special(scheme); }

// Each segment brings its own leading slash, so a final empty segment gives the trailing one: "a"
// and "" become "/a/".
std::string Address::path_text() const {
  if (opaque_path) return path.empty() ? std::string() : path.front();
  std::string out;
  for (const auto& segment : path) out += "/" + segment;
  return out;
}

std::string Address::href() const {
  std::string out = scheme + ":";
  if (host) {
    out += "//";
    if (!username.empty() || !password.empty()) {
      out += username;
      if (!password.empty()) out += ":" + password;
      out += "@";
    }
    out += *host;
    if (port) out.append(":").append(std::to_string(*port));
  } else if (!opaque_path && path.size() > 1 && path.front().empty()) {
    // With no host, a path of "" and "x" would print as "//x" right after the scheme and be read
    // back as a host. The "/." in front prevents that and vanishes when parsed again.
    out += "/.";
  }
  out += path_text();
  // A query that is present but empty still writes its "?", unlike one that is absent; the same
  // goes for the fragment.
  if (query) out += "?" + *query;
  if (fragment) out += "#" + *fragment;
  return out;
}

std::optional<std::string> Address::origin() const {
  if (scheme == "blob") {
    // The recursion ends after one step, because the inner address must be http or https.
    auto inner = parse(path_text());
    if (inner && (inner->scheme == "http" || inner->scheme == "https")) return inner->origin();
    return std::nullopt;
  }
  if (!default_port(scheme) || !host) return std::nullopt;
  std::string out = scheme + "://" + *host;
  if (port) out.append(":").append(std::to_string(*port));
  return out;
}

std::optional<Address> parse(std::string_view text) {
  const std::string input = prepared(text);
  const auto size = static_cast<std::ptrdiff_t>(input.size());
  Address url;
  State state = State::scheme_start;
  std::string buffer;
  bool at_sign_seen = false, inside_brackets = false, password_token_seen = false;
  const auto remaining_starts_with = [&](std::ptrdiff_t p, char c) { return p + 1 < size && input[p + 1] == c; };

  // The index is signed because states step it back. A step back by one cancels the increment
  // here, so the next state sees the same byte.
  for (std::ptrdiff_t p = 0;; ++p) {
    // One round runs with eof after the last byte, which lets the current state finish its part.
    const int c = p < size ? static_cast<unsigned char>(input[p]) : eof;
    const bool special = url.special();
    const bool ends_part = c == eof || c == '/' || c == '?' || c == '#' || (special && c == '\\');
    switch (state) {
      case State::scheme_start:
        if (!is_alpha(c)) return std::nullopt;  // no scheme, and no base to read it against
        buffer += lower(static_cast<char>(c));
        state = State::scheme;
        break;
      case State::scheme:
        if (is_alpha(c) || is_digit(c) || c == '+' || c == '-' || c == '.') {
          buffer += lower(static_cast<char>(c));
        } else if (c == ':') {
          url.scheme = std::move(buffer);
          // A moved-from string has no specified content, so it is cleared before the next state
          // fills it.
          buffer.clear();
          if (url.scheme == "file") {
            state = State::file;
          } else if (url.special()) {
            state = State::special_authority_slashes;
          } else if (remaining_starts_with(p, '/')) {
            state = State::path_or_authority;
            ++p;
          } else {
            url.opaque_path = true;
            // The opaque_path state appends to path.back(), so the single item has to exist first.
            url.path.emplace_back();
            state = State::opaque_path;
          }
        } else {
          return std::nullopt;
        }
        break;
      case State::special_authority_slashes:
        if (c == '/' && remaining_starts_with(p, '/')) {
          state = State::special_authority_ignore_slashes;
          ++p;
        } else {
          // Missing slashes are no failure: both branches lead to the state that skips any further
          // slashes and backslashes.
          state = State::special_authority_ignore_slashes;
          --p;
        }
        break;
      case State::special_authority_ignore_slashes:
        if (c != '/' && c != '\\') {
          state = State::authority;
          --p;
        }
        break;
      case State::path_or_authority:
        if (c == '/') {
          state = State::authority;
        } else {
          state = State::path;
          --p;
        }
        break;
      case State::authority:
        if (c == '@') {
          // An earlier '@' turned out to belong to the user name or password, so it is put back
          // escaped. In "a@b@host" the user name becomes "a%40b".
          if (at_sign_seen) buffer.insert(0, "%40");
          at_sign_seen = true;
          for (char b : buffer) {
            // Only the first ':' separates the name from the password; later ones are encoded into
            // the password.
            if (b == ':' && !password_token_seen) {
              password_token_seen = true;
              continue;
            }
            encode_into(password_token_seen ? url.password : url.username, b, Set::userinfo);
          }
          buffer.clear();
        } else if (ends_part) {
          if (at_sign_seen && buffer.empty()) return std::nullopt;
          // The bytes since the last '@' are the host and port, so the index goes back to just
          // before them. In "a@host/" the slash is at 6 and the buffer holds 4, giving 1, and the
          // loop moves on to 'h' at 2.
          p -= static_cast<std::ptrdiff_t>(buffer.size()) + 1;
          buffer.clear();
          state = State::host;
        } else {
          buffer += static_cast<char>(c);
        }
        break;
      case State::host:
        if (c == ':' && !inside_brackets) {
          if (buffer.empty()) return std::nullopt;
          auto host = parse_host(buffer, special);
          if (!host) return std::nullopt;
          url.host = std::move(*host);
          buffer.clear();
          state = State::port;
        } else if (ends_part) {
          --p;
          if (special && buffer.empty()) return std::nullopt;
          // Outside the special schemes an empty host is allowed. It is stored as an empty text,
          // not as none, so href still writes "//".
          auto host = buffer.empty() ? std::optional<std::string>("") : parse_host(buffer, special);
          if (!host) return std::nullopt;
          url.host = std::move(*host);
          buffer.clear();
          state = State::path_start;
        } else {
          if (c == '[') inside_brackets = true;
          if (c == ']') inside_brackets = false;
          buffer += static_cast<char>(c);
        }
        break;
      case State::port:
        if (is_digit(c)) {
          buffer += static_cast<char>(c);
        } else if (ends_part) {
          if (!buffer.empty()) {
            std::uint32_t port = 0;
            for (char d : buffer) {
              port = port * 10 + static_cast<std::uint32_t>(d - '0');
              // Testing after each digit keeps the number from overflowing, however long the text;
              // leading zeros are harmless. A colon with no digits after it counts as no port.
              if (port > 65535) return std::nullopt;
            }
            // An empty default differs from every number, so schemes without one keep any port.
            // 443 is dropped for https but kept for http.
            if (default_port(url.scheme) != port) url.port = static_cast<std::uint16_t>(port);
            buffer.clear();
          }
          state = State::path_start;
          --p;
        } else {
          return std::nullopt;
        }
        break;
      case State::file:
        url.host = "";
        if (c == '/' || c == '\\') {
          state = State::file_slash;
        } else {
          state = State::path;
          --p;
        }
        break;
      case State::file_slash:
        if (c == '/' || c == '\\') {
          state = State::file_host;
        } else {
          state = State::path;
          --p;
        }
        break;
      case State::file_host:
        if (c == eof || c == '/' || c == '\\' || c == '?' || c == '#') {
          --p;
          if (windows_drive_letter(buffer)) {
            state = State::path;  // the buffer starts the path
          } else if (buffer.empty()) {
            url.host = "";
            state = State::path_start;
          } else {
            auto host = parse_host(buffer, true);
            if (!host) return std::nullopt;
            // Storing "localhost" as empty gives the addresses with and without it the same text.
            url.host = *host == "localhost" ? "" : std::move(*host);
            buffer.clear();
            state = State::path_start;
          }
        } else {
          buffer += static_cast<char>(c);
        }
        break;
      case State::path_start:
        if (special) {
          // Special addresses enter the path state even at the end of the text, where an empty
          // segment is added, so their path is at least "/".
          state = State::path;
          if (c != '/' && c != '\\') --p;
        } else if (c == '?') {
          url.query.emplace();
          state = State::query;
        } else if (c == '#') {
          url.fragment.emplace();
          state = State::fragment;
        } else if (c != eof) {
          state = State::path;
          if (c != '/') --p;
        }
        break;
      case State::path:
        if (c == eof || c == '/' || (special && c == '\\') || c == '?' || c == '#') {
          const bool slash = c == '/' || (special && c == '\\');
          if (double_dot(buffer)) {
            shorten(url);
            // Dots that end the path leave an empty segment for the trailing slash: "/a/b/.."
            // becomes "/a/". When a slash follows, the next segment does this job.
            if (!slash) url.path.emplace_back();
          } else if (single_dot(buffer)) {
            if (!slash) url.path.emplace_back();
          } else {
            // Turns "C|" into "C:", the form shorten looks for when it protects the drive. The bar
            // is still there because the path set does not encode it.
            if (url.scheme == "file" && url.path.empty() && windows_drive_letter(buffer)) buffer[1] = ':';
            url.path.push_back(std::move(buffer));
          }
          buffer.clear();
          if (c == '?') {
            url.query.emplace();
            state = State::query;
          } else if (c == '#') {
            url.fragment.emplace();
            state = State::fragment;
          }
        } else {
          encode_into(buffer, static_cast<char>(c), Set::path);
        }
        break;
      case State::opaque_path:
        if (c == '?') {
          url.query.emplace();
          state = State::query;
        } else if (c == '#') {
          url.fragment.emplace();
          state = State::fragment;
        } else if (c == ' ' && (remaining_starts_with(p, '?') || remaining_starts_with(p, '#'))) {
          // A space that would end the path once the query or fragment is cut off stays seen.
          url.path.back() += "%20";
        } else if (c != eof) {
          encode_into(url.path.back(), static_cast<char>(c), Set::c0);
        }
        break;
      case State::query:
        if (c == '#' || c == eof) {
          // The query is held raw until it ends, then encoded in one go; special schemes also
          // encode the single quote.
          for (char b : buffer) encode_into(*url.query, b, special ? Set::special_query : Set::query);
          buffer.clear();
          if (c == '#') {
            url.fragment.emplace();
            state = State::fragment;
          }
        } else {
          buffer += static_cast<char>(c);
        }
        break;
      case State::fragment:
        if (c != eof) encode_into(*url.fragment, static_cast<char>(c), Set::fragment);
        break;
    }
    // Tested after the state has run, so a state that stepped back at the end gets another round
    // in the state it chose.
    if (p >= size) break;
  }
  return url;
}

std::optional<std::string> origin_of(std::string_view text) {
  auto address = parse(text);
  return address ? address->origin() : std::nullopt;
}

}  // namespace web_address
