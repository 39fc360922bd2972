#pragma once
// The granted folder and the paths inside it. Every path the engine gives is relative to the folder
// and refused when it would lead outside, also through symbolic links.
//
// Checking a path and acting on it are separate steps, so acting never trusts the checked text:
// `locate` walks the path again from the folder's own descriptor, one `openat` with O_NOFOLLOW per
// step, reading each link itself. A link swapped in after the check is then walked like any other
// link and refused when it leads outside.

#include "system/failure.hpp"
#include "system/files/descriptor.hpp"

#include <nlohmann/json.hpp>

#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

namespace system_requests::files::paths {

using nlohmann::json;

inline constexpr std::string_view outside_text = "That path is outside the folder.";

// A place inside a folder: `path` for the file system (links in the middle replaced by their
// targets, a link as the last name kept), `relative` the normalised folder-relative text ("" is
// the folder itself).
struct Resolved {
  std::string path;
  std::string relative;
  bool operator==(const Resolved&) const = default;
};

// A directory reached by a walk and the name acted on in it; an empty name is the directory itself.
struct Place {
  std::shared_ptr<const Fd> dir;
  std::string dir_path;  // canonical text of `dir`
  std::string name;
  std::string path() const;
};

// Why a walk stopped: it would lead outside, into the app's own files, or the file system said no.
struct WalkError {
  bool outside = false;
  bool own = false;
  std::error_code error;
};

class Folder {
 public:
  // The canonical path, every link resolved.
  const std::string& path() const { return path_; }

  std::expected<Resolved, Failure> resolve(std::string_view text) const;
  // The key read as text; missing or null is the folder itself.
  std::expected<Resolved, Failure> path_arg(const json& args, std::string_view key) const;
  // Whether `path` (absolute), every link followed, exists inside the folder.
  bool inside(const std::string& path) const;

  enum class Last { as_is, followed };
  // Walks to a resolved place through descriptors: the last name as it is, or with a link there
  // followed (inside only). Missing steps before the last name fail with ENOENT, unless
  // `make_folders`, which creates them (mode 0777 less the mask).
  std::expected<Place, WalkError> locate(const Resolved& resolved, Last last, bool make_folders = false) const;
  // The folder's own descriptor (O_PATH).
  int fd() const { return fd_->get(); }

 private:
  friend std::expected<Folder, Failure> folder_at(std::string_view text);
  std::string path_;
  std::shared_ptr<const Fd> fd_;
};

std::expected<Folder, Failure> folder_of(const json& args);
std::expected<Folder, Failure> folder_at(std::string_view text);

// The place's path when the directory the walk holds is still at the path it was checked at
// (the system's own name for the descriptor); none when it moved or cannot be told.
std::optional<std::string> still_at(const Place& place);

// "{base}/{name}", or the name alone for an empty base.
std::string joined(std::string_view base, std::string_view name);

// A file-system error met after the path checks: not found, denied, or the system's words.
Failure io_failure(std::error_code error, std::string_view relative);
Failure walk_failure(const WalkError& error, std::string_view relative);
// "The folder" for the folder itself, else the relative text.
std::string named(std::string_view relative);

// "{base}/{name}" for absolute paths, with no doubled "/" below the root.
std::string child_path(std::string_view base, std::string_view name);

// Whether `path` lies in `root`, compared part by part.
bool starts_with_parts(std::string_view path, std::string_view root);

}  // namespace system_requests::files::paths

namespace system_requests::files::seams {
// Test hooks, empty in the app: run between a path's check and its use.
inline std::function<void()> after_check;
}  // namespace system_requests::files::seams
