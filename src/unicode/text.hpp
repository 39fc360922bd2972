#pragma once
// Unicode text on ICU: the few operations the services need on the person's texts (names, e-mail
// addresses, labels, file names). Input is UTF-8; invalid bytes read as U+FFFD, never as an error.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace unicode {

// Full lower-casing in the root locale ("STRASSE" -> "strasse", "İ" -> "i̇").
std::string lower(std::string_view text);

// Canonical composition (NFC).
std::string nfc(std::string_view text);

// Drops characters with the White_Space property from both ends.
std::string_view trim(std::string_view text);
// The ASCII characters with the White_Space property: all that trim takes from ASCII text.
inline bool ascii_space(char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }
bool is_blank(std::string_view text);
// The runs of non-White_Space characters, in order.
std::vector<std::string_view> split_blank(std::string_view text);

// The direction of the text's first strongly directed character; neutral where it has none.
enum class Direction { neutral, left_to_right, right_to_left };
Direction base_direction(std::string_view text);

// The text with each invalid UTF-8 sequence replaced by U+FFFD.
std::string decode_lossy(std::string_view bytes);

// Whether the bytes are UTF-8 throughout: no overlong form, surrogate or code point past U+10FFFF
// (simdjson's validator, which reads many bytes at a time). The one check of UTF-8 in the shell. A
// NUL is a character like any other, as JSON's \u0000 makes one.
bool valid_utf8(std::string_view bytes);
// The same, refusing a NUL too: for texts whose readers stop at one or must never see one (GLib's
// strings, a key name handed on to the page, what another program's database holds).
bool valid_utf8_without_nul(std::string_view bytes);

// Where the bytes' last character starts when it is cut short by their end (a lead byte and fewer
// continuation bytes than it needs, each in the range that lead allows) and all before it is
// UTF-8; none for anything else.
std::optional<std::size_t> utf8_cut_at_end(std::string_view bytes);

}  // namespace unicode
