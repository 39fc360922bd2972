/*
 * Turns a caller's texts into places inside a granted folder. `folder_at` resolves the folder once
 * and keeps its descriptor, from which every later walk starts. `Folder::resolve` removes ".."
 * from the text and walks it in checking mode to learn the canonical path; `Folder::locate` later
 * walks the relative text again and returns an open directory with the name to act on. Both use
 * `Walker`, which takes names from the front of a queue and puts a link's target back there, so
 * link targets pass the same checks as typed names.
 */
#include "system/files/paths.hpp"

#include "error_text/error_text.hpp"
#include "system/fields.hpp"
#include "system/own_files.hpp"
#include "unicode/text.hpp"

#include <fcntl.h>
#include <sys/stat.h>

#include <climits>
#include <cstdlib>
#include <deque>

namespace system_requests::files::paths {

namespace {

// Links read in one walk before it counts as a loop, as the system counts them.
constexpr int most_links = 40;

// Empty parts are dropped, so "a//b/" gives "a" and "b"; "." and ".." are kept for the caller to
// handle.
std::vector<std::string> split(std::string_view text) {
  std::vector<std::string> parts;
  std::size_t at = 0;
  while (at <= text.size()) {
    auto end = text.find('/', at);
    if (end == std::string_view::npos) end = text.size();
    if (end > at) parts.emplace_back(text.substr(at, end - at));
    at = end + 1;
  }
  return parts;
}

std::string join(const std::vector<std::string>& names, std::size_t from = 0) {
  std::string out;
  for (std::size_t i = from; i < names.size(); ++i) {
    if (!out.empty()) out += '/';
    out += names[i];
  }
  return out;
}

// Must be called before another system call can change errno.
std::error_code last_error() { return {errno, std::generic_category()}; }

struct Part {
  std::string name;
  bool from_link = false;  // came from a link's target: missing there means the link dangles
};

// `dirs` is always one longer than `names`, and its last descriptor is where the next name is
// looked up. Holding every parent open lets ".." step back to the directory the walk came through,
// even if it has been moved since.
struct State {
  std::vector<std::shared_ptr<const Fd>> dirs;  // the folder first
  std::vector<std::string> names;               // canonical names below the folder
};

struct End {
  State state;
  std::string name;               // the last name, or empty for the directory itself
  std::vector<std::string> rest;  // checking only: names from the first missing one on
};

// `resolve` sets `check` alone; `locate` sets the other two as its caller asks. With none set, the
// last name is returned without being looked at.
struct Mode {
  bool follow_last = false;   // a link as the last name is walked through
  bool check = false;         // the path rules: a missing step ends checking, a last link must lead inside
  bool make_folders = false;  // missing steps before the last name are created
};

WalkError outside() { return WalkError{true, false, {}}; }
WalkError own() { return WalkError{false, true, {}}; }
WalkError failed(std::error_code error) { return WalkError{false, false, error}; }

// Serves one walk: `links_` is not reset and goes on counting through the nested walk that
// `follow` starts.
class Walker {
 public:
  explicit Walker(const Folder& folder, std::shared_ptr<const Fd> root) : folder_(folder), root_(std::move(root)) {}

  // Each turn takes one name and either steps into a directory, steps back, replaces a link by its
  // target's names, or ends. `state` comes by value, so a caller that passes a copy keeps its own
  // position.
  std::expected<End, WalkError> walk(State state, std::deque<Part> parts, Mode mode) {
    while (!parts.empty()) {
      Part part = std::move(parts.front());
      parts.pop_front();
      if (part.name == ".") continue;
      if (part.name == "..") {
        // One descriptor left means the walk stands at the folder itself, and a step up would
        // leave it.
        if (state.dirs.size() == 1) return std::unexpected(outside());
        state.dirs.pop_back();
        state.names.pop_back();
        continue;
      }
      const bool last = parts.empty();
      // The last name may be missing or a dangling link here; the caller's own system call will
      // find out.
      if (last && !mode.follow_last && !mode.check) return End{std::move(state), std::move(part.name), {}};
      const int dir = state.dirs.back()->get();
      struct stat st {};
      if (::fstatat(dir, part.name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
        const auto error = last_error();
        // A missing name from a link's target is refused as outside, while a missing name from the
        // caller may be something still to be created. Denied access stays a denial in both cases.
        if (part.from_link && error != std::errc::permission_denied) return std::unexpected(outside());
        if (error != std::errc::no_such_file_or_directory) return std::unexpected(failed(error));
        if (mode.check) {
          std::vector<std::string> rest{part.name};
          // Link names go in front of the queue, so once a caller's name is missing, the names
          // left are the caller's too. Nothing exists below a missing step, so they are passed on
          // unchecked.
          for (auto& later : parts) rest.push_back(later.name);
          return End{std::move(state), {}, std::move(rest)};
        }
        // With `follow_last` a missing last name is still a valid place, for instance for a file
        // about to be created.
        if (last) return End{std::move(state), std::move(part.name), {}};
        if (!mode.make_folders) return std::unexpected(failed(error));
        // EEXIST means someone else made it after the `fstatat`; the `openat` below then decides
        // whether it is a directory.
        if (::mkdirat(dir, part.name.c_str(), 0777) != 0 && errno != EEXIST)
          return std::unexpected(failed(last_error()));
      } else if (S_ISLNK(st.st_mode)) {
        if (last && mode.check) {
          // The item is the link itself, but only when it leads inside.
          auto target = follow(state, part.name, {}, Mode{.follow_last = true});
          if (!target) return std::unexpected(target.error());
          return End{std::move(state), std::move(part.name), {}};
        }
        // The link itself is not added to `names`, which is what keeps the canonical path free of
        // links.
        auto expanded = expand(state, part.name, std::move(parts));
        if (!expanded) return std::unexpected(expanded.error());
        parts = std::move(*expanded);
        continue;
      } else if (last) {
        // Returned unopened, because the last name may be a file and the `openat` below accepts
        // directories alone.
        return End{std::move(state), std::move(part.name), {}};
      }
      // O_PATH asks for no read permission on the directory. O_NOFOLLOW makes the step fail if a
      // link took the name's place after the `fstatat`.
      Fd next(::openat(dir, part.name.c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
      if (!next) {
        if (part.from_link && errno != EACCES) return std::unexpected(outside());
        return std::unexpected(failed(last_error()));
      }
      // Never into the app's own folder, whatever path or link leads there.
      if (struct stat reached{}; ::fstat(next.get(), &reached) == 0 && own_files::is_own_folder(reached))
        return std::unexpected(own());
      // Both lists grow together, after every check has passed, so ".." can pop one from each.
      state.dirs.push_back(std::make_shared<const Fd>(std::move(next)));
      state.names.push_back(std::move(part.name));
    }
    // Reached when there were no parts, or the last was "." or "..": the directory itself is the
    // place.
    return End{std::move(state), {}, {}};
  }

 private:
  // The link `name` in the state's directory, read and put in front of the parts still to walk.
  // An absolute target must lie in the folder and is walked from the folder's descriptor.
  std::expected<std::deque<Part>, WalkError> expand(State& state, const std::string& name, std::deque<Part> parts) {
    // The 41st link is refused, which ends a loop such as two links that point at each other.
    if (++links_ > most_links) return std::unexpected(outside());
    std::string target(PATH_MAX, '\0');
    const auto length = ::readlinkat(state.dirs.back()->get(), name.c_str(), target.data(), target.size());
    if (length < 0) return std::unexpected(errno == EACCES ? failed(last_error()) : outside());
    // `readlinkat` writes no closing NUL and returns the length, so the buffer is cut to it.
    target.resize(static_cast<std::size_t>(length));
    if (target.empty()) return std::unexpected(outside());
    std::string_view rest = target;
    if (target.front() == '/') {
      auto below = below_folder(target);
      if (!below) return std::unexpected(outside());
      rest = *below;
      // An absolute target starts over from the folder, so the steps walked so far are dropped
      // from both lists.
      state.dirs.resize(1);
      state.names.clear();
    }
    auto names = split(rest);
    // Pushed in reverse to keep their order: target "x/y" before a waiting "z" gives x, y, z.
    for (auto it = names.rbegin(); it != names.rend(); ++it) parts.push_front(Part{std::move(*it), true});
    return parts;
  }

  // The rest of an absolute target below the folder: after the folder's own path, or after a
  // leading part that names the folder through other links (a home folder reached by a link).
  // Only that leading part is resolved by the system; the rest is walked from the descriptor.
  std::optional<std::string_view> below_folder(std::string_view target) const {
    // With root "/srv/a", the target "/srv/a/b" gives "/b"; `split` drops the slash later.
    const auto& root = folder_.path();
    if (starts_with_parts(target, root)) return target.substr(std::min(target.size(), root.size()));
    // Tries longer and longer leading parts. If "/home" links to "/data/home" and the root is
    // "/data/home/ann", then "/home/ann/x" fails at "/home", fits at "/home/ann" and gives "/x".
    for (std::size_t end = 1; end <= target.size(); ++end) {
      if (end < target.size() && target[end] != '/') continue;
      char* real = ::realpath(std::string(target.substr(0, end)).c_str(), nullptr);
      // A longer part would pass through this one, so the search can stop.
      if (!real) return std::nullopt;
      const bool here = root == real;
      std::free(real);
      if (here) return target.substr(end);
    }
    return std::nullopt;
  }

  std::expected<End, WalkError> follow(State state, const std::string& name, std::deque<Part> parts, Mode mode) {
    auto expanded = expand(state, name, std::move(parts));
    if (!expanded) return std::unexpected(expanded.error());
    // An absolute target that is the folder itself leaves no names to walk.
    if (expanded->empty()) return End{std::move(state), {}, {}};
    return walk(std::move(state), std::move(*expanded), mode);
  }

  const Folder& folder_;
  std::shared_ptr<const Fd> root_;
  int links_ = 0;
};

std::string canonical(const std::string& root, const std::vector<std::string>& names) {
  std::string out = root;
  for (const auto& name : names) out = child_path(out, name);
  return out;
}

}  // namespace

std::string child_path(std::string_view base, std::string_view name) {
  std::string out(base);
  if (!out.ends_with('/')) out += '/';
  out += name;
  return out;
}

// The system's link for a descriptor follows renames, and a removed directory gets a suffix there,
// so both differ from the checked text. This tells where the directory was at the moment of the
// call, no longer.
std::optional<std::string> still_at(const Place& place) {
  std::string link = "/proc/self/fd/" + std::to_string(place.dir->get());
  std::string target(PATH_MAX, '\0');
  const auto length = ::readlink(link.c_str(), target.data(), target.size());
  // A result that fills the buffer may have been cut short, so it counts as unknown.
  if (length <= 0 || static_cast<std::size_t>(length) >= target.size()) return std::nullopt;
  target.resize(static_cast<std::size_t>(length));
  if (target != place.dir_path) return std::nullopt;
  return place.path();
}

std::string Place::path() const { return name.empty() ? dir_path : child_path(dir_path, name); }

// "/srv/ab" starts with "/srv/a" but is not in it: the next character is "b", not "/". The root
// "/" needs its own case because it already ends in the slash.
bool starts_with_parts(std::string_view path, std::string_view root) {
  if (root == "/") return path.starts_with('/');
  if (!path.starts_with(root)) return false;
  return path.size() == root.size() || path[root.size()] == '/';
}

std::string joined(std::string_view base, std::string_view name) {
  if (base.empty()) return std::string(name);
  std::string out;
  out.reserve(base.size() + 1 + name.size());
  out += base;
  out += '/';
  out += name;
  return out;
}

std::string named(std::string_view relative) { return relative.empty() ? "The folder" : std::string(relative); }

Failure io_failure(std::error_code error, std::string_view relative) {
  if (error == std::errc::no_such_file_or_directory)
    return Failure::problem(fill("There is no {} in the folder.", relative));
  if (error == std::errc::permission_denied || error == std::errc::operation_not_permitted) return Failure::denied();
  return Failure::problem(fill(fill("{} could not be used: {}", named(relative)), error_text::of(error)));
}

Failure walk_failure(const WalkError& error, std::string_view relative) {
  // The two flags come first, because `error` is empty when one of them is set.
  if (error.outside) return Failure::problem(std::string(outside_text));
  if (error.own) return Failure::problem(fill(own_files::inside_text, relative));
  return io_failure(error.error, relative);
}

std::expected<Folder, Failure> folder_of(const json& args) {
  auto text = fields::text_field(args, "folder");
  if (!text) return std::unexpected(Failure::problem(text.error()));
  // Unlike the keys read by `Folder::path_arg`, a missing "folder" has no default.
  if (!*text) return std::unexpected(Failure::problem(fill("{} is required.", "folder")));
  return folder_at(**text);
}

std::expected<Folder, Failure> folder_at(std::string_view text) {
  if (!text.starts_with('/')) return std::unexpected(Failure::problem("folder must be an absolute path."));
  const std::string written(text);
  // `realpath` would stop at the NUL and resolve a shorter path than the one given.
  if (written.find('\0') != std::string::npos)
    return std::unexpected(Failure::problem(fill("There is no folder at {}.", written)));
  char* real = ::realpath(written.c_str(), nullptr);
  if (!real) {
    const auto error = last_error();
    if (error == std::errc::no_such_file_or_directory)
      return std::unexpected(Failure::problem(fill("There is no folder at {}.", written)));
    if (error == std::errc::permission_denied) return std::unexpected(Failure::denied());
    return std::unexpected(
        Failure::problem(fill(fill("The folder {} could not be used: {}", written), error_text::of(error))));
  }
  Folder folder;
  // Link-free text, which `below_folder`, `inside` and `still_at` rely on when they compare it
  // with paths from the system.
  folder.path_ = real;
  std::free(real);
  // Later walks start from this descriptor, so they stay in the same directory even if its path is
  // renamed or replaced. O_PATH opens files as well, hence the directory check below.
  Fd fd(::open(folder.path_.c_str(), O_PATH | O_CLOEXEC));
  struct stat st {};
  if (!fd || ::fstat(fd.get(), &st) != 0) {
    const auto error = last_error();
    if (error == std::errc::permission_denied) return std::unexpected(Failure::denied());
    return std::unexpected(
        Failure::problem(fill(fill("The folder {} could not be used: {}", written), error_text::of(error))));
  }
  if (!S_ISDIR(st.st_mode)) return std::unexpected(Failure::problem(fill("{} is not a folder.", written)));
  // The app's own folder, or a folder inside it, is never granted; one that holds it may be, and
  // its walks then never enter it.
  if (own_files::is_own_folder(st) || own_files::in_own_folder(folder.path_))
    return std::unexpected(Failure::problem(fill(own_files::inside_text, written)));
  // Copies of the `Folder` and the places found from it share the descriptor, which closes with
  // the last of them.
  folder.fd_ = std::make_shared<const Fd>(std::move(fd));
  return folder;
}

// ".." is removed in the text before the disk is looked at, so "a/../b" is "b" even when "a" is a
// link or missing, and "a/../../b" is refused.
std::expected<Resolved, Failure> Folder::resolve(std::string_view text) const {
  const auto refused = std::unexpected(Failure::problem(std::string(outside_text)));
  if (text.starts_with('/')) return refused;
  // A NUL would end the name early at the system and name another file than the one checked.
  if (text.find('\0') != std::string_view::npos) return refused;
  std::vector<std::string> names;
  for (auto& part : split(text)) {
    if (part == ".") continue;
    if (part == "..") {
      if (names.empty()) return refused;
      names.pop_back();
      continue;
    }
    names.push_back(unicode::decode_lossy(part));
  }
  Resolved resolved{path_, join(names)};
  // The folder itself is already canonical and checked, so no walk is needed.
  if (names.empty()) return resolved;

  std::deque<Part> parts;
  for (const auto& name : names) parts.push_back(Part{name});
  Walker walker(*this, fd_);
  auto end = walker.walk(State{{fd_}, {}}, std::move(parts), Mode{.check = true});
  if (!end) {
    if (end.error().outside) return refused;
    if (end.error().own) return std::unexpected(Failure::problem(fill(own_files::inside_text, resolved.relative)));
    if (end.error().error == std::errc::permission_denied) return std::unexpected(Failure::denied());
    return std::unexpected(Failure::problem(
        fill(fill("{} could not be used: {}", named(resolved.relative)), error_text::of(end.error().error))));
  }
  // The path is built from the directories walked, then the last name, then the missing names. If
  // "link" leads to "docs" and "new" does not exist, "link/new/x" becomes docs/new/x below the
  // folder, while `relative` keeps "link/new/x".
  resolved.path = canonical(path_, end->state.names);
  if (!end->name.empty()) resolved.path = child_path(resolved.path, end->name);
  for (const auto& name : end->rest) resolved.path = child_path(resolved.path, name);
  return resolved;
}

std::expected<Resolved, Failure> Folder::path_arg(const json& args, std::string_view key) const {
  auto text = fields::text_field(args, key);
  if (!text) return std::unexpected(Failure::problem(text.error()));
  return resolve(text->value_or(""));
}

bool Folder::inside(const std::string& path) const {
  char* real = ::realpath(path.c_str(), nullptr);
  // A path that cannot be resolved, missing or denied, counts as not inside.
  if (!real) return false;
  const bool in = starts_with_parts(real, path_);
  std::free(real);
  return in;
}

// Reads `relative` and ignores `path`, so callers may leave `path` empty. An empty `relative`
// gives the folder itself with an empty name.
std::expected<Place, WalkError> Folder::locate(const Resolved& resolved, Last last, bool make_folders) const {
  if (seams::after_check) seams::after_check();
  std::deque<Part> parts;
  for (auto& name : split(resolved.relative)) parts.push_back(Part{std::move(name)});
  Walker walker(*this, fd_);
  auto end = walker.walk(State{{fd_}, {}}, std::move(parts),
                         Mode{.follow_last = last == Last::followed, .make_folders = make_folders});
  if (!end) return std::unexpected(end.error());
  // The place shares ownership of its directory, so the descriptor stays open after the walk's
  // state is gone.
  return Place{end->state.dirs.back(), canonical(path_, end->state.names), std::move(end->name)};
}

}  // namespace system_requests::files::paths
