/*
 * Keeps a map of the files under a watched folder in step with the disk. snapshot fills the map,
 * rescan looks at the disk without touching the map, and apply folds the result in and returns the
 * changes, which report_params turns into JSON. Files of a folder that has just appeared are not
 * reported at once: apply puts them among the pending paths. The caller owns both maps.
 */
#include "system/files/settling.hpp"

#include <fcntl.h>
#include <sys/stat.h>

#include <optional>

namespace system_requests::files::settling {

namespace {

// The item at `relative`, links followed but only inside the root.
std::optional<struct stat> stat_inside(const paths::Folder& root, const std::string& relative) {
  auto place = root.locate(paths::Resolved{{}, relative}, paths::Folder::Last::followed);
  if (!place) return std::nullopt;
  struct stat st {};
  // An empty name means the walk ended on the directory it holds. Otherwise locate has already
  // followed the links, so a link met here is not followed again, which could lead outside the
  // root.
  const int rc = place->name.empty() ? ::fstat(place->dir->get(), &st)
                                     : ::fstatat(place->dir->get(), place->name.c_str(), &st, AT_SYMLINK_NOFOLLOW);
  if (rc != 0) return std::nullopt;
  return st;
}

listing::Time modified_of(const struct stat& st) {
  using namespace std::chrono;
  return listing::Time(
      duration_cast<system_clock::duration>(seconds(st.st_mtim.tv_sec) + nanoseconds(st.st_mtim.tv_nsec)));
}

bool under(const std::string& path, const std::string& folder) {
  // The slash check keeps siblings apart: "ab/x" starts with "a" but is not under it.
  return path.size() > folder.size() && path.starts_with(folder) && path[folder.size()] == '/';
}

}  // namespace

Files snapshot(const paths::Folder& root) {
  Files files;
  auto entries = listing::walk_path(root, "", true);
  // A root that cannot be walked gives an empty map, the same as an empty folder.
  if (!entries) return files;
  for (const auto& entry : *entries)
    if (!entry.is_folder) files.emplace(std::string(entry.path), FileState{entry.size, entry.modified});
  return files;
}

Probe probe(const paths::Folder& root, const std::string& relative) {
  auto st = stat_inside(root, relative);
  if (!st) return Probe{Probe::Kind::unreadable, 0};
  return Probe{Probe::Kind::sized, S_ISDIR(st->st_mode) ? 0 : static_cast<std::uint64_t>(st->st_size)};
}

Rescan rescan(const paths::Folder& root, const std::vector<std::string>& settled,
              const std::set<std::string>& known_folders) {
  Rescan out;
  for (const auto& path : settled) {
    // A link leading outside, or nowhere, counts as gone.
    auto st = stat_inside(root, path);
    if (!st) {
      // Seen but not found: apply reports the path as removed, with whatever the map held under
      // it.
      out.seen.insert(path);
      continue;
    }
    if (S_ISDIR(st->st_mode)) {
      // Left out of `seen` on purpose, since apply drops every file under a seen path and would
      // report them as removed.
      if (known_folders.contains(path)) continue;
      if (auto inside = listing::walk_path(root, path, true))
        for (const auto& entry : *inside) out.inside_new.emplace(entry.path);
      out.seen.insert(path);
      continue;
    }
    out.found.emplace(path, FileState{static_cast<std::uint64_t>(st->st_size), modified_of(*st)});
    out.seen.insert(path);
  }
  return out;
}

std::vector<Change> apply(Files& files, PendingPaths& pending, const Rescan& rescan, Clock::time_point now) {
  Files old;
  // Takes out what the map held at or under each seen path. With files "a-b", "a/x" and "a/y" and
  // "a" seen, `old` gets "a/x" and "a/y", and "a-b" stays.
  for (const auto& path : rescan.seen) {
    if (auto it = files.find(path); it != files.end()) {
      old.insert(*it);
      files.erase(it);
    }
    // Keys under "path/" sort together, though not right after "path" itself ("a-b" < "a/").
    for (auto it = files.lower_bound(path + "/"); it != files.end() && under(it->first, path);) {
      old.insert(*it);
      it = files.erase(it);
    }
  }
  std::vector<Change> changes;
  auto o = old.begin();
  auto f = rescan.found.begin();
  // Both maps are sorted by path, so one pass pairs them: old {a, c} and found {b, c} give a
  // removed, b added, and c changed if its size or time differs.
  while (o != old.end() || f != rescan.found.end()) {
    if (f == rescan.found.end() || (o != old.end() && o->first < f->first)) {
      changes.push_back({o->first, "removed"});
      ++o;
    } else if (o == old.end() || f->first < o->first) {
      changes.push_back({f->first, "added"});
      ++f;
    } else {
      if (o->second != f->second) changes.push_back({f->first, "changed"});
      ++o;
      ++f;
    }
  }
  for (const auto& [path, state] : rescan.found) files[path] = state;
  // Starts these files with no look taken and `now` as their last event, replacing an earlier
  // pending entry. Files already in the map, including those just found, are skipped.
  for (const auto& path : rescan.inside_new)
    if (!files.contains(path)) pending[path] = Pending{Probe{}, now};
  return changes;
}

nlohmann::json report_params(const std::string& folder, const std::vector<Change>& changes) {
  auto list = nlohmann::json::array();
  for (const auto& change : changes) list.push_back({{"change", change.change}, {"path", change.path}});
  return {{"files", std::move(list)}, {"folder", folder}};
}

}  // namespace system_requests::files::settling
