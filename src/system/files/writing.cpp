/*
 * Writes the bytes given as text or base64 to a file under a folder, by replacing, appending or
 * creating. The arguments are checked before the disk is touched. The target is then located
 * twice: first as it stands, for refusals and its old permissions, then for the write itself. File
 * operations go through the descriptor of the located directory, and a failed write is undone as
 * far as that cannot harm another writer's data.
 */
#include "system/files/writing.hpp"

#include "base64/base64.hpp"
#include "system/fields.hpp"
#include "system/files/file_access.hpp"
#include "system/files/rules.hpp"
#include "system/own_files.hpp"

#include <fcntl.h>
#include <sys/stat.h>

#include <cstdio>
#include <optional>
#include <random>

namespace system_requests::files::tools {

using paths::Folder;
using paths::Place;

namespace {

// The leading dot also keeps the file out of folder watching, which skips events on hidden parts.
// The name takes 13 characters and 16 hex digits, 30 bytes with the terminator.
std::string temp_name() {
  thread_local std::mt19937_64 random{std::random_device{}()};
  char name[32];
  std::snprintf(name, sizeof name, ".tovra-write-%016llx", static_cast<unsigned long long>(random()));
  return name;
}

// A whole new content: written beside the file, flushed, then renamed over it, so a failed write
// leaves the old file as it was. The old file's permissions stay.
std::expected<std::uint64_t, std::error_code> replace(const Place& place, std::string_view bytes,
                                                      std::optional<mode_t> old_mode) {
  const int dir = place.dir->get();
  std::string temp;
  Fd file;
  for (int tries = 0; tries < 8 && !file; ++tries) {
    temp = temp_name();
    // O_EXCL refuses a name already taken, even by a link. Only that error leads to another name,
    // for at most eight tries.
    file = Fd(::openat(dir, temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666));
    if (!file && errno != EEXIST) return std::unexpected(last_error());
  }
  if (!file) return std::unexpected(std::make_error_code(std::errc::file_exists));
  // The error is passed in before the unlink runs, so a failing unlink cannot overwrite it through
  // errno.
  auto fail = [&](std::error_code error) -> std::expected<std::uint64_t, std::error_code> {
    ::unlinkat(dir, temp.c_str(), 0);
    return std::unexpected(error);
  };
  // The umask cuts the mode given to openat but not this one: an old mode of 0100640 gives exactly
  // 0640.
  if (old_mode && ::fchmod(file.get(), *old_mode & 07777) != 0) return fail(last_error());
  if (auto written = write_all(file.get(), bytes); !written) return fail(written.error());
  // Flushed before the rename, or a crash could leave the file's name on content that never
  // reached the disk.
  if (::fsync(file.get()) != 0) return fail(last_error());
  struct stat st {};
  // The size is read before the rename, while a failure can still be undone with the old file in
  // place.
  if (::fstat(file.get(), &st) != 0) return fail(last_error());
  if (::renameat(dir, temp.c_str(), dir, place.name.c_str()) != 0) return fail(last_error());
  Fd folder(::openat(dir, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  // Makes the rename itself durable. A failure is ignored, because the new content is already in
  // place.
  if (folder) ::fsync(folder.get());
  return static_cast<std::uint64_t>(st.st_size);
}

}  // namespace

Outcome write(const Folder& folder, const json& args) {
  auto resolved = folder.path_arg(args, "path");
  if (!resolved) return std::unexpected(resolved.error());
  const auto& relative = resolved->relative;
  if (relative.empty()) return std::unexpected(Failure::problem("path is required."));
  auto text = fields::text_field(args, "text");
  if (!text) return std::unexpected(Failure::problem(text.error()));
  auto base64 = fields::text_field(args, "base64");
  if (!base64) return std::unexpected(Failure::problem(base64.error()));
  // Equal means both were given or neither.
  if (text->has_value() == base64->has_value())
    return std::unexpected(Failure::problem("Give exactly one of text or base64."));
  std::string bytes;
  if (*text) {
    bytes = std::move(**text);
  } else {
    auto decoded = base64::decode(**base64);
    if (!decoded) return std::unexpected(Failure::problem("base64 is not valid base64."));
    bytes = std::move(*decoded);
  }
  auto replacing = rules::flag(args, "replace");
  if (!replacing) return std::unexpected(replacing.error());
  auto appending = rules::flag(args, "append");
  if (!appending) return std::unexpected(appending.error());

  // The target as it is now: a link inside is followed, so its target is what gets written.
  std::optional<mode_t> old_mode;
  // A failure here is not reported: the file may simply not exist yet, and the second locate
  // reports what remains wrong.
  if (auto place = folder.locate(*resolved, Folder::Last::followed); place && !place->name.empty()) {
    if (auto st = stat_of(*place)) {
      if (S_ISDIR(st->st_mode)) return std::unexpected(Failure::problem(fill("{} is a folder.", relative)));
      if (own_files::held_open(*st)) return std::unexpected(Failure::problem(fill(own_files::inside_text, relative)));
      // With neither flag set, an existing file is refused. With both set, append wins, since the
      // replace branch below requires it to be off.
      if (!*appending && !*replacing) return std::unexpected(Failure::problem(fill("{} already exists.", relative)));
      old_mode = st->st_mode;
    }
  } else if (place) {
    return std::unexpected(Failure::problem(fill("{} is a folder.", relative)));
  }
  auto place = folder.locate(*resolved, Folder::Last::followed, true);
  if (!place) return std::unexpected(paths::walk_failure(place.error(), relative));
  if (place->name.empty()) return std::unexpected(Failure::problem(fill("{} is a folder.", relative)));

  if (*replacing && !*appending) {
    // Only a regular file hands on its permissions; otherwise the new file gets 0666 less the
    // umask.
    if (!old_mode || !S_ISREG(*old_mode)) old_mode.reset();
    auto size = replace(*place, bytes, old_mode);
    if (!size) return std::unexpected(paths::io_failure(size.error(), relative));
    return json{{"path", relative}, {"size", *size}};
  }
  const int flags = *appending ? O_WRONLY | O_APPEND | O_CREAT : O_WRONLY | O_CREAT | O_EXCL;
  std::expected<Opened, NotOpened> opened = std::unexpected(NotOpened::failed);
  if (*appending) {
    // Without O_NONBLOCK, opening a FIFO that has no reader would hang here, before the regular
    // file check below.
    opened = open_unheld(*place, flags | O_NONBLOCK, 0666);
  } else {
    // Made here and now (it fails when the file appeared meanwhile): nothing holds it.
    Opened made;
    made.file = open_at(*place, flags | O_NONBLOCK, 0666);
    if (made.file && ::fstat(made.file.get(), &made.st) == 0) opened = std::move(made);
  }
  if (!opened && opened.error() == NotOpened::held)
    return std::unexpected(Failure::problem(fill(own_files::inside_text, relative)));
  if (!opened) return std::unexpected(paths::io_failure(last_error(), relative));
  const Fd& file = opened->file;
  struct stat& st = opened->st;
  if (!S_ISREG(st.st_mode))
    return std::unexpected(
        Failure::problem(fill(fill("{} could not be used: {}", relative), "it is not a regular file")));
  // The size at opening, which a failed append is cut back to.
  const off_t before = st.st_size;
  std::size_t went = 0;
  if (auto written = write_all(file.get(), bytes, &went); !written) {
    // A disk that filled part way keeps no piece of the write: a file made for it goes again, and an
    // append is taken back unless someone else appended meanwhile.
    struct stat now {};
    if (::fstat(file.get(), &now) == 0) {
      if (!*appending) {
        struct stat named {};
        // The name may have passed to another file since, so it is removed only while it still
        // leads to the device and inode opened here.
        if (::fstatat(place->dir->get(), place->name.c_str(), &named, AT_SYMLINK_NOFOLLOW) == 0 &&
            named.st_dev == now.st_dev && named.st_ino == now.st_ino)
          ::unlinkat(place->dir->get(), place->name.c_str(), 0);
      } else if (went > 0 && now.st_size == before + static_cast<off_t>(went)) {
        (void)!::ftruncate(file.get(), before);
      }
    }
    return std::unexpected(paths::io_failure(written.error(), relative));
  }
  // Read again so that an append answers with the file's whole size, not the length of the added
  // piece.
  if (::fstat(file.get(), &st) != 0) return std::unexpected(paths::io_failure(last_error(), relative));
  return json{{"path", relative}, {"size", static_cast<std::uint64_t>(st.st_size)}};
}

}  // namespace system_requests::files::tools
