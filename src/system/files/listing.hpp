#pragma once
// The folder walk shared by "list" and the folder watcher, and the name pattern of "list".

#include "system/files/paths.hpp"

#include <chrono>
#include <cstdint>
#include <deque>
#include <memory>
#include <memory_resource>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

namespace system_requests::files::listing {

using Time = std::chrono::system_clock::time_point;

struct Entry {
  std::string_view path;  // relative to the granted folder, kept by the walk's `Entries`
  std::optional<Time> modified;
  std::uint64_t size = 0;   // 0 for a folder
  std::size_t name_at = 0;  // where the name begins in the path
  bool is_folder = false;   // with links followed
  // UTF-8, invalid sequences as U+FFFD: the path's last part.
  std::string_view name() const { return path.substr(name_at); }
};

// A walk's entries and the texts of their paths, all in blocks of memory that never move and are
// freed together: a large tree costs no allocation per entry, and no entry moves as the list grows.
// The texts live as long as the entries do.
class Entries {
 public:
  Entries() : blocks_(std::make_shared<std::pmr::monotonic_buffer_resource>(64 * 1024)), list_(blocks_.get()) {}
  // The blocks are shared, not handed over: the moved-from deque still holds a little of them. Not
  // noexcept: moving a deque allocates a map for the moved-from one.
  // NOLINTNEXTLINE(performance-move-constructor-init,performance-noexcept-move-constructor)
  Entries(Entries&& other) : blocks_(other.blocks_), list_(std::move(other.list_)) {}
  Entries& operator=(Entries&&) = delete;

  // `base` "/" `name` (`name` alone when `base` is zero-length), kept here.
  std::string_view path_text(std::string_view base, std::string_view name);
  void push_back(const Entry& entry) { list_.push_back(entry); }
  template <class Drop>
  void erase_if(Drop drop) {
    std::erase_if(list_, drop);
  }

  auto begin() const { return list_.begin(); }
  auto end() const { return list_.end(); }
  std::size_t size() const { return list_.size(); }

 private:
  std::shared_ptr<std::pmr::monotonic_buffer_resource> blocks_;  // first, so it ends last
  std::pmr::deque<Entry> list_;
};

// Walks the directory open at `dir` (readable, not O_PATH), whose folder-relative text is
// `relative`. Names beginning with "." are skipped; a link is listed only when it leads inside the
// folder, with its target's kind and metadata, and never entered; items whose metadata cannot be
// read are skipped; a folder's children come before it. Failing to read the directory itself is
// the walk's failure; a subfolder's failure leaves what it added.
std::expected<void, std::error_code> walk(const paths::Folder& folder, int dir, std::string_view relative,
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
