#pragma once
// The one way the shell replaces a file whole: the new content goes to a temporary file in the
// same folder (made exclusively, never through a link), is synced as the caller needs, and is
// renamed over the file, so a reader sees the old content or the new, never half of it. A failed
// replace leaves the file as it was and removes its temporary file.
//
// (The files service writes relative to a folder it holds open, and does its own.)

#include <sys/types.h>

#include <expected>
#include <filesystem>
#include <functional>
#include <string_view>

namespace atomic_file {

// What a replace lasts through.
enum class Lasting {
  // A crash of the computer: the file and the folder's rename are synced to the disk.
  computer_crash,
  // A crash of the computer leaves the old content or the whole new one, never a torn file, but the
  // rename may be lost: the file is synced, the folder is not.
  never_torn,
  // Only the app's own end: nothing is synced (milliseconds cheaper).
  app_end,
};

// Where the temporary file goes.
enum class Temporary {
  // "<name>.tmp": one writer at a time, in a folder the app owns. A plain file there is a write
  // that stopped half way and is replaced; anything else (a link, a folder, a pipe) is refused
  // with EEXIST and left untouched.
  fixed,
  // "<name>.tmp-<random>": in a folder others write to as well, where two replaces of one file may
  // overlap and nothing already there is ever removed.
  unique,
};

struct Options {
  mode_t mode = 0600;  // before the umask
  Lasting lasting = Lasting::computer_crash;
  Temporary temporary = Temporary::fixed;
};

// Replaces the file's content with `bytes`, or leaves it as it was; the errno otherwise.
std::expected<void, int> replace(const std::filesystem::path& path, std::string_view bytes,
                                 const Options& options = {});

// Writes all of `bytes` to `fd`: 0, or the errno that stopped it.
int write_all(int fd, std::string_view bytes);

// Puts the new content in the temporary file open at `fd`: 0, or the errno that stops the replace.
using Writer = std::function<int(int fd)>;
// As `replace`, for content written piece by piece (a copy of another file) rather than held whole.
std::expected<void, int> replace_with(const std::filesystem::path& path, const Writer& write,
                                      const Options& options = {});

}  // namespace atomic_file
