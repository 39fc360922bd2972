/*
 * Unpacks an archive held in memory into a fresh folder next to the installed bundle, checks that
 * the expected program is there, and only then swaps the two folders. install_bundle runs the
 * steps in that order: until swap_in, a failure leaves the installed bundle untouched and removes
 * the staging folder. unpack checks an entry's name, type and link target before writing it, and
 * swap_in tells its caller which path holds the old bundle to delete. libarchive's functions are
 * reached through a table of pointers filled at first use.
 */
#include "updates/bundle.hpp"

#include "error_text/error_text.hpp"
#include "lazy_library/lazy_library.hpp"

#include <archive.h>
#include <archive_entry.h>
#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <memory>
#include <optional>
#include <vector>

namespace updates {

namespace fs = std::filesystem;

namespace {

// clang-format off
#define ARCHIVE_FUNCTIONS(X) \
  X(archive_entry_filetype) X(archive_entry_hardlink) X(archive_entry_pathname) \
  X(archive_entry_perm) X(archive_entry_set_gid) X(archive_entry_set_pathname) \
  X(archive_entry_set_perm) X(archive_entry_set_uid) X(archive_entry_symlink) \
  X(archive_error_string) X(archive_read_data_block) X(archive_read_free) X(archive_read_new) \
  X(archive_read_next_header) X(archive_read_open_memory) X(archive_read_support_filter_gzip) \
  X(archive_read_support_format_tar) X(archive_write_close) X(archive_write_data_block) \
  X(archive_write_disk_new) X(archive_write_disk_set_options) X(archive_write_finish_entry) \
  X(archive_write_free) X(archive_write_header)
// clang-format on

struct Archive {
  ARCHIVE_FUNCTIONS(TOVRA_LAZY_MEMBER)
};

// libarchive, loaded at the first update that is installed.
const std::expected<Archive, std::string>& archive_library() {
  // Loading happens once, and a failure is kept as well: later calls get the same error without
  // another try.
  static const auto loaded = TOVRA_LAZY_LOAD(Archive, ARCHIVE_FUNCTIONS, "libarchive.so.13", "the archive library");
  return loaded;
}

using Reader = std::unique_ptr<archive, decltype(&::archive_read_free)>;
using Writer = std::unique_ptr<archive, decltype(&::archive_write_free)>;

// Copies the text into a string, since libarchive owns it and frees it with the handle. The text
// can be null when no message was set.
std::string problem_of(const Archive& api, archive* a) {
  const char* text = api.archive_error_string(a);
  return text ? text : "the archive could not be read";
}

// The parts of a relative path with "." dropped; nothing when it is absolute, empty, or has "..".
std::optional<std::vector<std::string>> clean_parts(std::string_view path) {
  if (path.empty() || path.front() == '/') return std::nullopt;
  std::vector<std::string> parts;
  for (const auto& part : fs::path(path)) {
    const auto text = part.string();
    // A trailing slash yields an empty last part, so "./A.app/bin/" gives "A.app", "bin".
    if (text.empty() || text == ".") continue;
    if (text == "..") return std::nullopt;
    parts.push_back(text);
  }
  if (parts.empty()) return std::nullopt;
  return parts;
}

// Whether a symbolic link at `parts` (inside the bundle, top folder first) pointing at `target`
// stays inside the bundle.
bool link_stays_inside(const std::vector<std::string>& parts, std::string_view target) {
  if (target.empty() || target.front() == '/') return false;
  // A link at A.app/bin/x has three parts and so depth 1. The target "../lib/y" takes it through
  // 0, 1 and 2 and passes; "../../y" reaches -1 and is refused.
  long depth = static_cast<long>(parts.size()) - 2;  // folders below the bundle's top holding the link
  for (const auto& part : fs::path(target)) {
    const auto text = part.string();
    if (text.empty() || text == ".") continue;
    depth += text == ".." ? -1 : 1;
    // Tested at each step, not just at the end: from depth 1, "../../A.app/y" would come back to 1
    // after having left the bundle.
    if (depth < 0) return false;
  }
  return true;
}

std::string join(const std::vector<std::string>& parts, std::size_t from) {
  fs::path out;
  for (std::size_t i = from; i < parts.size(); ++i) out /= parts[i];
  return out.string();
}

std::expected<void, std::string> unpack(std::string_view bytes, const fs::path& staging) {
  const auto& library = archive_library();
  if (!library) return std::unexpected(library.error());
  const Archive& api = *library;
  Reader reader(api.archive_read_new(), api.archive_read_free);
  api.archive_read_support_filter_gzip(reader.get());
  api.archive_read_support_format_tar(reader.get());
  if (api.archive_read_open_memory(reader.get(), bytes.data(), bytes.size()) != ARCHIVE_OK)
    return std::unexpected(problem_of(api, reader.get()));
  Writer writer(api.archive_write_disk_new(), api.archive_write_free);
  // Entry names are checked and made relative to the staging folder below, and the staging folder's
  // own path holds no link, so the writer can refuse anything that ".." or a link would move.
  // (Absolute paths cannot be refused by the writer: every destination is one.)
  api.archive_write_disk_set_options(writer.get(), ARCHIVE_EXTRACT_SECURE_NODOTDOT | ARCHIVE_EXTRACT_SECURE_SYMLINKS |
                                                       ARCHIVE_EXTRACT_PERM | ARCHIVE_EXTRACT_NO_OVERWRITE);

  std::string top;
  bool any = false;
  for (;;) {
    archive_entry* entry = nullptr;
    const int read = api.archive_read_next_header(reader.get(), &entry);
    if (read == ARCHIVE_EOF) break;
    // Anything but ARCHIVE_OK or the end stops the update, libarchive's warnings included.
    if (read != ARCHIVE_OK) return std::unexpected(problem_of(api, reader.get()));
    const char* raw = api.archive_entry_pathname(entry);
    const std::string name = raw ? raw : "";
    auto parts = clean_parts(name);
    if (!parts) return std::unexpected("the update archive has an entry outside the app: " + name);
    // The first entry sets the top folder that all later ones must share. Its name needs more than
    // four characters, since ".app" alone has nothing before the suffix.
    if (top.empty()) top = (*parts)[0];
    if ((*parts)[0] != top || top.size() <= 4 || !top.ends_with(".app"))
      return std::unexpected(std::string("the update archive does not hold one app folder"));
    // Asked separately because a hard link can carry the type of a regular file, and its target is
    // a path that clean_parts has not seen.
    if (api.archive_entry_hardlink(entry)) return std::unexpected("the update archive has a hard link: " + name);
    const auto type = api.archive_entry_filetype(entry);
    if (type == AE_IFLNK) {
      const char* target = api.archive_entry_symlink(entry);
      if (!target || !link_stays_inside(*parts, target))
        return std::unexpected("the update archive has a link that leaves the app: " + name);
    } else if (type != AE_IFREG && type != AE_IFDIR) {
      return std::unexpected("the update archive has an entry that is no file, folder or link: " + name);
    }
    if (parts->size() == 1) {
      // A single part is the top itself, so a file or link there cannot stand for the app.
      if (type != AE_IFDIR) return std::unexpected(std::string("the update archive does not hold one app folder"));
      continue;  // the staging folder stands for the top folder
    }
    // Dropping the first part puts A.app/bin/x at bin/x in the staging folder, so the archive's
    // app name need not match the installed one.
    const std::string destination = (staging / join(*parts, 1)).string();
    api.archive_entry_set_pathname(entry, destination.c_str());
    // Drops set-user-id, set-group-id, sticky and write access for group and others: 04775 becomes
    // 0755, 0666 becomes 0644.
    api.archive_entry_set_perm(entry, api.archive_entry_perm(entry) & 0755);
    api.archive_entry_set_uid(entry, ::getuid());
    api.archive_entry_set_gid(entry, ::getgid());
    if (api.archive_write_header(writer.get(), entry) != ARCHIVE_OK)
      return std::unexpected(problem_of(api, writer.get()));
    if (type == AE_IFREG) {
      // The blocks lie in libarchive's memory and last until the next read, so each is written at
      // once. The offset goes along because a sparse file's blocks need not follow one another.
      const void* block = nullptr;
      size_t size = 0;
      la_int64_t offset = 0;
      for (;;) {
        const int got = api.archive_read_data_block(reader.get(), &block, &size, &offset);
        if (got == ARCHIVE_EOF) break;
        if (got != ARCHIVE_OK) return std::unexpected(problem_of(api, reader.get()));
        if (api.archive_write_data_block(writer.get(), block, size, offset) != ARCHIVE_OK)
          return std::unexpected(problem_of(api, writer.get()));
      }
    }
    if (api.archive_write_finish_entry(writer.get()) != ARCHIVE_OK)
      return std::unexpected(problem_of(api, writer.get()));
    // Set only here, past the top folder's `continue`, so an archive with nothing but that folder
    // counts as empty.
    any = true;
  }
  // Closed by hand to see the result: libarchive leaves some work, such as folders' permissions,
  // to this step, and the deleter would discard an error.
  if (api.archive_write_close(writer.get()) != ARCHIVE_OK) return std::unexpected(problem_of(api, writer.get()));
  if (!any) return std::unexpected(std::string("the update archive is empty"));
  return {};
}

// Puts the staged bundle in place of the installed one. Gives the path where the old bundle now
// lies (to be removed), or empty when there was none.
std::expected<fs::path, std::string> swap_in(const fs::path& staging, const fs::path& bundle) {
  // Both names change hands in one step, so the bundle's path does not go missing in between. The
  // old bundle then lies at the staging path, which is why that path is returned.
  if (::renameat2(AT_FDCWD, staging.c_str(), AT_FDCWD, bundle.c_str(), RENAME_EXCHANGE) == 0) return staging;
  // An exchange needs both paths to exist; with no bundle installed, a plain rename does.
  if (errno == ENOENT && !fs::exists(bundle)) {
    if (::rename(staging.c_str(), bundle.c_str()) == 0) return fs::path();
    return std::unexpected(error_text::of_errno(errno));
  }
  if (errno != EINVAL && errno != ENOSYS) return std::unexpected(error_text::of_errno(errno));
  // The file system cannot exchange: move the old one aside, and back when the new one fails.
  const fs::path old = staging.string() + ".old";
  // From here until the next rename succeeds, nothing lies at the bundle's path.
  if (::rename(bundle.c_str(), old.c_str()) != 0) return std::unexpected(error_text::of_errno(errno));
  if (::rename(staging.c_str(), bundle.c_str()) != 0) {
    // Saved first, since the rename back may overwrite errno.
    const int failure = errno;
    ::rename(old.c_str(), bundle.c_str());
    return std::unexpected(error_text::of_errno(failure));
  }
  return old;
}

}  // namespace

std::expected<void, std::string> install_bundle(std::string_view archive, const fs::path& bundle,
                                                const fs::path& program) {
  if (bundle.filename().empty()) return std::unexpected(std::string("there is no installed app to replace"));
  const std::string staging_name = std::string(".").append(bundle.filename().string()).append(".staging-XXXXXX");
  // Beside the bundle, because rename does not work across file systems.
  std::string pattern = (bundle.parent_path() / staging_name).string();
  // mkdtemp writes the chosen name over the X's in `pattern` and makes the folder for its owner
  // alone; the chmod below opens it to readers, as this folder becomes the bundle.
  if (!::mkdtemp(pattern.data())) return std::unexpected(error_text::of_errno(errno));
  std::error_code resolved;
  const fs::path staging = fs::canonical(pattern, resolved);
  if (resolved) {
    ::rmdir(pattern.c_str());
    return std::unexpected(error_text::of(resolved));
  }
  ::chmod(staging.c_str(), 0755);
  auto drop_staging = [&] {
    std::error_code ignored;
    fs::remove_all(staging, ignored);
  };
  if (auto unpacked = unpack(archive, staging); !unpacked) {
    drop_staging();
    return unpacked;
  }
  struct stat info {};
  // lstat does not follow a link at the last step, so a link in the program's place is refused
  // too.
  if (::lstat((staging / program).c_str(), &info) != 0 || !S_ISREG(info.st_mode)) {
    drop_staging();
    return std::unexpected("the update archive has no " + program.string());
  }
  auto swapped = swap_in(staging, bundle);
  if (!swapped) {
    // The staging path still holds the new bundle here: swap_in fails without having moved it.
    drop_staging();
    return std::unexpected(swapped.error());
  }
  if (!swapped->empty()) {
    std::error_code ignored;
    // The new bundle is in place by now, so leftovers that cannot be removed do not turn the
    // update into a failure.
    fs::remove_all(*swapped, ignored);
  }
  return {};
}

}  // namespace updates
