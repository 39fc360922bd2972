/*
 * Both functions read the whole `noted` file into a list of keys and write it back whole, but only
 * when that list has changed, so an ordinary start leaves the file alone.
 */
#include "launch/noted_once.hpp"

#include "home_files/home_files.hpp"
#include "launch/notes.hpp"

#include <string>
#include <vector>

namespace launch {

namespace {

constexpr std::size_t most_bytes = 4096;

// A file that cannot be read gives no keys, so its situations are noted again.
std::vector<std::string> keys_noted(const std::filesystem::path& home) {
  std::vector<std::string> keys;
  const auto text = home_files::read_or_keep_aside(home / "noted", most_bytes).value_or("");
  std::size_t at = 0;
  while (at < text.size()) {
    auto end = text.find('\n', at);
    if (end == std::string::npos) end = text.size();
    if (end > at) keys.push_back(text.substr(at, end - at));
    at = end + 1;
  }
  return keys;
}

void keep(const std::filesystem::path& home, const std::vector<std::string>& keys) {
  std::string text;
  for (const auto& key : keys) text += key + "\n";
  if (auto written = write_text(home / "noted", text); !written)
    note(home, "failed to remember what was noted: " + written.error());
}

}  // namespace

void note_once(const std::filesystem::path& home, std::string_view key, std::string_view text) {
  auto keys = keys_noted(home);
  for (const auto& noted : keys)
    if (noted == key) return;
  // Logged before it is remembered: if saving the key fails, the text is said again at a later
  // start instead of being lost.
  note(home, text);
  keys.emplace_back(key);
  keep(home, keys);
}

void no_longer(const std::filesystem::path& home, std::string_view key) {
  auto keys = keys_noted(home);
  const auto before = keys.size();
  std::erase(keys, std::string(key));
  if (keys.size() != before) keep(home, keys);
}

}  // namespace launch
