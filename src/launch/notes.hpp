#pragma once
// The app home's marker files and the start-up notes in engine.log.

#include <cstddef>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace launch {

// Appends "<UTC time> <text>\n" to engine.log in `home`; when that fails, writes the text and the
// reason to standard error instead.
void note(const std::filesystem::path& home, std::string_view text);

// Removes the file `name` of the app home; a missing file is no failure, any other is noted.
void forget(const std::filesystem::path& home, std::string_view name);

// Writes `showing`: "menu-bar" when the window is hidden, "window" when it shows. False when it
// could not be written (noted in engine.log).
bool save_showing(const std::filesystem::path& home, bool menu_bar);

// The current time as RFC 3339 in UTC with milliseconds and "Z".
std::string utc_stamp();

// The whole file as text, or nothing when it cannot be read or holds more than `most` bytes; read
// through the one bounded reader (home_files). Neither follows a link at the path.
std::optional<std::string> read_text(const std::filesystem::path& path, std::size_t most = std::size_t{1} << 20);

// Replaces the file with the text, whole or not at all (atomic_file; made 0666 before the umask);
// refuses what is not a plain file; the system's error otherwise.
std::expected<void, std::string> write_text(const std::filesystem::path& path, std::string_view text);

}  // namespace launch
