/*
 * Runs one file tool by name inside the folder given in the call's arguments. call resolves that
 * folder and hands it to the tool. move, rename, trash and reveal first pass their item through
 * existing, which refuses the folder itself and the app's own files. move and rename then differ
 * only in how they build the target path, and meet in move_to; trash and reveal finish in the
 * Desktop. list writes its answer straight as JSON text, and failures travel back as values.
 */
#include "system/files/tools.hpp"

#include "system/answer_room.hpp"
#include "system/fields.hpp"
#include "system/files/file_access.hpp"
#include "system/files/reading.hpp"
#include "system/files/rules.hpp"
#include "system/files/writing.hpp"
#include "system/json_text.hpp"
#include "system/own_files.hpp"

#include <fcntl.h>
#include <sys/stat.h>

#include <array>

namespace system_requests::files::tools {

using paths::Folder;
using paths::Resolved;

// {"entries":[{"kind","modified","name","path","size"},...]}, keys in order, written straight as
// the answer line carries it: a listing of a large tree holds no value per entry.
JsonText list_text(const std::vector<const listing::Entry*>& entries) {
  // An estimate of the answer's length: the path counts twice because the name is written as well,
  // and 96 covers the keys, time and size. One entry with a 10-byte path gives 16 + 20 + 96 = 132.
  std::size_t expected = 16;
  for (const auto* entry : entries) expected += 2 * entry->path.size() + 96;
  JsonWriter out = answer_writer(expected);
  out.begin_object();
  out.key(JsonWriter::Key("entries"));
  out.begin_array();
  // One buffer serves every entry. iso_text returns a view into it, so the time must be written
  // out before the next entry overwrites it.
  std::array<char, 24> time;
  for (const auto* listed : entries) {
    const auto& entry = *listed;
    out.begin_object();
    out.key(JsonWriter::Key("kind"));
    // The kind and the time hold no characters that JSON must escape, so they go out verbatim;
    // names and paths can hold such characters and go through string.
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

namespace {

Failure problem(std::string text) { return Failure::problem(std::move(text)); }

// The item named by "path", which must exist; used by move, rename, trash and reveal.
std::expected<Resolved, Failure> existing(const Folder& folder, const json& args) {
  auto resolved = folder.path_arg(args, "path");
  if (!resolved) return std::unexpected(resolved.error());
  // An empty relative path stands for the folder itself, which these tools must not move, rename
  // or trash.
  if (resolved->relative.empty()) return std::unexpected(problem("path is required."));
  // Taken as it is, so a link is checked and later moved as the link, not as its target.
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

Outcome list(const Folder& folder, const json& args) {
  auto resolved = folder.path_arg(args, "path");
  if (!resolved) return std::unexpected(resolved.error());
  auto match = fields::text_field(args, "match");
  if (!match) return std::unexpected(problem(match.error()));
  const auto& relative = resolved->relative;
  // Unlike in existing, a link is followed here, so a link to a folder can be listed. An empty
  // path lists the folder itself.
  auto place = folder.locate(*resolved, Folder::Last::followed);
  if (!place) return std::unexpected(paths::walk_failure(place.error(), relative));
  auto st = stat_of(*place);
  if (!st) return std::unexpected(paths::io_failure(st.error(), relative));
  if (!S_ISDIR(st->st_mode)) return std::unexpected(problem(fill("{} is not a folder.", relative)));
  if (own_files::is_own_folder(*st)) return std::unexpected(problem(fill(own_files::inside_text, relative)));
  auto recursive = rules::flag(args, "recursive");
  if (!recursive) return std::unexpected(recursive.error());
  // O_DIRECTORY makes the open fail if something other than a folder has taken the place since the
  // check above.
  Fd dir = open_at(*place, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (!dir) return std::unexpected(paths::io_failure(last_error(), relative));
  listing::Entries entries;
  if (auto walked = listing::walk(folder, dir.get(), relative, *recursive, entries); !walked)
    return std::unexpected(paths::io_failure(walked.error(), relative));
  // A pattern is held against the name alone, not the whole path, and folders drop out. In a
  // recursive listing a match on "b.txt" keeps "a/b.txt" but not the entry for "a".
  if (*match)
    entries.erase_if([&](const listing::Entry& e) { return e.is_folder || !listing::glob_matches(**match, e.name()); });
  // by_path gives pointers to entries, so `entries` has to live until the text is written.
  return list_text(listing::by_path(entries));
}

// Shared end of move and rename: checks that the target name is free, then renames between the two
// directories held open by the walks. An item is not copied, so a rename the system refuses, such
// as one across file systems, comes back as a failure.
Outcome move_to(const Folder& folder, const Resolved& source, const Resolved& target) {
  auto from = folder.locate(source, Folder::Last::as_is);
  if (!from) return std::unexpected(paths::walk_failure(from.error(), source.relative));
  auto to = folder.locate(target, Folder::Last::as_is);
  if (!to) return std::unexpected(paths::walk_failure(to.error(), target.relative));
  // An empty name means the path is the folder itself, which is there by definition.
  if (to->name.empty() || from->name.empty())
    return std::unexpected(problem(fill("{} already exists.", target.relative)));
  bool same = false;
  if (auto there = stat_of(*to)) {
    auto here = stat_of(*from);
    // Equal device and inode mean that both names reach one item, as when "Notes.txt" becomes
    // "notes.txt" on a file system that ignores case. RENAME_NOREPLACE would refuse that, so the
    // plain rename is used for it.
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
    // The target appeared after the check; the answer is the same as if the check had found it.
    if (error == std::errc::file_exists) return std::unexpected(problem(fill("{} already exists.", target.relative)));
    return std::unexpected(paths::io_failure(error, source.relative));
  }
  return json{{"path", target.relative}};
}

Outcome move(const Folder& folder, const json& args) {
  // The source is checked before the destination, so a missing item leaves no newly made folders
  // behind.
  auto source = existing(folder, args);
  if (!source) return std::unexpected(source.error());
  auto destination = folder.path_arg(args, "to");
  if (!destination) return std::unexpected(destination.error());
  // The destination folder with every missing step made.
  auto made = folder.locate(Resolved{{}, paths::joined(destination->relative, ".")}, Folder::Last::followed, true);
  if (!made) return std::unexpected(paths::walk_failure(made.error(), destination->relative));
  // "to" names the folder that receives the item, and the item keeps its last name: "a/x.txt"
  // moved to "b" becomes "b/x.txt".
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
  // text_field succeeds with no value when the field is missing, which list accepts for "match"
  // but rename cannot.
  if (!*name) return std::unexpected(problem(fill("{} is required.", "name")));
  const auto& text = **name;
  // A slash would turn the rename into a move, "." and ".." name directories rather than a new
  // entry, and a NUL byte would cut the name short in the system call.
  if (text.empty() || text == "." || text == ".." || text.find('/') != std::string::npos ||
      text.find('\0') != std::string::npos)
    return std::unexpected(problem("name must be a file name, without \"/\"."));
  // The new name replaces the last part only: "a/b/x.txt" named "y.txt" gives "a/b/y.txt". Without
  // a slash the base is empty and the item stays at the top.
  const auto slash = source->relative.rfind('/');
  const auto base = slash == std::string::npos ? std::string() : source->relative.substr(0, slash);
  auto target = folder.resolve(paths::joined(base, text));
  if (!target) return std::unexpected(target.error());
  return move_to(folder, *source, *target);
}

Outcome trash(const Folder& folder, const json& args, Desktop& desktop) {
  auto item = existing(folder, args);
  if (!item) return std::unexpected(item.error());
  // existing returns just the path, so the item is located again to get the open directory that
  // the Desktop works from.
  auto place = folder.locate(*item, Folder::Last::as_is);
  if (!place) return std::unexpected(paths::walk_failure(place.error(), item->relative));
  auto trashed = desktop.trash(*place);
  if (!trashed) {
    // A refusal for lack of permission has its own kind of failure; other refusals carry the
    // system's words.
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
  // The file manager is not asked at all once the path has gone stale. Success means that the
  // request was handed over, not that a window has opened.
  if (!shown || !desktop.reveal(*shown)) return std::unexpected(problem("The file manager could not be opened."));
  return json{{"path", item->relative}};
}

}  // namespace

Outcome call(const std::string& tool, const json& args, Desktop& desktop) {
  // The folder comes first for every tool, so a bad folder is reported even when the tool name is
  // unknown too.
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
