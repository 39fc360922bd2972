/*
 * Keeps a store's list of owed objects in one JSON file under the key "owed", gives it back at a
 * later start, and replaces or removes the file as the list changes. Reading and writing share one
 * byte limit. Trouble on reading gives an empty list, while trouble on writing or removing comes
 * back to the caller as text.
 */
#include "system/stores/take_back.hpp"

#include "error_text/error_text.hpp"
#include "json_bounds/json_bounds.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

namespace system_requests::stores {

namespace {

// {"owed": [entry, ...]}, an entry an object of texts, lists of texts and flags.
constexpr json_bounds::Limits limits{.depth = 8, .bytes = take_back_bytes};

}  // namespace

std::vector<nlohmann::json> TakeBack::read() const {
  auto text = home_files::read_or_keep_aside(file_, take_back_bytes);
  if (!text) return {};
  auto value = json_bounds::read(*text, limits);
  if (value && value->is_object())
    if (auto owed = value->find("owed"); owed != value->end() && owed->is_array()) {
      // An element that is not an object is skipped: [{"a":1}, 5] gives one entry.
      std::vector<nlohmann::json> entries;
      for (auto& entry : *owed)
        if (entry.is_object()) entries.push_back(std::move(entry));
      return entries;
    }
  // Written whole by rename, so never half written: what does not read is kept, not overwritten.
  auto kept = home_files::keep_aside(file_);
  std::fprintf(stderr, "%s is not a list of what is owed%s\n", file_.c_str(),
               kept ? ", so it was kept aside"
                    : (", and could not be kept aside: " + error_text::of_errno(kept.error())).c_str());
  return {};
}

std::expected<void, std::string> TakeBack::keep(const std::vector<nlohmann::json>& entries,
                                                home_files::Lasting lasting) const {
  if (entries.empty()) {
    // A file that is already gone counts as removed, so keeping an empty list twice succeeds.
    if (::unlink(file_.c_str()) != 0 && errno != ENOENT)
      return std::unexpected(file_.filename().string() + " could not be removed: " + error_text::of_errno(errno));
    if (lasting == home_files::Lasting::app_end) return {};
    // The removal itself lasts once the folder is synced.
    const auto folder = file_.has_parent_path() ? file_.parent_path() : std::filesystem::path(".");
    if (const int dir = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC); dir >= 0) {
      ::fsync(dir);
      ::close(dir);
    }
    return {};
  }
  // Bytes that are not UTF-8 become U+FFFD here; the default handler would throw.
  const auto text = nlohmann::json{{"owed", entries}}.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
  // Checked before replacing, so a list over the limit leaves the earlier file as it was.
  if (text.size() > take_back_bytes) return std::unexpected(file_.filename().string() + " would be too large");
  if (auto replaced = home_files::replace(file_, text, lasting); !replaced)
    return std::unexpected(file_.filename().string() +
                           " could not be written: " + error_text::of_errno(replaced.error()));
  return {};
}

}  // namespace system_requests::stores
