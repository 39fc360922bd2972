/*
 * Lists a directory tree through open descriptors, so that each name is looked up in the directory
 * actually held. `walk_path` has the folder locate the start, opens it for reading and hands it to
 * `walk`, which calls itself for subfolders. All levels append to one `Entries`, and the path text
 * stored for a folder is the `relative` of the walk below it. `by_path` returns pointers into that
 * list, so they are good only while the `Entries` lives. `glob_matches` stands apart and works on
 * two texts alone.
 */
#include "system/files/listing.hpp"

#include "system/own_files.hpp"
#include "unicode/text.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstring>

namespace system_requests::files::listing {

namespace {

std::error_code last_error() { return {errno, std::generic_category()}; }

std::optional<Time> modified_of(const struct stat& st) {
  using namespace std::chrono;
  return Time(duration_cast<system_clock::duration>(seconds(st.st_mtim.tv_sec) + nanoseconds(st.st_mtim.tv_nsec)));
}

// Code points of a UTF-8 text (already valid: it comes from the lower-casing).
std::vector<char32_t> code_points(std::string_view text) {
  // The lead byte tells the length, and each later byte adds six bits. For C3 A9 the length is 2,
  // the lead keeps C3 & 1F = 3, and 3 << 6 | 29 gives E9.
  std::vector<char32_t> out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size();) {
    const auto lead = static_cast<unsigned char>(text[i]);
    const int length = lead < 0x80 ? 1 : lead < 0xE0 ? 2 : lead < 0xF0 ? 3 : 4;
    char32_t point = length == 1 ? lead : lead & (0x7F >> length);
    // The bound on `i + k` keeps a sequence cut off at the end from reading past the text.
    for (int k = 1; k < length && i + k < text.size(); ++k)
      point = (point << 6) | (static_cast<unsigned char>(text[i + k]) & 0x3F);
    out.push_back(point);
    i += length;
  }
  return out;
}

}  // namespace

// The text has no closing NUL, so it must not go to the system as a C string. Base "docs" and name
// "a.txt" take 4 + 1 + 5 = 10 bytes.
std::string_view Entries::path_text(std::string_view base, std::string_view name) {
  const std::size_t size = base.empty() ? name.size() : base.size() + 1 + name.size();
  auto* text = static_cast<char*>(blocks_->allocate(size, 1));
  char* at = text;
  if (!base.empty()) {
    std::memcpy(at, base.data(), base.size());
    at += base.size();
    *at++ = '/';
  }
  if (!name.empty()) std::memcpy(at, name.data(), name.size());
  return {text, size};
}

std::expected<void, std::error_code> walk(const paths::Folder& folder, int dir, std::string_view relative,
                                          bool recursive, Entries& out) {
  // The stream owns its own copy, so the caller's descriptor stays theirs.
  const int own = ::fcntl(dir, F_DUPFD_CLOEXEC, 0);
  if (own < 0) return std::unexpected(last_error());
  // The duplicate shares its read position with the caller's descriptor, hence the rewind before
  // reading.
  DIR* stream = ::fdopendir(own);
  if (!stream) {
    // Taken before `close`, which may change errno.
    const auto error = last_error();
    ::close(own);
    return std::unexpected(error);
  }
  ::rewinddir(stream);
  const int fd = ::dirfd(stream);
  std::expected<void, std::error_code> result;
  for (;;) {
    // `readdir` returns null both at the end and on an error; errno, cleared first, tells them
    // apart.
    errno = 0;
    const dirent* item = ::readdir(stream);
    if (!item) {
      if (errno != 0) result = std::unexpected(last_error());
      break;
    }
    const std::string_view raw = item->d_name;
    // This also drops "." and "..", without which the recursion would not end.
    if (raw.starts_with('.')) continue;
    // Most names are ASCII, which needs no decoding.
    std::string decoded;
    std::string_view name = raw;
    // The decoded name is for the listing; system calls keep using the raw bytes, since a name
    // with U+FFFD put in would be another file.
    if (!std::ranges::all_of(raw, [](char c) { return static_cast<unsigned char>(c) < 0x80; }))
      name = decoded = unicode::decode_lossy(raw);
    Entry entry;
    entry.path = out.path_text(relative, name);
    entry.name_at = entry.path.size() - name.size();
    struct stat st {};
    if (::fstatat(fd, item->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
    const bool link = S_ISLNK(st.st_mode);
    if (link) {
      // Listed with its target's metadata, reached through the same checked walk as any path.
      auto place =
          folder.locate(paths::Resolved{{}, paths::joined(relative, std::string(raw))}, paths::Folder::Last::followed);
      // A link that dangles or leads outside ends here and is left out.
      if (!place) continue;
      const int at = place->dir->get();
      // A target ending in ".." leaves no name, so the directory reached is itself measured.
      if (place->name.empty() ? ::fstat(at, &st) != 0
                              : ::fstatat(at, place->name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0)
        continue;
    }
    // The app's own folders are no part of what the tools see.
    if (S_ISDIR(st.st_mode) && own_files::is_own_folder(st)) continue;
    entry.modified = modified_of(st);
    entry.is_folder = S_ISDIR(st.st_mode);
    entry.size = entry.is_folder ? 0 : static_cast<std::uint64_t>(st.st_size);
    // A link to a folder is listed as a folder but not entered, so links cannot make the walk go
    // round in circles.
    if (entry.is_folder && !link && recursive) {
      // If the folder was swapped for a link since the `fstatat`, the open fails and the folder is
      // listed without children.
      const int child = ::openat(fd, item->d_name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
      if (child >= 0) {
        (void)walk(folder, child, entry.path, true, out);
        ::close(child);
      }
    }
    out.push_back(entry);
  }
  ::closedir(stream);
  return result;
}

std::expected<Entries, std::error_code> walk_path(const paths::Folder& folder, const std::string& relative,
                                                  bool recursive) {
  auto place = folder.locate(paths::Resolved{{}, relative}, paths::Folder::Last::followed);
  // A refusal as outside carries no system error of its own, so a link error code stands in for
  // it.
  if (!place)
    return std::unexpected(place.error().outside ? std::make_error_code(std::errc::too_many_symbolic_link_levels)
                                                 : place.error().error);
  // The located descriptor is O_PATH and cannot be read, so the directory is opened again,
  // relative to it.
  const int dir = place->name.empty() ? ::openat(place->dir->get(), ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC)
                                      : ::openat(place->dir->get(), place->name.c_str(),
                                                 O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (dir < 0) return std::unexpected(last_error());
  Entries entries;
  auto walked = walk(folder, dir, relative, recursive, entries);
  ::close(dir);
  if (!walked) return std::unexpected(walked.error());
  return entries;
}

// Goes back only to the latest "*", letting it take one more character after each mismatch. With
// "*ab" and "aab", the first "a" matches, "b" fails against the second "a", the star takes one
// character, and "ab" then matches.
bool glob_matches(std::string_view pattern_text, std::string_view name_text) {
  const auto pattern = code_points(unicode::lower(pattern_text));
  const auto name = code_points(unicode::lower(name_text));
  std::size_t p = 0, n = 0;
  std::optional<std::size_t> star;
  std::size_t star_n = 0;
  while (n < name.size()) {
    if (p < pattern.size() && pattern[p] == U'*') {
      star = p++;
      star_n = n;
    } else if (p < pattern.size() && (pattern[p] == U'?' || pattern[p] == name[n])) {
      ++p;
      ++n;
    } else if (star) {
      p = *star + 1;
      n = ++star_n;
    } else {
      return false;
    }
  }
  while (p < pattern.size() && pattern[p] == U'*') ++p;
  // Pattern left over after trailing stars means the name was too short.
  return p == pattern.size();
}

std::vector<const Entry*> by_path(const Entries& entries) {
  // Each path's view sorted beside its entry, so a comparison reads the two texts and nothing more.
  std::vector<std::pair<std::string_view, const Entry*>> keyed;
  keyed.reserve(entries.size());
  for (const auto& entry : entries) keyed.emplace_back(entry.path, &entry);
  // Byte order does not keep a folder's children right after it: "a-b" sorts between "a" and
  // "a/b", because "-" is below "/".
  std::sort(keyed.begin(), keyed.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  std::vector<const Entry*> order;
  order.reserve(keyed.size());
  for (const auto& [path, entry] : keyed) order.push_back(entry);
  return order;
}

}  // namespace system_requests::files::listing
