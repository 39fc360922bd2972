#pragma once
// Whether a text can be kept as an event's or a reminder's link.

#include <string_view>

namespace system_requests {

// An absolute URI or a relative reference, in RFC 3986's characters.
bool url_parses(std::string_view text);
// What an edit with a link that does not parse is answered ("{}": the link).
inline constexpr std::string_view not_a_url = "\"{}\" is not a web address.";

}  // namespace system_requests
