#pragma once
// The one reader of the files the shell reads whole (the app home's window.json, settings.json,
// starts, showing and notifications; the login unit; a downloaded update; a message's attachment),
// the one appender (engine.log) and how the app home's files are replaced whole: never waiting on
// what is not a plain file (a FIFO, a device), never past a bound, and through a link only where
// the caller says so, so a planted or runaway file can neither hold a thread nor fill memory. A
// file of the app home that fails (a link, not a plain file, too large) is kept aside as
// "<name>.bad" and the caller goes on with its defaults.

#include "atomic_file/atomic_file.hpp"
#include "json_bounds/json_bounds.hpp"

#include <nlohmann/json.hpp>

#include <cstddef>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace home_files {

// Bytes read from a file of the app home unless the caller names another bound.
inline constexpr std::size_t usual_bound = std::size_t{1} << 20;

enum class Links { refused, followed };

// The whole file, or the errno: ENOENT when missing, ELOOP for a link (unless followed), EINVAL for
// anything but a plain file, EFBIG past `most` bytes.
std::expected<std::string, int> read(const std::filesystem::path& path, std::size_t most = usual_bound,
                                     Links links = Links::refused);

// Appends `text` to the file, made (0666 before the umask) when missing; never through a link, and
// only to a plain file. The errno otherwise: ELOOP for a link, EINVAL for anything but a plain file.
std::expected<void, int> append(const std::filesystem::path& path, std::string_view text);

// Whether a write lasts through a crash of the computer or only through the app's own end.
using Lasting = atomic_file::Lasting;

// Replaces a file of the app home whole, or leaves it as it was (atomic_file::replace): through
// "<name>.tmp" beside it, 0600, never through a link. The errno otherwise: EEXIST when something
// other than a plain file is at the temporary name.
inline std::expected<void, int> replace(const std::filesystem::path& path, std::string_view text,
                                        Lasting lasting = Lasting::computer_crash) {
  return atomic_file::replace(path, text, {.mode = 0600, .lasting = lasting});
}

// Moves the file (never what a link points to) to "<name>.bad", replacing an earlier one; a
// missing file is no failure. The errno otherwise.
std::expected<void, int> keep_aside(const std::filesystem::path& path);

// The whole file; nothing when it is missing or fails, and then a file that fails is kept aside.
std::optional<std::string> read_or_keep_aside(const std::filesystem::path& path, std::size_t most = usual_bound);

// A JSON file through the bounded JSON reader (its byte bound is the file's): nothing when it is
// missing, fails, or is not JSON within the limits. Only a file that fails is kept aside: text that
// is not JSON may be its writer's, half written, and stays.
std::optional<nlohmann::json> read_json(const std::filesystem::path& path,
                                        const json_bounds::Limits& limits = {.depth = 64, .bytes = usual_bound});

}  // namespace home_files
