#pragma once
// The one reader of the files the shell reads whole (the app home's window.json, settings.json,
// starts, showing and notifications; the login unit; a downloaded update; a message's attachment),
// the one appender (engine.log) and how the app home's files are replaced whole: never waiting on
// what is not a plain file (a FIFO, a device), never past a bound, through a link only where the
// caller says so, and never a file another user owns unless the caller says so, so a planted or
// runaway file can neither hold a thread, fill memory nor tell the app what to do. A file of the
// app home that fails (a link, not a plain file, too large, another user's) is kept aside as
// "<name>.bad" (or "<name>.bad.1", ... when that is taken) and the caller goes on with its defaults.

#include "atomic_file/atomic_file.hpp"
#include "json_bounds/json_bounds.hpp"

#include <nlohmann/json.hpp>

#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

namespace home_files {

// Bytes read from a file of the app home unless the caller names another bound.
inline constexpr std::size_t usual_bound = std::size_t{1} << 20;

enum class Links { refused, followed };
// Whose files are read: the app's own (the effective user's), or anyone's (a file the person's
// other programs keep, read as data).
enum class Owners { self, anyone };

// A file opened for reading, with the size it had then; closed with its owner.
class OpenFile {
 public:
  OpenFile(int fd, std::uint64_t size) : fd_(fd), size_(size) {}
  OpenFile(OpenFile&& other) noexcept : fd_(std::exchange(other.fd_, -1)), size_(other.size_) {}
  OpenFile& operator=(OpenFile&&) = delete;
  ~OpenFile();
  int fd() const { return fd_; }
  std::uint64_t size() const { return size_; }
  int release() { return std::exchange(fd_, -1); }

 private:
  int fd_;
  std::uint64_t size_;
};

// The file opened by the rules below (nothing read yet), or the errno: ENOENT when missing, ELOOP
// for a link (unless followed), EINVAL for anything but a plain file, EPERM for another user's file
// (unless anyone's are read), EFBIG past `most` bytes.
std::expected<OpenFile, int> open(const std::filesystem::path& path, std::size_t most = usual_bound,
                                  Links links = Links::refused, Owners owners = Owners::self);

// The rest of an open file, EFBIG once past `most` bytes (it may grow while it is read). `spare`
// bytes of room are left after the text (a reader that reads ahead may use them).
std::expected<std::string, int> read_rest(const OpenFile& file, std::size_t most, std::size_t spare = 0);

// The whole file, by the rules of `open`.
std::expected<std::string, int> read(const std::filesystem::path& path, std::size_t most = usual_bound,
                                     Links links = Links::refused, Owners owners = Owners::self);

// Appends `text` to the file, made (0666 before the umask) when missing; never through a link, and
// only to a plain file. The errno otherwise: ELOOP for a link, EINVAL for anything but a plain file.
std::expected<void, int> append(const std::filesystem::path& path, std::string_view text);

// Whether a write lasts through a crash of the computer or only through the app's own end.
using Lasting = atomic_file::Lasting;

// Replaces a file of the app home whole, or leaves it as it was (atomic_file::replace): through
// "<name>.tmp" beside it, 0600, never through a link. The errno otherwise: EEXIST when something
// other than a plain file is at the temporary name.
inline std::expected<void, int> replace(const std::filesystem::path& path, std::string_view text,
                                        Lasting lasting = Lasting::computer_crash) {
  return atomic_file::replace(path, text, {.mode = 0600, .lasting = lasting});
}

// Kept-aside names tried after "<name>.bad": "<name>.bad.1" up to this.
inline constexpr int most_kept_aside = 99;

// Moves the file (never what a link points to) to the first free of "<name>.bad", "<name>.bad.1",
// ..., never over a file kept aside before; a missing file is no failure. The errno otherwise
// (EEXIST when every name is taken).
std::expected<void, int> keep_aside(const std::filesystem::path& path);

// Keeps the file aside and says so on standard error, with `why` it could not be read.
std::expected<void, int> keep_aside_saying(const std::filesystem::path& path, const std::string& why);

// The whole file; nothing when it is missing or fails, and then a file that fails is kept aside.
std::optional<std::string> read_or_keep_aside(const std::filesystem::path& path, std::size_t most = usual_bound);

// A JSON file through the bounded JSON reader (its byte bound is the file's): nothing when it is
// missing, fails, or is not JSON within the limits. Only a file that fails is kept aside: text that
// is not JSON may be its writer's, half written, and stays.
std::optional<nlohmann::json> read_json(const std::filesystem::path& path,
                                        const json_bounds::Limits& limits = {.depth = 64, .bytes = usual_bound});

}  // namespace home_files
