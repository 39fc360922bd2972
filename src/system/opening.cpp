/*
 * Hands files, links and apps to the desktop through a Launcher and turns the outcome into a
 * sentence for a person. To open a copy instead of the original, it derives a path from a hash of
 * a key, makes or checks two private folders, writes the bytes there and launches the copy. A
 * failure at any of these steps ends the run with its reason. The copies and their folders stay on
 * disk between calls, so an existing folder is normal and is checked rather than refused.
 */
#include "system/opening.hpp"

#include "atomic_file/atomic_file.hpp"
#include "error_text/error_text.hpp"
#include "system/failure.hpp"
#include "system/fields.hpp"

#include <fcntl.h>
#include <glib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string_view>

namespace system_requests::opening {

namespace {

std::string trimmed(const std::string& text) {
  const char* blanks = " \t\n\r\f\v";
  const auto first = text.find_first_not_of(blanks);
  if (first == std::string::npos) return {};
  // For "  ab " the first kept index is 2 and the last is 3, so the length is 3 - 2 + 1 = 2.
  return text.substr(first, text.find_last_not_of(blanks) - first + 1);
}

// A D-Bus error's text names interfaces and error names, which say nothing to a person: it goes to
// the log and the answer keeps the plain text.
bool names_dbus(std::string_view why) {
  return why.find("GDBus.Error:") != std::string_view::npos || why.find("org.freedesktop.") != std::string_view::npos;
}

// A launch that worked gives an empty success. Otherwise the plain text is the answer, and the
// launcher's reason is appended just when the kind is not_started, there is a reason, and it does
// not come from D-Bus.
Done as_done(const Launched& launched, const std::string& text) {
  if (launched) return {};
  const auto& why = launched.error().why;
  if (launched.error().kind != LaunchFailure::Kind::not_started || why.empty()) return std::unexpected(text);
  if (names_dbus(why)) {
    std::fprintf(stderr, "%s %s\n", text.c_str(), why.c_str());
    return std::unexpected(text);
  }
  return std::unexpected(text + " " + why);
}

// Makes a folder of ours with mode 0700, or checks that the one there is ours, a real folder and
// closed to others.
std::expected<void, std::string> private_folder(const std::filesystem::path& folder) {
  // Trying to create the folder first and accepting EEXIST avoids a gap between looking and
  // creating. mkdir makes a single level, so the parent must already exist.
  if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) return std::unexpected(error_text::of_errno(errno));
  struct stat info {};
  // lstat does not follow links, so a link placed under this name is seen as a link and refused,
  // even if it leads to a folder of ours.
  if (::lstat(folder.c_str(), &info) != 0) return std::unexpected(error_text::of_errno(errno));
  // The mask 0077 covers the group and other bits: 0700 passes, 0750 does not.
  if (!S_ISDIR(info.st_mode) || info.st_uid != ::geteuid() || (info.st_mode & 0077) != 0)
    return std::unexpected(folder.string() + " is not a private folder");
  return {};
}

std::expected<void, std::string> copy_privately(const std::filesystem::path& source,
                                                const std::filesystem::path& target) {
  // Without waiting on a FIFO, and only a plain file: anything else would never end the copy.
  const int in = ::open(source.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (in < 0) return std::unexpected(error_text::of_errno(errno));
  struct stat source_info {};
  // The check is made on the open descriptor, not the path, so the file checked is the very file
  // that is read, even if the path is replaced meanwhile.
  if (::fstat(in, &source_info) != 0 || !S_ISREG(source_info.st_mode)) {
    ::close(in);
    return std::unexpected(error_text::of_errno(EINVAL));
  }
  // A fresh file made exclusively beside the target, then renamed over it: nothing planted there
  // in advance is followed or written through. A copy to open lasts as long as the app needs it.
  const auto copy = [in](int out) {
    char buffer[64 * 1024];
    for (;;) {
      const ssize_t got = ::read(in, buffer, sizeof buffer);
      if (got < 0 && errno == EINTR) continue;
      if (got < 0) return errno;
      if (got == 0) return 0;
      if (const int error = atomic_file::write_all(out, std::string_view(buffer, static_cast<std::size_t>(got))))
        return error;
    }
  };
  const atomic_file::Options options{
      .mode = 0600, .lasting = atomic_file::Lasting::app_end, .temporary = atomic_file::Temporary::unique};
  // `in` has to stay open until this returns, because the copy callback reads from it.
  auto copied = atomic_file::replace_with(target, copy, options);
  ::close(in);
  if (!copied) return std::unexpected(error_text::of_errno(copied.error()));
  return {};
}

}  // namespace

// Returns the id as given and the app's name with blanks trimmed from its ends. A missing app, an
// empty one and one made of blanks give the same error.
std::expected<std::pair<std::string, std::string>, std::string> id_and_app(const json& args) {
  auto id = fields::required_text(args, "id");
  if (!id) return std::unexpected(id.error());
  auto app = fields::text_field(args, "app");
  if (!app) return std::unexpected(app.error());
  std::string name = *app ? trimmed(**app) : std::string();
  if (name.empty()) return std::unexpected(std::string("app is required."));
  return std::pair{std::move(*id), std::move(name)};
}

Done show_in_file_manager(Launcher& launcher, const std::filesystem::path& path) {
  return as_done(launcher.show_item(path), "The file manager could not be opened.");
}

Done open_app(Launcher& launcher, const std::string& app) {
  return as_done(launcher.open_app(app), fill("{} could not be opened.", app));
}

Done open_link(Launcher& launcher, const std::string& link, std::string_view name) {
  return as_done(launcher.open_uri(link), fill("{} could not be opened.", name));
}

Done open_file(Launcher& launcher, const std::filesystem::path& path, const std::optional<std::string>& app) {
  auto launched = launcher.open_file(path, app);
  if (!app) return as_done(launched, "The file could not be opened.");
  // This test must come before as_done, which would turn an unknown app into the general "could
  // not open the file" sentence.
  if (!launched && launched.error().kind == LaunchFailure::Kind::no_such_app)
    return std::unexpected(fill("There is no app named {} on this computer.", *app));
  return as_done(launched, fill("{} could not open the file.", *app));
}

// The user's number is in the name because the temporary folder is often shared: user 1000 gets
// tovra-opened-1000. Under one common name, private_folder would refuse whoever came second.
std::filesystem::path copies_folder() {
  return std::filesystem::path(g_get_tmp_dir()) / ("tovra-opened-" + std::to_string(::geteuid()));
}

// The path depends on nothing but its arguments, so opening the same attachment again replaces its
// earlier copy. The hash gives each key its own folder, barring a collision, and so two files both
// named photo.jpg can keep their name.
std::filesystem::path temporary_path(std::string_view key, const std::filesystem::path& path,
                                     const std::filesystem::path& folder) {
  // The key's bytes and then 0xff, as a text is fed to the hasher.
  std::string fed(key);
  fed.push_back(static_cast<char>(0xff));
  // Sixteen hex digits, padded with zeros, and the closing null.
  char digits[17];
  std::snprintf(digits, sizeof digits, "%016llx", static_cast<unsigned long long>(siphash(1, 3, 0, 0, fed)));
  std::string name = path.filename().string();
  // A path such as "/" has no file name, and "." or ".." would point at a folder instead of a file
  // inside it.
  if (name.empty() || name == "." || name == "..") name = "File";
  return folder / digits / name;
}

Done open_copy(Launcher& launcher, const std::filesystem::path& source, std::string_view key,
               const std::optional<std::string>& app, const std::filesystem::path& folder) {
  // The outer folder is made before the one inside it, since private_folder creates one level at a
  // time. Both must pass before any bytes are written.
  const auto target = temporary_path(key, source, folder);
  const std::string problem = "The file could not be copied to open it: ";
  if (auto made = private_folder(folder); !made) return std::unexpected(problem + made.error());
  if (auto made = private_folder(target.parent_path()); !made) return std::unexpected(problem + made.error());
  if (auto copied = copy_privately(source, target); !copied) return std::unexpected(problem + copied.error());
  return open_file(launcher, target, app);
}

// SipHash with c rounds for each 8-byte word and d rounds at the end. A change to its arithmetic
// would give keys other folder names, so earlier copies would no longer be replaced.
std::uint64_t siphash(int c, int d, std::uint64_t k0, std::uint64_t k1, std::string_view bytes) {
  std::uint64_t v0 = 0x736f6d6570736575ULL ^ k0, v1 = 0x646f72616e646f6dULL ^ k1;
  std::uint64_t v2 = 0x6c7967656e657261ULL ^ k0, v3 = 0x7465646279746573ULL ^ k1;
  // b must lie between 1 and 63, since a shift by 64 is undefined; the amounts used here run from
  // 13 to 32.
  const auto rotl = [](std::uint64_t x, int b) { return (x << b) | (x >> (64 - b)); };
  const auto round = [&] {
    v0 += v1, v1 = rotl(v1, 13), v1 ^= v0, v0 = rotl(v0, 32);
    v2 += v3, v3 = rotl(v3, 16), v3 ^= v2;
    v0 += v3, v3 = rotl(v3, 21), v3 ^= v0;
    v2 += v1, v1 = rotl(v1, 17), v1 ^= v2, v2 = rotl(v2, 32);
  };
  // The word goes into v3 before the rounds and into v0 after them; both steps belong to the
  // algorithm, and so does their order.
  const auto compress = [&](std::uint64_t m) {
    v3 ^= m;
    for (int i = 0; i < c; ++i) round();
    v0 ^= m;
  };
  const std::size_t whole = bytes.size() / 8 * 8;
  for (std::size_t at = 0; at < whole; at += 8) {
    std::uint64_t m = 0;
    // Builds the word with its first byte lowest, whatever the machine's byte order. The unsigned
    // char cast keeps bytes from 0x80 up from being sign-extended over the others.
    for (int i = 7; i >= 0; --i) m = (m << 8) | static_cast<unsigned char>(bytes[at + i]);
    compress(m);
  }
  // The last word holds the length modulo 256 in its top byte and the 0 to 7 leftover bytes below
  // it. For 10 bytes, whole is 8, and the word is 10 << 56 with byte 8 at bit 0 and byte 9 at bit
  // 8. It is compressed even when nothing is left over.
  std::uint64_t last = static_cast<std::uint64_t>(bytes.size() & 0xff) << 56;
  for (std::size_t i = 0; whole + i < bytes.size(); ++i)
    last |= static_cast<std::uint64_t>(static_cast<unsigned char>(bytes[whole + i])) << (8 * i);
  compress(last);
  v2 ^= 0xff;
  for (int i = 0; i < d; ++i) round();
  return v0 ^ v1 ^ v2 ^ v3;
}

}  // namespace system_requests::opening
