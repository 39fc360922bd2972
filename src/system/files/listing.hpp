#pragma once
// The folder walk shared by "list" and the folder watcher, and the name pattern of "list".

#include "system/files/paths.hpp"

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <system_error>
#include <vector>

namespace system_requests::files::listing {

using Time = std::chrono::system_clock::time_point;

struct Entry {
  std::string path;  // relative to the granted folder
  std::string name;  // UTF-8, invalid sequences as U+FFFD
  std::optional<Time> modified;
  std::uint64_t size = 0;  // 0 for a folder
  bool is_folder = false;  // with links followed
  bool operator==(const Entry&) const = default;
};

// Walks the directory open at `dir` (readable, not O_PATH), whose folder-relative text is
// `relative`. Names beginning with "." are skipped; a link is listed only when it leads inside the
// folder, with its target's kind and metadata, and never entered; items whose metadata cannot be
// read are skipped; a folder's children come before it. Failing to read the directory itself is
// the walk's failure; a subfolder's failure leaves what it added.
std::expected<void, std::error_code> walk(const paths::Folder& folder, int dir, const std::string& relative,
                                          bool recursive, std::vector<Entry>& out);

// The same walk from a folder-relative directory.
std::expected<std::vector<Entry>, std::error_code> walk_path(const paths::Folder& folder, const std::string& relative,
                                                             bool recursive);

// Whole-name match after full lower-casing of both: "*" any run, "?" one character.
bool glob_matches(std::string_view pattern, std::string_view name);

// Sorted by path, byte for byte.
void sort_by_path(std::vector<Entry>& entries);

}  // namespace system_requests::files::listing
