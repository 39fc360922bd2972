#pragma once
// Base64 with the standard alphabet and "=" padding. Decoding is strict: only the alphabet,
// canonical padding and trailing bits, no white space, nothing after the padding, so one text
// decodes to one content and one content encodes to one text.

#include <optional>
#include <string>
#include <string_view>

namespace base64 {

std::string encode(std::string_view bytes);
std::optional<std::string> decode(std::string_view text);

}  // namespace base64
