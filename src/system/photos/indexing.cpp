#include "system/photos/indexing.hpp"

#include "heif_info/heif_info.hpp"
#include "system/local_time.hpp"

#include <fcntl.h>
#include <gdk-pixbuf/gdk-pixbuf.h>
#include <glib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <set>
#include <utility>

namespace system_requests::photos::indexing {

namespace {

constexpr std::array picture_endings{".jpg",  ".jpeg", ".jpe",  ".png", ".heic", ".heif",
                                     ".webp", ".tif",  ".tiff", ".gif", ".bmp"};

// EXIF sits at the start of a file; this is more than any camera writes before it.
constexpr std::size_t head_bytes = std::size_t{256} * 1024;

bool is_picture_name(const std::string& name) {
  std::string lower(name);
  std::transform(lower.begin(), lower.end(), lower.begin(), [](unsigned char c) { return std::tolower(c); });
  return std::any_of(picture_endings.begin(), picture_endings.end(),
                     [&](std::string_view end) { return lower.ends_with(end); });
}

std::optional<std::string> head_of(const std::string& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
  if (fd < 0) return std::nullopt;
  struct stat info {};
  if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
    ::close(fd);
    return std::nullopt;
  }
  std::string bytes(head_bytes, '\0');
  std::size_t have = 0;
  while (have < bytes.size()) {
    const ssize_t got = ::read(fd, bytes.data() + have, bytes.size() - have);
    if (got <= 0) break;
    have += static_cast<std::size_t>(got);
  }
  ::close(fd);
  bytes.resize(have);
  return bytes;
}

}  // namespace

std::filesystem::path default_folder() {
  if (const char* pictures = g_get_user_special_dir(G_USER_DIRECTORY_PICTURES)) return pictures;
  return std::filesystem::path(g_get_home_dir()) / "Pictures";
}

namespace {

// Deep enough for any real folder tree; a deeper one is left unread below this.
constexpr int most_depth = 64;

struct Walk {
  std::set<std::pair<dev_t, ino_t>> seen;  // folders already walked: links followed once, loops end
  std::vector<FoundFile> found;

  // `relative` is the folder's path below the top, "" for the top itself.
  void folder(const std::filesystem::path& path, const std::string& relative, int depth) {
    struct stat info {};
    if (depth > most_depth || ::stat(path.c_str(), &info) != 0 || !S_ISDIR(info.st_mode)) return;
    if (!seen.insert({info.st_dev, info.st_ino}).second) return;
    // In name order, so a folder reached through two links is always found by the same one and
    // its album keeps its name from run to run.
    std::vector<std::filesystem::path> entries;
    std::error_code error;
    std::filesystem::directory_iterator it(path, std::filesystem::directory_options::skip_permission_denied, error);
    for (; !error && it != std::filesystem::directory_iterator(); it.increment(error)) {
      if (!it->path().filename().string().starts_with(".")) entries.push_back(it->path());
    }
    std::sort(entries.begin(), entries.end());
    for (const auto& entry_path : entries) {
      const auto name = entry_path.filename().string();
      struct stat entry {};
      if (::lstat(entry_path.c_str(), &entry) != 0) continue;
      // A folder link (a phone's import folder) is followed; a file link is not a photo of the library.
      if (S_ISDIR(entry.st_mode) || S_ISLNK(entry.st_mode)) {
        folder(entry_path, relative.empty() ? name : (relative + "/").append(name), depth + 1);
        continue;
      }
      if (!S_ISREG(entry.st_mode) || !is_picture_name(name)) continue;
      found.push_back({entry_path.string(), static_cast<std::int64_t>(entry.st_size),
                       static_cast<std::int64_t>(entry.st_mtim.tv_sec) * 1'000'000'000 + entry.st_mtim.tv_nsec,
                       relative});
    }
  }
};

}  // namespace

std::vector<FoundFile> walk(const std::filesystem::path& folder) {
  Walk walk;
  walk.folder(folder, "", 0);
  return std::move(walk.found);
}

std::optional<rules::Taken> taken_of(const exif::Facts& facts) {
  if (!facts.wall) return std::nullopt;
  const auto wall = static_cast<double>(*facts.wall);
  // With the camera's offset the instant is known; without it the camera's clock was local: the
  // instant whose local time reads `wall`. Either way it is shown at this computer's offset then.
  const double seconds = facts.offset
                             ? wall - *facts.offset
                             : wall - local_time::local_offset_near(wall - local_time::local_offset_near(wall));
  return rules::Taken{seconds, local_time::local_offset_near(seconds)};
}

namespace {

// Whether gdk-pixbuf has a loader for HEIC pictures (heif-gdk-pixbuf): asked once.
bool can_show_heic() {
  static const bool can = [] {
    bool found = false;
    GSList* formats = gdk_pixbuf_get_formats();
    for (GSList* at = formats; at && !found; at = at->next) {
      gchar** types = gdk_pixbuf_format_get_mime_types(static_cast<GdkPixbufFormat*>(at->data));
      for (gchar** type = types; type && *type && !found; ++type) found = g_strcmp0(*type, "image/heic") == 0;
      g_strfreev(types);
    }
    g_slist_free(formats);
    return found;
  }();
  return can;
}

// A HEIF file keeps its EXIF block as an item of its own, anywhere in the file, and its turn in
// the container, which its decoder applies: the size libheif gives is the size shown, and the
// EXIF orientation (a copy of that turn) is not applied a second time. libheif reads the size
// without decoding the picture, which the gdk-pixbuf loader would do in full.
std::optional<FileFacts> heif_facts(const std::string& path) {
  if (!can_show_heic()) return std::nullopt;
  auto read = heif_info::read(path);
  if (!read) return std::nullopt;
  FileFacts facts;
  facts.width = static_cast<std::uint64_t>(read->width);
  facts.height = static_cast<std::uint64_t>(read->height);
  if (read->exif) {
    if (auto exif = exif::read(*read->exif)) {
      facts.taken = taken_of(*exif);
      if (exif->latitude && exif->longitude) facts.place = rules::Place{*exif->latitude, *exif->longitude};
    }
  }
  return facts;
}

}  // namespace

std::optional<FileFacts> read_facts(const std::string& path) {
  auto head = head_of(path);
  if (head && heif_info::in_type_box(*head)) return heif_facts(path);
  // What shows it must read it: a picture without a picture is no photo of the library.
  int width = 0, height = 0;
  if (!gdk_pixbuf_get_file_info(path.c_str(), &width, &height) || width <= 0 || height <= 0) return std::nullopt;
  FileFacts facts;
  facts.width = static_cast<std::uint64_t>(width);
  facts.height = static_cast<std::uint64_t>(height);
  if (head) {
    if (auto read = exif::read(*head)) {
      facts.orientation = read->orientation;
      facts.taken = taken_of(*read);
      if (read->latitude && read->longitude) facts.place = rules::Place{*read->latitude, *read->longitude};
    }
  }
  if (exif::turns_sideways(facts.orientation)) std::swap(facts.width, facts.height);
  return facts;
}

}  // namespace system_requests::photos::indexing
