#pragma once
// Base64 with the standard alphabet and "=" padding. Decoding is strict: only the alphabet,
// canonical padding and trailing bits, no white space, nothing after the padding, so one text
// decodes to one content and one content encodes to one text.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace base64 {

std::string encode(std::string_view bytes);
// The length of the text of `bytes` bytes.
constexpr std::size_t encoded_size(std::size_t bytes) { return (bytes + 2) / 3 * 4; }
// Writes the text of `bytes` at `out`, which has room for encoded_size(bytes.size()) characters;
// gives that number. Texts of pieces whose lengths are multiples of 3 join into the text of the
// whole. The bytes may also lie in that memory, encoded in place, when they start
// encoded_size(bytes.size()) - bytes.size() characters after `out` or later: each group is read
// before its text is written, and the text never reaches bytes not yet read.
std::size_t encode_into(std::string_view bytes, char* out);
std::optional<std::string> decode(std::string_view text);

}  // namespace base64
