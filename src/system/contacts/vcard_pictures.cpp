#include "system/contacts/vcard_pictures.hpp"

#include "base64/base64.hpp"
#include "home_files/home_files.hpp"
#include "system/contacts/vcard_attributes.hpp"

#include <dirent.h>
#include <glib.h>
#include <glib/gstdio.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <map>

namespace system_requests::contacts::vcards {

namespace {

bool within(const std::string& path, const std::string& folder) {
  return path.size() > folder.size() && path.compare(0, folder.size(), folder) == 0 && path[folder.size()] == '/';
}

std::optional<std::string> real_path(const std::string& path) {
  char* real = ::realpath(path.c_str(), nullptr);
  if (!real) return std::nullopt;
  std::string out = real;
  std::free(real);
  return out;
}

// The real path of a folder, looked up again after a second: a load asks whether every card's
// picture file is there, and those files share a folder or two.
std::optional<std::string> real_folder(const std::string& folder) {
  struct Seen {
    std::string real;
    std::chrono::steady_clock::time_point at;
  };
  thread_local std::map<std::string, Seen> seen;
  const auto now = std::chrono::steady_clock::now();
  if (auto it = seen.find(folder); it != seen.end() && now - it->second.at < std::chrono::seconds(1))
    return it->second.real;
  auto real = real_path(folder);
  if (!real) {
    seen.erase(folder);
    return std::nullopt;
  }
  if (seen.size() >= 16) seen.clear();
  seen[folder] = Seen{*real, now};
  return real;
}

// The real path of a file, its folder's looked up as real_folder does; a file that is a link is
// resolved whole.
std::optional<std::string> real_file(const std::string& path, GStatBuf& seen) {
  const auto slash = path.rfind('/');
  if (slash != std::string::npos && slash > 0) {
    const auto base = path.substr(slash + 1);
    if (!base.empty() && base != "." && base != "..")
      if (auto folder = real_folder(path.substr(0, slash))) {
        auto file = *folder + "/" + base;
        if (g_lstat(file.c_str(), &seen) != 0) return std::nullopt;
        if (!S_ISLNK(seen.st_mode)) return file;
      }
  }
  auto real = real_path(path);
  if (!real || g_stat(real->c_str(), &seen) != 0) return std::nullopt;
  return real;
}

// A picture file the data server's local books keep, never any other file a card may name. Only
// whether there is one (no bytes wanted) is looked at as a load asks it of every card: the folders'
// real paths kept a second.
std::string books_folder() { return std::string(g_get_user_data_dir()) + "/evolution/addressbook"; }

std::optional<std::string> photo_file(const std::string& uri, bool want_bytes, PictureListing* listing) {
  gchar* name = g_filename_from_uri(uri.c_str(), nullptr, nullptr);
  if (!name) return std::nullopt;
  const std::string given = name;
  g_free(name);
  if (!want_bytes && listing && listing->plain_file(given)) return std::string();
  const std::string books = books_folder();
  if (!want_bytes) {
    GStatBuf seen{};
    auto folder = real_folder(books);
    auto path = folder ? real_file(given, seen) : std::nullopt;
    if (!path || !within(*path, *folder) || !S_ISREG(seen.st_mode) ||
        static_cast<std::size_t>(seen.st_size) > photo_limit)
      return std::nullopt;
    return std::string();
  }
  auto path = real_path(given);
  auto folder = real_path(books);
  if (!path || !folder || !within(*path, *folder)) return std::nullopt;
  // Read as the app's own files are: a FIFO or device put there after the check never holds the
  // worker, and a file that grows past the limit is not read whole. It is a picture, read as data,
  // whoever owns it.
  auto bytes = home_files::read(*path, photo_limit, home_files::Links::refused, home_files::Owners::anyone);
  if (!bytes) return std::nullopt;
  return std::move(*bytes);
}

// The plain files of a folder a card names, when it is the data server's own address-book folder
// or one inside it; none for any other folder, one that cannot be listed, or one too large to list.
std::optional<PictureListing::Files> plain_files_of(const std::string& folder) {
  constexpr std::size_t most = 200000;
  const auto books = real_path(books_folder());
  const auto real = books ? real_path(folder) : std::nullopt;
  if (!real || (*real != *books && !within(*real, *books))) return std::nullopt;
  DIR* listed = ::opendir(real->c_str());
  if (!listed) return std::nullopt;
  PictureListing::Files files;
  std::size_t entries = 0;
  while (const dirent* entry = ::readdir(listed)) {
    if (++entries > most) {
      ::closedir(listed);
      return std::nullopt;
    }
    // A file system that gives no kinds lists nothing: each file is looked at.
    if (entry->d_type != DT_REG) continue;
    const std::string_view name = entry->d_name;
    files.sorted.emplace_back(static_cast<std::uint32_t>(files.names.size()), static_cast<std::uint32_t>(name.size()));
    files.names += name;
  }
  ::closedir(listed);
  const std::string_view names = files.names;
  std::sort(files.sorted.begin(), files.sorted.end(), [names](const auto& a, const auto& b) {
    return names.substr(a.first, a.second) < names.substr(b.first, b.second);
  });
  return files;
}

}  // namespace

std::optional<std::string> photo_of(EVCardAttribute* attr, bool want_bytes, PictureListing* listing) {
  const auto encoding = param_words(attr, "ENCODING");
  if (std::find(encoding.begin(), encoding.end(), "B") != encoding.end() ||
      std::find(encoding.begin(), encoding.end(), "BASE64") != encoding.end()) {
    GString* decoded = api().e_vcard_attribute_get_value_decoded(attr);
    if (!decoded) return std::nullopt;
    std::optional<std::string> bytes;
    if (decoded->len > 0 && decoded->len <= photo_limit)
      bytes = want_bytes ? std::string(decoded->str, decoded->len) : std::string();
    g_string_free(decoded, TRUE);
    return bytes;
  }
  const auto value = first_value(attr);
  if (value.starts_with("data:")) {
    const auto comma = value.find(',');
    if (comma == std::string::npos || value.substr(0, comma).find(";base64") == std::string::npos) return std::nullopt;
    auto bytes = base64::decode(std::string_view(value).substr(comma + 1));
    if (!bytes || bytes->empty() || bytes->size() > photo_limit) return std::nullopt;
    if (!want_bytes) bytes->clear();
    return bytes;
  }
  if (value.starts_with("file:")) return photo_file(value, want_bytes, listing);
  return std::nullopt;
}

bool PictureListing::Files::has(std::string_view name) const {
  const std::string_view all = names;
  const auto at = std::lower_bound(
      sorted.begin(), sorted.end(), name,
      [all](const auto& file, std::string_view wanted) { return all.substr(file.first, file.second) < wanted; });
  return at != sorted.end() && all.substr(at->first, at->second) == name;
}

bool PictureListing::plain_file(const std::string& path) {
  const std::string_view whole = path;
  const auto slash = whole.rfind('/');
  if (slash == std::string_view::npos || slash == 0 || slash + 1 == whole.size()) return false;
  const std::string_view base = whole.substr(slash + 1);
  if (base == "." || base == "..") return false;
  const std::string_view folder = whole.substr(0, slash);
  std::lock_guard held(lock_);
  auto at = folders_.find(folder);
  if (at == folders_.end()) {
    // Bounded: a card names what it likes.
    if (folders_.size() >= 64) return false;
    std::string named(folder);
    auto files = plain_files_of(named);
    at = folders_.emplace(std::move(named), std::move(files)).first;
  }
  return at->second && at->second->has(base);
}

}  // namespace system_requests::contacts::vcards
