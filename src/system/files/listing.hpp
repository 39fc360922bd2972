#pragma once
// The folder walk shared by "list" and the folder watcher, and the name pattern of "list".

#include "system/files/paths.hpp"

#include <chrono>
#include <cstdint>
#include <deque>
#include <optional>
#include <string>
#include <system_error>
#include <vector>

namespace system_requests::files::listing {

using Time = std::chrono::system_clock::time_point;

struct Entry {
  std::string path;  // relative to the granted folder
  std::size_t name_at = 0;  // where the name begins in the path
  std::optional<Time> modified;
  std::uint64_t size = 0;  // 0 for a folder
  bool is_folder = false;  // with links followed
  bool operator==(const Entry&) const = default;
  // UTF-8, invalid sequences as U+FFFD: the path's last part.
  std::string_view name() const { return std::string_view(path).substr(name_at); }
};

// A walk's entries: a deque, so a large tree's entries stay where they were put as it grows.
using Entries = std::deque<Entry>;

// Walks the directory open at `dir` (readable, not O_PATH), whose folder-relative text is
// `relative`. Names beginning with "." are skipped; a link is listed only when it leads inside the
// folder, with its target's kind and metadata, and never entered; items whose metadata cannot be
// read are skipped; a folder's children come before it. Failing to read the directory itself is
// the walk's failure; a subfolder's failure leaves what it added.
std::expected<void, std::error_code> walk(const paths::Folder& folder, int dir, const std::string& relative,
                                          bool recursive, Entries& out);

// The same walk from a folder-relative directory.
std::expected<Entries, std::error_code> walk_path(const paths::Folder& folder, const std::string& relative,
                                                             bool recursive);

// Whole-name match after full lower-casing of both: "*" any run, "?" one character.
bool glob_matches(std::string_view pattern, std::string_view name);

// The entries in path order, byte for byte: the entries stay where they are, so a large listing
// moves pointers, not its texts.
std::vector<const Entry*> by_path(const Entries& entries);

}  // namespace system_requests::files::listing
