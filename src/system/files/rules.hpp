#pragma once
// The pure parts of the file tools: times, text chunks, Base64 and the argument readers.

#include "system/failure.hpp"

#include <array>
#include <chrono>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

namespace system_requests::files::rules {

// At most this many bytes per read.
inline constexpr std::uint64_t chunk_limit = 4'194'304;

// UTC, three digits of milliseconds, "Z"; null without a time.
json iso(std::optional<std::chrono::system_clock::time_point> time);
// The same text written into `room`; empty where iso gives null (no time, or a year outside 0 to
// 9999). A listing writes one for every entry.
std::string_view iso_text(std::optional<std::chrono::system_clock::time_point> time, std::array<char, 24>& room);

// The text of a read chunk: the whole chunk when it is UTF-8; without the 1 to 3 bytes of a
// character cut at its end when the file goes on; otherwise "{} is not text; read it as base64.".
std::expected<std::string_view, Failure> text_of(std::string_view chunk, bool at_end, std::string_view relative);

// true, false, or missing/null (false); else "{} must be true or false.".
std::expected<bool, Failure> flag(const json& args, std::string_view key);
// Missing or null is 0; else a non-negative whole number.
std::expected<std::uint64_t, Failure> from_field(const json& args);

}  // namespace system_requests::files::rules
