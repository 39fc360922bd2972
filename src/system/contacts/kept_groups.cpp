/*
 * Turns a list of group names into a small JSON text and back, and keeps that text in a file.
 * `read` and `write` deal with the file and leave its form to `parse` and `text_of`, which both
 * drop empty names and repeats, so a list comes back in the order it was given.
 */
#include "system/contacts/kept_groups.hpp"

#include "error_text/error_text.hpp"
#include "home_files/home_files.hpp"
#include "json_bounds/json_bounds.hpp"
#include "unicode/text.hpp"

#include <cstdio>
#include <set>

namespace system_requests::contacts::kept_groups {

namespace {

// An object holding a list of texts.
constexpr json_bounds::Limits limits{.depth = 2, .bytes = file_bytes};

}  // namespace

std::optional<std::vector<std::string>> parse(std::string_view text) {
  auto value = json_bounds::read(text, limits);
  if (!value || !value->is_object()) return std::nullopt;
  auto groups = value->find("groups");
  if (groups == value->end() || !groups->is_array()) return std::nullopt;
  std::vector<std::string> names;
  // Views into the strings of `value`, which outlives them; no name is copied just to be compared.
  std::set<std::string_view> seen;
  names.reserve(groups->size());
  for (const auto& entry : *groups) {
    // Null for an entry that is not a string, which is then skipped without failing the whole
    // text.
    const auto* name = entry.get_ptr<const std::string*>();
    if (name && !name->empty() && seen.insert(*name).second) names.push_back(*name);
  }
  return names;
}

std::string text_of(const std::vector<std::string>& names, std::size_t* left_out) {
  const std::string head = "{\"groups\":[", tail = "]}";
  std::string out = head;
  std::set<std::string_view> seen;
  // Counts only names that lack room: empty, repeated or non-UTF-8 ones are skipped before this.
  std::size_t out_of_room = 0;
  for (const auto& name : names) {
    // A NUL is a character like any other here: the file reads it (as \u0000) and writes it back.
    if (name.empty() || !unicode::valid_utf8(name) || !seen.insert(name).second) continue;
    // `dump` throws on invalid UTF-8, so the check above must come first. Escapes can make the
    // entry longer than the name, so its size is taken here.
    const auto entry = nlohmann::json(name).dump();
    const std::size_t comma = out.size() > head.size() ? 1 : 0;
    // The closing `tail` is counted in, so it still fits after the last entry. With "ab" then "c":
    // 11 + 0 + 4 + 2 = 17 bytes, then 15 + 1 + 3 + 2 = 21.
    if (out.size() + comma + entry.size() + tail.size() > file_bytes) {
      ++out_of_room;
      // Goes on, as a shorter name further down may still fit.
      continue;
    }
    if (comma) out += ',';
    out += entry;
  }
  if (left_out) *left_out = out_of_room;
  return out + tail;
}

std::vector<std::string> read(const std::filesystem::path& file) {
  auto text = home_files::read_or_keep_aside(file, file_bytes);
  if (!text) return {};
  if (auto names = parse(*text)) return std::move(*names);
  // Written whole by rename, so never half written: what does not read is kept, not overwritten.
  auto kept = home_files::keep_aside(file);
  std::fprintf(stderr, "%s is not a list of groups%s\n", file.c_str(),
               kept ? ", so it was kept aside"
                    : (", and could not be kept aside: " + error_text::of_errno(kept.error())).c_str());
  return {};
}

std::expected<void, std::string> write(const std::filesystem::path& file, const std::vector<std::string>& names) {
  std::size_t left_out = 0;
  const auto text = text_of(names, &left_out);
  // Names without room are only reported; the write goes ahead with the rest and can still
  // succeed.
  if (left_out) std::fprintf(stderr, "%s: %zu groups do not fit and are not kept\n", file.c_str(), left_out);
  if (auto replaced = home_files::replace(file, text); !replaced)
    return std::unexpected(file.filename().string() +
                           " could not be written: " + error_text::of_errno(replaced.error()));
  return {};
}

}  // namespace system_requests::contacts::kept_groups
