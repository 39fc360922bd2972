#include "system/files/tools.hpp"

#include "base64/base64.hpp"

#include "system/answer_room.hpp"
#include "system/fields.hpp"
#include "system/files/listing.hpp"
#include "system/files/rules.hpp"
#include "system/json_text.hpp"
#include "system/own_files.hpp"

#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <memory>
#include <optional>
#include <random>

namespace system_requests::files::tools {

namespace {

using paths::Folder;
using paths::Place;
using paths::Resolved;

std::error_code last_error() { return {errno, std::generic_category()}; }
Failure problem(std::string text) { return Failure::problem(std::move(text)); }

// The place's own metadata (links not followed: walks already followed what they should).
std::expected<struct stat, std::error_code> stat_of(const Place& place) {
  struct stat st {};
  const int rc = place.name.empty() ? ::fstat(place.dir->get(), &st)
                                    : ::fstatat(place.dir->get(), place.name.c_str(), &st, AT_SYMLINK_NOFOLLOW);
  if (rc != 0) return std::unexpected(last_error());
  return st;
}

Fd open_at(const Place& place, int flags, mode_t mode = 0) {
  if (place.name.empty()) return Fd(::openat(place.dir->get(), ".", flags & ~O_NOFOLLOW, mode));
  return Fd(::openat(place.dir->get(), place.name.c_str(), flags | O_NOFOLLOW | O_CLOEXEC, mode));
}

// A file a tool reads or writes, and the mark that keeps SQLite's opens of it waiting meanwhile
// (the mark is declared first, so it ends after the descriptor is closed).
struct Opened {
  std::unique_ptr<own_files::ToolUse> use;
  Fd file;
  struct stat st {};
};
enum class NotOpened { held, failed };

// Opens a place's file only once it is known to be no file SQLite holds open in this process: a
// descriptor closed on such a file would drop SQLite's locks, and a refused one too. The file is
// reached first by a descriptor that takes part in no lock (O_PATH, whose close drops none), then
// opened again through it, so what is checked is what is opened. On `failed`, errno says why.
std::expected<Opened, NotOpened> open_unheld(const Place& place, int flags, mode_t mode = 0) {
  Opened opened;
  Fd reached = open_at(place, O_PATH | O_CLOEXEC);
  if (!reached) {
    if (errno != ENOENT || !(flags & O_CREAT)) return std::unexpected(NotOpened::failed);
    // A new file, which nothing holds yet.
    opened.file = open_at(place, flags, mode);
    if (!opened.file || ::fstat(opened.file.get(), &opened.st) != 0) return std::unexpected(NotOpened::failed);
    return opened;
  }
  if (::fstat(reached.get(), &opened.st) != 0) return std::unexpected(NotOpened::failed);
  if (S_ISREG(opened.st.st_mode)) {
    opened.use = std::make_unique<own_files::ToolUse>(opened.st);
    if (opened.use->refused()) return std::unexpected(NotOpened::held);
  }
  const std::string again = "/proc/self/fd/" + std::to_string(reached.get());
  opened.file = Fd(::open(again.c_str(), (flags & ~(O_CREAT | O_EXCL | O_NOFOLLOW)) | O_CLOEXEC));
  if (!opened.file || ::fstat(opened.file.get(), &opened.st) != 0) return std::unexpected(NotOpened::failed);
  return opened;
}

// `written` (when given) counts what went, also when the rest failed.
std::expected<void, std::error_code> write_all(int fd, std::string_view bytes, std::size_t* written_out = nullptr) {
  constexpr std::size_t piece = 1 << 20;
  std::size_t written = 0;
  const auto told = [&] {
    if (written_out) *written_out = written;
  };
  while (written < bytes.size()) {
    if (seams::write_step && !seams::write_step(written)) {
      told();
      return std::unexpected(std::make_error_code(std::errc::io_error));
    }
    const auto n = ::write(fd, bytes.data() + written, std::min(piece, bytes.size() - written));
    if (n < 0) {
      if (errno == EINTR) continue;
      const auto error = last_error();
      told();
      return std::unexpected(error);
    }
    written += static_cast<std::size_t>(n);
  }
  told();
  return {};
}

// The item named by "path", which must exist; used by move, rename, trash and reveal.
std::expected<Resolved, Failure> existing(const Folder& folder, const json& args) {
  auto resolved = folder.path_arg(args, "path");
  if (!resolved) return std::unexpected(resolved.error());
  if (resolved->relative.empty()) return std::unexpected(problem("path is required."));
  auto place = folder.locate(*resolved, Folder::Last::as_is);
  if (!place) return std::unexpected(paths::walk_failure(place.error(), resolved->relative));
  auto st = stat_of(*place);
  if (!st) return std::unexpected(paths::io_failure(st.error(), resolved->relative));
  // Moving a store the app keeps open, or a folder holding the app's own files, would take them
  // from under the app.
  if (own_files::held_open(*st)) return std::unexpected(problem(fill(own_files::inside_text, resolved->relative)));
  if (S_ISDIR(st->st_mode) && (own_files::is_own_folder(*st) || own_files::holds_own(place->path())))
    return std::unexpected(problem(fill(own_files::holds_text, resolved->relative)));
  return resolved;
}

// {"entries":[{"kind","modified","name","path","size"},...]}, keys in order, written straight as
// the answer line carries it: a listing of a large tree holds no value per entry.
JsonText list_text(const std::vector<const listing::Entry*>& entries) {
  std::size_t expected = 16;
  for (const auto* entry : entries) expected += 2 * entry->path.size() + 96;
  JsonWriter out = answer_writer(expected);
  out.begin_object();
  out.key(JsonWriter::Key("entries"));
  out.begin_array();
  std::array<char, 24> time;
  for (const auto* listed : entries) {
    const auto& entry = *listed;
    out.begin_object();
    out.key(JsonWriter::Key("kind"));
    out.verbatim(entry.is_folder ? "folder" : "file");
    out.key(JsonWriter::Key("modified"));
    if (const auto modified = rules::iso_text(entry.modified, time); modified.empty())
      out.null();
    else
      out.verbatim(modified);
    out.key(JsonWriter::Key("name"));
    out.string(entry.name());
    out.key(JsonWriter::Key("path"));
    out.string(entry.path);
    out.key(JsonWriter::Key("size"));
    out.number(entry.size);
    out.end_object();
  }
  out.end_array();
  out.end_object();
  return std::move(out).done();
}

Outcome list(const Folder& folder, const json& args) {
  auto resolved = folder.path_arg(args, "path");
  if (!resolved) return std::unexpected(resolved.error());
  auto match = fields::text_field(args, "match");
  if (!match) return std::unexpected(problem(match.error()));
  const auto& relative = resolved->relative;
  auto place = folder.locate(*resolved, Folder::Last::followed);
  if (!place) return std::unexpected(paths::walk_failure(place.error(), relative));
  auto st = stat_of(*place);
  if (!st) return std::unexpected(paths::io_failure(st.error(), relative));
  if (!S_ISDIR(st->st_mode)) return std::unexpected(problem(fill("{} is not a folder.", relative)));
  if (own_files::is_own_folder(*st)) return std::unexpected(problem(fill(own_files::inside_text, relative)));
  auto recursive = rules::flag(args, "recursive");
  if (!recursive) return std::unexpected(recursive.error());
  Fd dir = open_at(*place, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (!dir) return std::unexpected(paths::io_failure(last_error(), relative));
  listing::Entries entries;
  if (auto walked = listing::walk(folder, dir.get(), relative, *recursive, entries); !walked)
    return std::unexpected(paths::io_failure(walked.error(), relative));
  if (*match)
    entries.erase_if([&](const listing::Entry& e) { return e.is_folder || !listing::glob_matches(**match, e.name()); });
  return list_text(listing::by_path(entries));
}

// Reads up to `size` bytes at `offset` into `into`, fewer only at the end of the file.
std::expected<std::size_t, std::error_code> read_at(int fd, char* into, std::size_t size, std::uint64_t offset) {
  std::size_t got = 0;
  while (got < size) {
    const auto n = ::pread(fd, into + got, size - got, static_cast<off_t>(offset + got));
    if (n < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(last_error());
    }
    if (n == 0) break;
    got += static_cast<std::size_t>(n);
  }
  return got;
}

// A Base64 chunk is read a piece at a time into the answer, each piece where its text goes and
// encoded there in place: no buffer of its own to allocate (and fault in) for every chunk, and the
// piece is still in the cache when it is encoded. A whole number of 3-byte groups, so the pieces'
// texts join into the chunk's.
constexpr std::size_t base64_piece = std::size_t{3} * 64 * 1024;

// What a read holds at once: for Base64 the answer, for text the chunk and the answer.
std::uint64_t read_holds(std::uint64_t wanted, bool as_base64, std::size_t relative) {
  const std::uint64_t around = relative + 96;
  return as_base64 ? base64::encoded_size(wanted) + around : 2 * wanted + around;
}

// "next" (where the following chunk starts, null at the end), "path" and "size", in key order.
void write_place(JsonWriter& out, std::uint64_t next, std::uint64_t size, const std::string& relative) {
  out.key("next");
  if (next < size)
    out.number(next);
  else
    out.null();
  out.key("path");
  out.string(relative);
  out.key("size");
  out.number(size);
}

// {"base64","next","path","size"}, the chunk's Base64 written into the answer as it is read.
Outcome read_base64(int fd, std::uint64_t from, std::uint64_t size, const std::string& relative) {
  const std::uint64_t wanted = from < size ? std::min(rules::chunk_limit, size - from) : 0;
  JsonWriter out = answer_writer(base64::encoded_size(wanted) + relative.size() + 96);
  out.begin_object();
  out.key("base64");
  out.begin_verbatim();
  std::uint64_t got = 0;
  // Each piece is read whole (a whole number of 3-byte groups) until the chunk's or the file's
  // end, so only the last is encoded with padding.
  for (bool ended = false; got < wanted && !ended;) {
    const auto asked = static_cast<std::size_t>(std::min<std::uint64_t>(base64_piece, wanted - got));
    // The piece's bytes at the end of the room its text takes (as base64::encode_into allows).
    const std::size_t text = base64::encoded_size(asked);
    char* const room = out.verbatim_room(text);
    char* const piece = room + (text - asked);
    auto n = read_at(fd, piece, asked, from + got);
    if (!n) return std::unexpected(paths::io_failure(n.error(), relative));
    ended = *n < asked;
    got += *n;
    out.verbatim_wrote(base64::encode_into({piece, *n}, room));
  }
  out.end_verbatim();
  write_place(out, from + got, size, relative);
  out.end_object();
  return std::move(out).done();
}

// {"next","path","size","text"}: the chunk read whole, checked as UTF-8, less a character cut at
// its end.
Outcome read_text(int fd, std::uint64_t from, std::uint64_t size, const std::string& relative) {
  std::string chunk;
  if (from < size) {
    std::expected<std::size_t, std::error_code> got = 0;
    chunk.resize_and_overwrite(static_cast<std::size_t>(std::min(rules::chunk_limit, size - from)),
                               [&](char* into, std::size_t length) {
                                 got = read_at(fd, into, length, from);
                                 return got ? *got : 0;
                               });
    if (!got) return std::unexpected(paths::io_failure(got.error(), relative));
  }
  auto text = rules::text_of(chunk, from + chunk.size() >= size, relative);
  if (!text) return std::unexpected(text.error());
  const std::uint64_t consumed = text->size();
  JsonWriter out = answer_writer(text->size() + relative.size() + 96);
  out.begin_object();
  write_place(out, from + consumed, size, relative);
  out.key("text");
  out.string(*text);
  out.end_object();
  return std::move(out).done();
}

Outcome read(const Folder& folder, const json& args) {
  auto resolved = folder.path_arg(args, "path");
  if (!resolved) return std::unexpected(resolved.error());
  auto from = rules::from_field(args);
  if (!from) return std::unexpected(from.error());
  auto as = fields::required_text(args, "as");
  if (!as) return std::unexpected(problem(as.error()));
  if (*as != "text" && *as != "base64") return std::unexpected(problem("as must be \"text\" or \"base64\"."));
  const auto& relative = resolved->relative;
  auto place = folder.locate(*resolved, Folder::Last::followed);
  if (!place) return std::unexpected(paths::walk_failure(place.error(), relative));
  const bool as_base64 = *as == "base64";
  // Room for the answer is taken before the file is opened: no descriptor is held while it waits.
  if (auto seen = stat_of(*place); seen && S_ISREG(seen->st_mode) && !own_files::held_open(*seen) &&
                                   *from < static_cast<std::uint64_t>(seen->st_size)) {
    const auto wanted = std::min(rules::chunk_limit, static_cast<std::uint64_t>(seen->st_size) - *from);
    make_room(static_cast<std::size_t>(read_holds(wanted, as_base64, relative.size())));
  }
  // Non-blocking, so a FIFO or a device in the folder cannot hold the worker; only regular
  // files are read, and never a store the app keeps open.
  auto opened = open_unheld(*place, O_RDONLY | O_NONBLOCK);
  if (!opened && opened.error() == NotOpened::held)
    return std::unexpected(problem(fill(own_files::inside_text, relative)));
  if (!opened) return std::unexpected(paths::io_failure(last_error(), relative));
  const Fd& file = opened->file;
  const struct stat& st = opened->st;
  if (S_ISDIR(st.st_mode))
    return std::unexpected(problem(fill("{} is a folder; list it instead.", paths::named(relative))));
  if (!S_ISREG(st.st_mode))
    return std::unexpected(problem(fill(fill("{} could not be used: {}", relative), "it is not a regular file")));
  // Written as text, keys in byte order: a chunk of megabytes is not built as a value and written
  // out again.
  const auto size = static_cast<std::uint64_t>(st.st_size);
  return as_base64 ? read_base64(file.get(), *from, size, relative) : read_text(file.get(), *from, size, relative);
}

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
    file = Fd(::openat(dir, temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666));
    if (!file && errno != EEXIST) return std::unexpected(last_error());
  }
  if (!file) return std::unexpected(std::make_error_code(std::errc::file_exists));
  auto fail = [&](std::error_code error) -> std::expected<std::uint64_t, std::error_code> {
    ::unlinkat(dir, temp.c_str(), 0);
    return std::unexpected(error);
  };
  if (old_mode && ::fchmod(file.get(), *old_mode & 07777) != 0) return fail(last_error());
  if (auto written = write_all(file.get(), bytes); !written) return fail(written.error());
  if (::fsync(file.get()) != 0) return fail(last_error());
  struct stat st {};
  if (::fstat(file.get(), &st) != 0) return fail(last_error());
  if (::renameat(dir, temp.c_str(), dir, place.name.c_str()) != 0) return fail(last_error());
  Fd folder(::openat(dir, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (folder) ::fsync(folder.get());
  return static_cast<std::uint64_t>(st.st_size);
}

Outcome write(const Folder& folder, const json& args) {
  auto resolved = folder.path_arg(args, "path");
  if (!resolved) return std::unexpected(resolved.error());
  const auto& relative = resolved->relative;
  if (relative.empty()) return std::unexpected(problem("path is required."));
  auto text = fields::text_field(args, "text");
  if (!text) return std::unexpected(problem(text.error()));
  auto base64 = fields::text_field(args, "base64");
  if (!base64) return std::unexpected(problem(base64.error()));
  if (text->has_value() == base64->has_value()) return std::unexpected(problem("Give exactly one of text or base64."));
  std::string bytes;
  if (*text) {
    bytes = std::move(**text);
  } else {
    auto decoded = base64::decode(**base64);
    if (!decoded) return std::unexpected(problem("base64 is not valid base64."));
    bytes = std::move(*decoded);
  }
  auto replacing = rules::flag(args, "replace");
  if (!replacing) return std::unexpected(replacing.error());
  auto appending = rules::flag(args, "append");
  if (!appending) return std::unexpected(appending.error());

  // The target as it is now: a link inside is followed, so its target is what gets written.
  std::optional<mode_t> old_mode;
  if (auto place = folder.locate(*resolved, Folder::Last::followed); place && !place->name.empty()) {
    if (auto st = stat_of(*place)) {
      if (S_ISDIR(st->st_mode)) return std::unexpected(problem(fill("{} is a folder.", relative)));
      if (own_files::held_open(*st)) return std::unexpected(problem(fill(own_files::inside_text, relative)));
      if (!*appending && !*replacing) return std::unexpected(problem(fill("{} already exists.", relative)));
      old_mode = st->st_mode;
    }
  } else if (place) {
    return std::unexpected(problem(fill("{} is a folder.", relative)));
  }
  auto place = folder.locate(*resolved, Folder::Last::followed, true);
  if (!place) return std::unexpected(paths::walk_failure(place.error(), relative));
  if (place->name.empty()) return std::unexpected(problem(fill("{} is a folder.", relative)));

  if (*replacing && !*appending) {
    if (!old_mode || !S_ISREG(*old_mode)) old_mode.reset();
    auto size = replace(*place, bytes, old_mode);
    if (!size) return std::unexpected(paths::io_failure(size.error(), relative));
    return json{{"path", relative}, {"size", *size}};
  }
  const int flags = *appending ? O_WRONLY | O_APPEND | O_CREAT : O_WRONLY | O_CREAT | O_EXCL;
  std::expected<Opened, NotOpened> opened = std::unexpected(NotOpened::failed);
  if (*appending) {
    opened = open_unheld(*place, flags | O_NONBLOCK, 0666);
  } else {
    // Made here and now (it fails when the file appeared meanwhile): nothing holds it.
    Opened made;
    made.file = open_at(*place, flags | O_NONBLOCK, 0666);
    if (made.file && ::fstat(made.file.get(), &made.st) == 0) opened = std::move(made);
  }
  if (!opened && opened.error() == NotOpened::held)
    return std::unexpected(problem(fill(own_files::inside_text, relative)));
  if (!opened) return std::unexpected(paths::io_failure(last_error(), relative));
  const Fd& file = opened->file;
  struct stat& st = opened->st;
  if (!S_ISREG(st.st_mode))
    return std::unexpected(problem(fill(fill("{} could not be used: {}", relative), "it is not a regular file")));
  const off_t before = st.st_size;
  std::size_t went = 0;
  if (auto written = write_all(file.get(), bytes, &went); !written) {
    // A disk that filled part way keeps no piece of the write: a file made for it goes again, and an
    // append is taken back unless someone else appended meanwhile.
    struct stat now {};
    if (::fstat(file.get(), &now) == 0) {
      if (!*appending) {
        struct stat named {};
        if (::fstatat(place->dir->get(), place->name.c_str(), &named, AT_SYMLINK_NOFOLLOW) == 0 &&
            named.st_dev == now.st_dev && named.st_ino == now.st_ino)
          ::unlinkat(place->dir->get(), place->name.c_str(), 0);
      } else if (went > 0 && now.st_size == before + static_cast<off_t>(went)) {
        (void)!::ftruncate(file.get(), before);
      }
    }
    return std::unexpected(paths::io_failure(written.error(), relative));
  }
  if (::fstat(file.get(), &st) != 0) return std::unexpected(paths::io_failure(last_error(), relative));
  return json{{"path", relative}, {"size", static_cast<std::uint64_t>(st.st_size)}};
}

Outcome move_to(const Folder& folder, const Resolved& source, const Resolved& target) {
  auto from = folder.locate(source, Folder::Last::as_is);
  if (!from) return std::unexpected(paths::walk_failure(from.error(), source.relative));
  auto to = folder.locate(target, Folder::Last::as_is);
  if (!to) return std::unexpected(paths::walk_failure(to.error(), target.relative));
  if (to->name.empty() || from->name.empty())
    return std::unexpected(problem(fill("{} already exists.", target.relative)));
  bool same = false;
  if (auto there = stat_of(*to)) {
    auto here = stat_of(*from);
    same = here && here->st_dev == there->st_dev && here->st_ino == there->st_ino;
    if (!same) return std::unexpected(problem(fill("{} already exists.", target.relative)));
  }
  if (seams::after_check) seams::after_check();
  // Never over a target that appeared since the check, except the item itself under another
  // spelling.
  const int rc =
      same ? ::renameat(from->dir->get(), from->name.c_str(), to->dir->get(), to->name.c_str())
           : ::renameat2(from->dir->get(), from->name.c_str(), to->dir->get(), to->name.c_str(), RENAME_NOREPLACE);
  if (rc != 0) {
    const auto error = last_error();
    if (error == std::errc::file_exists) return std::unexpected(problem(fill("{} already exists.", target.relative)));
    return std::unexpected(paths::io_failure(error, source.relative));
  }
  return json{{"path", target.relative}};
}

Outcome move(const Folder& folder, const json& args) {
  auto source = existing(folder, args);
  if (!source) return std::unexpected(source.error());
  auto destination = folder.path_arg(args, "to");
  if (!destination) return std::unexpected(destination.error());
  // The destination folder with every missing step made.
  auto made = folder.locate(Resolved{{}, paths::joined(destination->relative, ".")}, Folder::Last::followed, true);
  if (!made) return std::unexpected(paths::walk_failure(made.error(), destination->relative));
  const auto slash = source->relative.rfind('/');
  const auto name = slash == std::string::npos ? source->relative : source->relative.substr(slash + 1);
  auto target = folder.resolve(paths::joined(destination->relative, name));
  if (!target) return std::unexpected(target.error());
  return move_to(folder, *source, *target);
}

Outcome rename(const Folder& folder, const json& args) {
  auto source = existing(folder, args);
  if (!source) return std::unexpected(source.error());
  auto name = fields::text_field(args, "name");
  if (!name) return std::unexpected(problem(name.error()));
  if (!*name) return std::unexpected(problem(fill("{} is required.", "name")));
  const auto& text = **name;
  if (text.empty() || text == "." || text == ".." || text.find('/') != std::string::npos ||
      text.find('\0') != std::string::npos)
    return std::unexpected(problem("name must be a file name, without \"/\"."));
  const auto slash = source->relative.rfind('/');
  const auto base = slash == std::string::npos ? std::string() : source->relative.substr(0, slash);
  auto target = folder.resolve(paths::joined(base, text));
  if (!target) return std::unexpected(target.error());
  return move_to(folder, *source, *target);
}

Outcome trash(const Folder& folder, const json& args, Desktop& desktop) {
  auto item = existing(folder, args);
  if (!item) return std::unexpected(item.error());
  auto place = folder.locate(*item, Folder::Last::as_is);
  if (!place) return std::unexpected(paths::walk_failure(place.error(), item->relative));
  auto trashed = desktop.trash(*place);
  if (!trashed) {
    if (trashed.error().denied) return std::unexpected(Failure::denied());
    return std::unexpected(problem(fill("It could not be moved to the Trash: {}", trashed.error().why)));
  }
  return json{{"path", item->relative}};
}

Outcome reveal(const Folder& folder, const json& args, Desktop& desktop) {
  auto item = existing(folder, args);
  if (!item) return std::unexpected(item.error());
  auto place = folder.locate(*item, Folder::Last::as_is);
  if (!place) return std::unexpected(paths::walk_failure(place.error(), item->relative));
  // The path shown is the one the walk checked, and only while the directory it holds is still
  // there: another process reads it later by its text.
  auto shown = paths::still_at(*place);
  if (!shown || !desktop.reveal(*shown)) return std::unexpected(problem("The file manager could not be opened."));
  return json{{"path", item->relative}};
}

}  // namespace

Outcome call(const std::string& tool, const json& args, Desktop& desktop) {
  auto folder = paths::folder_of(args);
  if (!folder) return std::unexpected(folder.error());
  if (tool == "list") return list(*folder, args);
  if (tool == "read") return read(*folder, args);
  if (tool == "write") return write(*folder, args);
  if (tool == "move") return move(*folder, args);
  if (tool == "rename") return rename(*folder, args);
  if (tool == "trash") return trash(*folder, args, desktop);
  if (tool == "reveal") return reveal(*folder, args, desktop);
  return std::unexpected(problem(fill("Files has no tool \"{}\".", tool)));
}

}  // namespace system_requests::files::tools
