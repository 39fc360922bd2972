#pragma once
// A chat's "properties" blob: a property list, binary or XML. Only the group photo's attachment
// guid is read from it. A pure function of the bytes: hostile input is bounded before libplist
// sees it (size, nesting, and how many nodes a binary list expands into), since libplist's readers
// recurse without a limit.

#include <optional>
#include <string>
#include <string_view>

namespace system_requests::messages::properties {

// The blobs are a few hundred bytes; anything past this is not a chat's properties.
inline constexpr std::size_t most_bytes = 1 << 20;
inline constexpr std::size_t most_depth = 64;
inline constexpr std::size_t most_nodes = 100'000;

// True when libplist may be given the bytes: within the bounds above, and for a binary list a
// graph without cycles. False means the list counts as unreadable.
bool within_bounds(std::string_view bytes);

// The string under "groupPhotoGuid" of the top dictionary; none when the bytes are not a property
// list, the top value is not a dictionary, or the key is missing or not a string.
std::optional<std::string> group_photo_guid(std::string_view bytes);

}  // namespace system_requests::messages::properties
