/*
 * Moves an item into the desktop Trash by renaming it, never by copying. move picks the home Trash
 * when it lies on the item's device, and otherwise climbs to the top of the item's volume and uses
 * a Trash there. It then writes an info file, which reserves a name, and renames the item to that
 * name; a taken name leads to the next number. Work goes through open directory descriptors, so a
 * path that changes meanwhile does not redirect it. Failures return as Refused, with a flag for
 * lack of permission.
 */
#include "system/files/trash.hpp"

#include "error_text/error_text.hpp"
#include "system/files/descriptor.hpp"

#include <gio/gio.h>
#include <gio/gunixmounts.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>

namespace system_requests::files::trash {

namespace {

// Names tried before the Trash counts as full of this name.
constexpr int most_names = 1000;

std::error_code last_error() { return {errno, std::generic_category()}; }

Refused refused(std::error_code error) {
  // Both EACCES and EPERM count as denied.
  return Refused{error == std::errc::permission_denied || error == std::errc::operation_not_permitted,
                 error_text::of(error)};
}
Refused refused(std::string why) { return Refused{false, std::move(why)}; }

// A folder of the Trash at `at`/`name`, made (mode 0700) when missing; never a link, always ours.
std::expected<Fd, std::error_code> own_folder(int at, const char* name) {
  // An existing entry is fine at this point; the open below refuses it if it is a link or not a
  // directory.
  if (::mkdirat(at, name, 0700) != 0 && errno != EEXIST) return std::unexpected(last_error());
  Fd fd(::openat(at, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (!fd) return std::unexpected(last_error());
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0) return std::unexpected(last_error());
  // The owner is read from the opened descriptor, so the folder checked is the very one returned.
  if (st.st_uid != ::getuid()) return std::unexpected(std::make_error_code(std::errc::permission_denied));
  return fd;
}

// A Trash: its two folders, and the folder its info paths are written relative to (empty for
// absolute paths).
struct Bin {
  Fd files, info;
  std::string top;
};

// Gives a Bin only when both folders could be opened, so later steps need not check them.
std::expected<Bin, std::error_code> bin_in(Fd trash, std::string top) {
  auto files = own_folder(trash.get(), "files");
  if (!files) return std::unexpected(files.error());
  auto info = own_folder(trash.get(), "info");
  if (!info) return std::unexpected(info.error());
  return Bin{std::move(*files), std::move(*info), std::move(top)};
}

std::string parent_of(const std::string& path) {
  const auto slash = path.rfind('/');
  // The parent of "/a" is "/", not an empty string, which is what ends the climb in volume_bin.
  return slash == 0 || slash == std::string::npos ? "/" : path.substr(0, slash);
}

bool system_internal(const std::string& path) {
  GUnixMountEntry* mount = g_unix_mount_for(path.c_str(), nullptr);
  if (!mount) return true;  // no mount known: no Trash either
  const bool internal = g_unix_mount_is_system_internal(mount);
  g_unix_mount_free(mount);
  return internal;
}

// The Trash at the top of the volume `dir` lies on: climbed to through "..", so it is the volume
// of the directory checked, whatever its path says now.
std::expected<Bin, Refused> volume_bin(int dir, const std::string& dir_path, dev_t device) {
  Fd top(::openat(dir, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!top) return std::unexpected(refused(last_error()));
  std::string top_path = dir_path;
  // top and top_path move up together. From "/mnt/usb/a/b", with the volume mounted at "/mnt/usb",
  // they stop there, because "/mnt" is on another device. The root ends the loop by itself, since
  // its ".." is the root again.
  while (top_path != "/") {
    Fd up(::openat(top.get(), "..", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    struct stat st {};
    if (!up || ::fstat(up.get(), &st) != 0) return std::unexpected(refused(last_error()));
    if (st.st_dev != device) break;
    top = std::move(up);
    top_path = parent_of(top_path);
  }
  if (system_internal(top_path)) return std::unexpected(refused(std::string("this volume has no Trash")));
  const std::string uid = std::to_string(::getuid());
  // An administrator's shared .Trash (sticky, not a link) holds a folder per person.
  struct stat shared {};
  // A failure in the shared folder is not an error: the code falls through to the user's own
  // folder below.
  if (::fstatat(top.get(), ".Trash", &shared, AT_SYMLINK_NOFOLLOW) == 0 && S_ISDIR(shared.st_mode) &&
      (shared.st_mode & S_ISVTX)) {
    Fd trash_dir(::openat(top.get(), ".Trash", O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (trash_dir)
      if (auto own = own_folder(trash_dir.get(), uid.c_str()))
        if (auto bin = bin_in(std::move(*own), top_path)) return std::move(*bin);
  }
  // For user id 1000 this is ".Trash-1000".
  auto own = own_folder(top.get(), (".Trash-" + uid).c_str());
  if (!own) return std::unexpected(refused(own.error()));
  auto bin = bin_in(std::move(*own), top_path);
  if (!bin) return std::unexpected(refused(bin.error()));
  return std::move(*bin);
}

std::expected<void, std::error_code> write_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const auto n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0) {
      // Interrupted before a byte was written, so the same bytes are tried again. A short write
      // goes round the loop with the rest.
      if (errno == EINTR) continue;
      return std::unexpected(last_error());
    }
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return {};
}

// The path an info file names: relative to the top of a volume's own Trash, else absolute.
std::string info_path(const Bin& bin, const std::string& path) {
  // "/mnt/usb/a/f" under the top "/mnt/usb" gives "a/f". The root needs its own case because its
  // slash is already the separator: "/a/f" gives "a/f".
  if (bin.top.empty()) return path;
  if (bin.top == "/") return path.substr(1);
  return path.substr(bin.top.size() + 1);
}

}  // namespace

std::string home_trash() { return std::string(g_get_user_data_dir()) + "/Trash"; }

std::string escaped_path(std::string_view path) {
  static constexpr char hex[] = "0123456789ABCDEF";
  std::string out;
  for (const char c : path) {
    // A plain char may be negative for bytes above 127, which would break the shift and index into
    // `hex`.
    const auto byte = static_cast<unsigned char>(c);
    const bool plain = (byte >= 'a' && byte <= 'z') || (byte >= 'A' && byte <= 'Z') || (byte >= '0' && byte <= '9') ||
                       c == '-' || c == '.' || c == '_' || c == '~' || c == '/';
    if (plain) {
      out += c;
    } else {
      // A space (0x20) becomes "%20", and each byte of a longer UTF-8 character gets its own
      // escape. Slashes stay, so the path keeps its parts.
      out += '%';
      out += hex[byte >> 4];
      out += hex[byte & 15];
    }
  }
  return out;
}

std::string info_text(std::string_view path, std::time_t when) {
  // The date is local time, written without a zone.
  struct tm local {};
  ::localtime_r(&when, &local);
  char date[32];
  std::strftime(date, sizeof date, "%Y-%m-%dT%H:%M:%S", &local);
  return "[Trash Info]\nPath=" + escaped_path(path) + "\nDeletionDate=" + date + "\n";
}

std::string numbered(std::string_view name, int n) {
  if (n <= 1) return std::string(name);
  const auto dot = name.rfind('.');
  // The number goes before the last extension: "a.txt" with 2 gives "a.2.txt". A leading dot
  // starts no extension, so ".bashrc" gives ".bashrc.2".
  const auto stem = dot == std::string_view::npos || dot == 0 ? name.size() : dot;
  return std::string(name.substr(0, stem)) + "." + std::to_string(n) + std::string(name.substr(stem));
}

std::expected<void, Refused> move(int dir, const std::string& dir_path, const std::string& name,
                                  const std::string& home) {
  if (name.empty() || name == "." || name == "..") return std::unexpected(refused(std::string("no item named")));
  struct stat item {};
  // Looks at a link itself, since the link is what gets moved and its own device decides which
  // Trash can take it.
  if (::fstatat(dir, name.c_str(), &item, AT_SYMLINK_NOFOLLOW) != 0) return std::unexpected(refused(last_error()));

  std::expected<Bin, Refused> bin = std::unexpected(Refused{});
  g_mkdir_with_parents(home.c_str(), 0700);
  Fd home_fd(::open(home.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  struct stat home_st {};
  // A rename cannot cross file systems, so the home Trash serves only items on its own device. If
  // it cannot be made or opened, the volume's Trash is tried instead.
  if (home_fd && ::fstat(home_fd.get(), &home_st) == 0 && home_st.st_dev == item.st_dev) {
    auto made = bin_in(std::move(home_fd), {});
    bin = made ? std::expected<Bin, Refused>(std::move(*made)) : std::unexpected(refused(made.error()));
  } else {
    bin = volume_bin(dir, dir_path, item.st_dev);
  }
  if (!bin) return std::unexpected(bin.error());

  const std::string from = dir_path == "/" ? "/" + name : dir_path + "/" + name;
  const std::string text = info_text(info_path(*bin, from), std::time(nullptr));
  // Each pass tries one name for both the info file and the item, so the two always match. If
  // "a.txt.trashinfo" exists, the next pass tries "a.2.txt".
  for (int n = 1; n <= most_names; ++n) {
    const std::string kept = numbered(name, n);
    const std::string info_name = kept + ".trashinfo";
    // The info file, made exclusively, reserves the name (as every Trash user does).
    Fd info(::openat(bin->info.get(), info_name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
    if (!info) {
      if (errno == EEXIST) continue;
      return std::unexpected(refused(last_error()));
    }
    // Run whenever the item does not reach the Trash, so no info file is left describing an item
    // that is not there.
    const auto forget = [&] { ::unlinkat(bin->info.get(), info_name.c_str(), 0); };
    if (auto written = write_all(info.get(), text); !written) {
      forget();
      return std::unexpected(refused(written.error()));
    }
    info.reset();
    int rc = ::renameat2(dir, name.c_str(), bin->files.get(), kept.c_str(), RENAME_NOREPLACE);
    if (rc != 0 && errno == EINVAL) {
      // A file system without the no-replace flag: the name is checked free first.
      struct stat there {};
      // Setting errno by hand leaves rc nonzero, so a taken name follows the same path as a
      // refused rename and the next number is tried.
      if (::fstatat(bin->files.get(), kept.c_str(), &there, AT_SYMLINK_NOFOLLOW) == 0)
        errno = EEXIST;
      else
        rc = ::renameat(dir, name.c_str(), bin->files.get(), kept.c_str());
    }
    if (rc == 0) return {};
    // Saved before forget, whose unlinkat may overwrite errno.
    const auto error = last_error();
    forget();
    if (error == std::errc::file_exists) continue;  // a file without its info file holds the name
    return std::unexpected(refused(error));
  }
  return std::unexpected(refused(std::string("the Trash holds too many items of that name")));
}

}  // namespace system_requests::files::trash
