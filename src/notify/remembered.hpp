#pragma once
// The notifications this app left on the desktop, kept in the app home so that the next start can
// take them back: one line "<server> <id>" each. The server's ids mean something only to the
// server that gave them, so each carries who that was.

#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace notify {

struct Remembered {
  std::string server;
  std::uint32_t id = 0;
  bool operator==(const Remembered&) const = default;
};

inline constexpr std::size_t remembered_bytes = std::size_t{16} * 1024;
inline constexpr std::size_t remembered_lines = 256;

// Lines that do not read are skipped.
std::vector<Remembered> parse_remembered(std::string_view text);
// The last `remembered_lines` entries.
std::string remembered_text(const std::vector<Remembered>& entries);

// Nothing when the file is missing, not a plain file, larger than `remembered_bytes` or unreadable.
// Never follows a link nor waits on a pipe.
std::vector<Remembered> read_remembered(const std::filesystem::path& path);
// By temporary file and rename.
std::expected<void, std::string> write_remembered(const std::filesystem::path& path,
                                                  const std::vector<Remembered>& entries);

}  // namespace notify
