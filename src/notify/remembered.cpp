/*
 * Keeps the list of notifications between runs as text and reads it back. Reading is lenient: a
 * damaged line is dropped alone, and a file that cannot be read gives an empty list. Both
 * directions share one test for server names and refuse id 0, so a line that is written also
 * parses.
 */
#include "notify/remembered.hpp"

#include "error_text/error_text.hpp"
#include "home_files/home_files.hpp"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cstring>

namespace notify {

namespace {

constexpr std::size_t server_bytes = 256;

// Space and newline separate the fields, so neither may occur in a name. Bytes outside ASCII fail
// whether `char` is signed or not.
bool plain_word(std::string_view word) {
  return !word.empty() && word.size() <= server_bytes &&
         std::all_of(word.begin(), word.end(), [](char c) { return c > ' ' && c < 0x7f; });
}

}  // namespace

std::vector<Remembered> parse_remembered(std::string_view text) {
  std::vector<Remembered> out;
  // The cap counts accepted entries, so skipped lines do not use it up.
  while (!text.empty() && out.size() < remembered_lines) {
    const auto end = text.find('\n');
    const std::string_view line = text.substr(0, end);
    text = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);
    const auto space = line.find(' ');
    if (space == std::string_view::npos) continue;
    const std::string_view server = line.substr(0, space), number = line.substr(space + 1);
    std::uint32_t id = 0;
    const auto [rest, error] = std::from_chars(number.data(), number.data() + number.size(), id);
    // The order matters: an empty number already fails in from_chars, so `front()` is never called
    // on empty text. Comparing `rest` with the end refuses "42x" and "42 7"; 4294967296 fails as
    // out of range.
    if (!plain_word(server) || error != std::errc() || rest != number.data() + number.size() || id == 0 ||
        !std::isdigit(static_cast<unsigned char>(number.front())))
      continue;
    out.push_back({std::string(server), id});
  }
  return out;
}

std::string remembered_text(const std::vector<Remembered>& entries) {
  std::string out;
  // The oldest entries, at the front, give way: with 300 entries the first 44 are passed over.
  const std::size_t skip = entries.size() > remembered_lines ? entries.size() - remembered_lines : 0;
  for (std::size_t i = skip; i < entries.size(); ++i) {
    if (!plain_word(entries[i].server) || entries[i].id == 0) continue;
    out += entries[i].server + " " + std::to_string(entries[i].id) + "\n";
  }
  return out;
}

std::vector<Remembered> read_remembered(const std::filesystem::path& path) {
  // A file that is no plain file, a link or larger than the bound reads as none.
  auto text = home_files::read(path, remembered_bytes);
  return parse_remembered(text ? *text : std::string());
}

// An empty list still replaces the file, with empty text.
std::expected<void, std::string> write_remembered(const std::filesystem::path& path,
                                                  const std::vector<Remembered>& entries) {
  // Never torn, but the rename is not synced: the server forgets its notifications with the computer.
  if (auto replaced = home_files::replace(path, remembered_text(entries), home_files::Lasting::never_torn); !replaced)
    return std::unexpected(error_text::of_errno(replaced.error()));
  return {};
}

}  // namespace notify
