/*
 * Keeps a list of watched folders and reports each changed file once it has settled. Inotify
 * events pass through a queue to a single thread, which marks their paths as pending and at
 * intervals looks at the quiet ones. The watched list sits behind the state lock, which is dropped
 * for disk walks and probes, so each later step finds its folder again by text. The watcher has
 * its own mutex, taken before the state lock, and the queue a third. The thread starts with the
 * first valid request and ends on closing or a poisoned state.
 */
#include "system/files/watching.hpp"

#include "error_text/error_text.hpp"
#include "rpc/engine_client.hpp"
#include "runtime/runtime.hpp"
#include "system/app_cell.hpp"
#include "system/fields.hpp"

#include <algorithm>
#include <cstdio>
#include <map>
#include <set>

namespace system_requests::files {

namespace {

const std::string stopped = "Watching folders stopped working.";

// Tests the start of each part: "a/.git/x" is tried at 0 and then at 2, where ".git/x" matches.
bool hidden_part(std::string_view relative) {
  std::size_t at = 0;
  while (at <= relative.size()) {
    if (relative.substr(at).starts_with('.')) return true;
    const auto slash = relative.find('/', at);
    if (slash == std::string_view::npos) break;
    at = slash + 1;
  }
  return false;
}

// The folder-relative text of an absolute path under `root`; none for the root itself or outside.
std::optional<std::string> relative_to(const std::string& path, const std::string& root) {
  if (!paths::starts_with_parts(path, root) || path.size() == root.size()) return std::nullopt;
  // The root "/" already ends in its slash, so one character goes; for "/home/a" eight go, and
  // "/home/a/b.txt" gives "b.txt".
  auto relative = path.substr(root == "/" ? 1 : root.size() + 1);
  if (relative.empty()) return std::nullopt;
  return relative;
}

}  // namespace

FolderWatching::FolderWatching(SettleTimes times, Report report) : times_(times), report_(std::move(report)) {}

// The watcher goes first, because its callback calls send on this object. The thread is joined
// before the members it uses are destroyed; events still queued are dropped.
FolderWatching::~FolderWatching() {
  {
    std::lock_guard lock(watcher_mutex_);
    watcher_.reset();
  }
  {
    std::lock_guard lock(channel_mutex_);
    // Set under the mutex the thread tests it with, so the wake cannot fall between that test and
    // the sleep.
    closing_ = true;
  }
  channel_wake_.notify_all();
  if (thread_.joinable()) thread_.join();
}

std::size_t FolderWatching::watched_directories() const {
  std::lock_guard lock(watcher_mutex_);
  return watcher_ ? watcher_->watched_directories() : 0;
}

void FolderWatching::start_thread() {
  std::call_once(started_, [this] {
    thread_ = std::thread([this] {
      // A failure inside the lock poisons it; the thread then ends rather than the process.
      try {
        settle_forever();
      } catch (const std::exception& error) {
        std::fprintf(stderr, "folder watching stopped: %s\n", error_text::of(error).c_str());
      }
    });
  });
}

// Runs inside the watcher's callback, so it only queues: the state lock and the disk work are left
// to the settling thread.
void FolderWatching::send(FolderEvent event) {
  {
    std::lock_guard lock(channel_mutex_);
    channel_.push_back(std::move(event));
  }
  channel_wake_.notify_one();
}

// Claims the seq, snapshots the new folders, then installs the list. A folder that cannot be found
// or watched is left out without an error.
Outcome FolderWatching::watch(const json& args) {
  auto folders = fields::text_list(args, "folders");
  if (!folders) return std::unexpected(Failure::problem(folders.error()));
  const json* seq_value = fields::find(args, "seq");
  if (!seq_value || seq_value->is_null()) return std::unexpected(Failure::problem("seq is required."));
  const auto seq = fields::whole_number(*seq_value);
  if (!seq) return std::unexpected(Failure::problem("seq must be a whole number."));
  start_thread();

  // Stale requests change nothing.
  auto known = state_.with([&](State& state) -> std::optional<std::vector<std::string>> {
    // With 5 stored, a request with 5 or 4 stops here. A 6 is stored at once, so an older request
    // still taking snapshots sees at its install that it has been overtaken.
    if (state.seq && *seq <= *state.seq) return std::nullopt;
    state.seq = *seq;
    std::vector<std::string> texts;
    texts.reserve(state.watched.size());
    for (const auto& watched : state.watched) texts.push_back(watched.folder);
    return texts;
  });
  // Two layers: an empty outer value means the state could not be entered, an empty inner one that
  // the request was stale.
  if (!known) return std::unexpected(Failure::problem(stopped));
  if (!*known) return json::object();

  // New folders' snapshots, made without the lock.
  std::vector<Watched> built;
  for (const auto& text : *folders) {
    if (std::ranges::find(**known, text) != (*known)->end()) continue;
    if (std::ranges::any_of(built, [&](const Watched& w) { return w.folder == text; })) continue;
    auto root = paths::folder_at(text);
    if (!root) continue;
    auto files = settling::snapshot(*root);
    built.push_back(Watched{text, std::move(*root), std::move(files), {}});
  }

  // One request at a time changes the watcher.
  std::lock_guard watcher_lock(watcher_mutex_);
  // When making the watcher fails it stays null: nothing is installed this time, and the next
  // newer request tries again.
  if (!watcher_) {
    auto made = InotifyWatcher::make([this](FolderEvent event) { send(std::move(event)); });
    if (made) watcher_ = std::move(*made);
  }
  // New folders are watched before the lock is taken: adding one walks its tree.
  std::set<std::string> tried;
  if (watcher_)
    for (auto& fresh : built)
      if (watcher_->add_root(fresh.root.path())) tried.insert(fresh.root.path());
  std::set<std::string> in_use;
  auto installed = state_.with([&](State& state) {
    // The old roots join those just added, so that whatever ends up unused is unwatched below.
    // With A and B watched and B and C asked for, tried is A, B, C, in_use is B, C, and A goes.
    for (const auto& watched : state.watched) tried.insert(watched.root.path());
    if (state.seq == *seq) {  // else a newer request came meanwhile and what was built goes
      // An old entry is moved over whole, with its known files and pending paths, so naming a
      // folder again loses no change that is still settling.
      std::vector<Watched> old = std::move(state.watched);
      state.watched.clear();
      for (const auto& text : *folders) {
        if (std::ranges::any_of(state.watched, [&](const Watched& w) { return w.folder == text; })) continue;
        std::optional<Watched> next;
        if (auto it = std::ranges::find(old, text, &Watched::folder); it != old.end())
          next = std::move(*it);
        else if (auto it = std::ranges::find(built, text, &Watched::folder); it != built.end())
          next = std::move(*it);
        // A folder without a working watch is left out rather than listed without events.
        if (!next || !watcher_ || !watcher_->add_root(next->root.path())) continue;
        state.watched.push_back(std::move(*next));
      }
    }
    // Filled for an overtaken request too, so that it removes only its own unused roots and not
    // those of the newer one.
    for (const auto& watched : state.watched) in_use.insert(watched.root.path());
  });
  // Only the folders that went are unwatched: the others keep their watches and events.
  if (watcher_)
    for (const auto& root : tried)
      if (!in_use.contains(root)) watcher_->remove_root(root);
  if (!installed) return std::unexpected(Failure::problem(stopped));
  return json::object();
}

void FolderWatching::settle_forever() {
  auto last_work = settling::Clock::now();
  for (;;) {
    std::optional<FolderEvent> event;
    {
      std::unique_lock lock(channel_mutex_);
      // The timeout is also the tick for passes when no events come.
      channel_wake_.wait_for(lock, times_.pass, [&] { return closing_ || !channel_.empty(); });
      if (closing_) return;
      if (!channel_.empty()) {
        event = std::move(channel_.front());
        channel_.pop_front();
      }
    }
    const auto now = settling::Clock::now();
    if (event) {
      if (event->overflow) note_overflow(now);
      if (!event->paths.empty() && !note_event(*event, now)) return;  // the lock is poisoned
    }
    // Checked after events as well as after timeouts, so a steady stream cannot hold off the
    // passes. With a 500 ms pass, a lone event at 100 ms restarts the wait and the next pass comes
    // at about 600 ms.
    if (now - last_work < times_.pass) continue;
    settle_pass(now);
    last_work = now;
  }
}

// A path under two nested watched folders is marked in both. False means the state is poisoned,
// which ends the thread.
bool FolderWatching::note_event(const FolderEvent& event, settling::Clock::time_point now) {
  return state_
      .with([&](State& state) {
        for (const auto& path : event.paths)
          for (auto& watched : state.watched) {
            auto relative = relative_to(path, watched.root.path());
            if (!relative || hidden_part(*relative)) continue;
            // Replaces the whole entry, so a new event restarts the quiet time and discards the
            // earlier look.
            watched.pending[*relative] = settling::Pending{{}, now};
          }
      })
      .has_value();
}

// Events were lost: every file known or present now is looked at again.
void FolderWatching::note_overflow(settling::Clock::time_point now) {
  ++lost_queues_;
  auto roots = state_.with([](State& state) {
    std::vector<std::pair<std::string, paths::Folder>> out;
    out.reserve(state.watched.size());
    // Copied out so that the snapshots below walk the disk without the lock.
    for (const auto& watched : state.watched) out.emplace_back(watched.folder, watched.root);
    return out;
  });
  if (!roots) return;
  std::map<std::string, settling::Files> present;
  for (const auto& [folder, root] : *roots) present[folder] = settling::snapshot(root);
  (void)state_.with([&](State& state) {
    for (auto& watched : state.watched) {
      // Known files cover those deleted meanwhile, which the new snapshot lacks; the snapshot
      // covers those created meanwhile.
      for (const auto& [path, _] : watched.files) watched.pending[path] = settling::Pending{{}, now};
      if (auto it = present.find(watched.folder); it != present.end())
        for (const auto& [path, _] : it->second) watched.pending[path] = settling::Pending{{}, now};
    }
  });
}

void FolderWatching::settle_pass(settling::Clock::time_point now) {
  // With 2000 ms of quiet and now at 10000, paths whose last event was at 8000 or earlier are due.
  const auto quiet_before = now - times_.quiet;
  // Quiet paths, by folder.
  auto jobs = state_.with([&](State& state) {
    std::vector<Job> out;
    for (const auto& watched : state.watched) {
      Job job{watched.folder, watched.root, {}};
      for (const auto& [path, pending] : watched.pending)
        if (pending.last_event <= quiet_before) job.paths.push_back(path);
      if (!job.paths.empty()) out.push_back(std::move(job));
    }
    return out;
  });
  if (!jobs || jobs->empty()) return;

  // Their sizes, without the lock.
  std::vector<std::vector<settling::Probe>> probes;
  for (const auto& job : *jobs) {
    auto& looks = probes.emplace_back();
    // Kept in step with the jobs: probes[j][k] is the look at jobs[j].paths[k].
    for (const auto& path : job.paths) looks.push_back(settling::probe(job.root, path));
  }

  // Paths whose size held between two looks have settled.
  struct Settled {
    std::string folder;
    paths::Folder root;
    std::vector<std::string> paths;
    std::set<std::string> known_folders;
  };
  auto settled = state_.with([&](State& state) {
    std::vector<Settled> out;
    for (std::size_t j = 0; j < jobs->size(); ++j) {
      const auto& job = (*jobs)[j];
      auto watched = std::ranges::find(state.watched, job.folder, &Watched::folder);
      if (watched == state.watched.end()) continue;
      Settled done{job.folder, watched->root, {}, {}};
      for (std::size_t k = 0; k < job.paths.size(); ++k) {
        auto pending = watched->pending.find(job.paths[k]);
        // A folder dropped and added again since the jobs were made starts with no pending paths,
        // so the entry may be gone.
        if (pending == watched->pending.end() || pending->second.last_event > quiet_before) continue;
        const auto& look = probes[j][k];
        // A first look has nothing to compare with and is only stored. With the default times a
        // file thus settles about 2.5 s after its last event at the soonest; if the look differs,
        // the new one is stored for the next pass.
        if (pending->second.probe.kind != settling::Probe::Kind::not_looked && pending->second.probe == look) {
          done.paths.push_back(job.paths[k]);
          watched->pending.erase(pending);
        } else {
          pending->second.probe = look;
        }
      }
      for (const auto& path : done.paths) {
        // Known files below the path show that it was a folder, even if it is now gone. The slash
        // matters: "docs/" finds "docs/a.txt" but not "docs2/a.txt".
        auto below = watched->files.lower_bound(path + "/");
        if (below != watched->files.end() && below->first.starts_with(path + "/")) done.known_folders.insert(path);
      }
      if (!done.paths.empty()) out.push_back(std::move(done));
    }
    return out;
  });
  if (!settled || settled->empty()) return;

  std::vector<std::pair<std::string, settling::Rescan>> rescans;
  for (const auto& done : *settled)
    rescans.emplace_back(done.folder, settling::rescan(done.root, done.paths, done.known_folders));

  auto reports = state_.with([&](State& state) {
    std::vector<json> out;
    for (const auto& [folder, rescan] : rescans) {
      auto watched = std::ranges::find(state.watched, folder, &Watched::folder);
      if (watched == state.watched.end()) continue;
      // Updates the known files even when no report function is set.
      auto changes = settling::apply(watched->files, watched->pending, rescan, now);
      if (!changes.empty()) out.push_back(settling::report_params(folder, changes));
    }
    return out;
  });
  if (!reports || !report_) return;
  // Called with the lock released, so a slow report does not hold up watch.
  for (auto& params : *reports) report_(std::move(params));
}

FolderWatching::Report report_through(std::function<std::optional<core::Handle>()> app_of) {
  return [app_of = std::move(app_of)](json params) {
    // Asked for at each report, so an app that appears later is still found.
    auto app = app_of();
    if (!app) return;  // the snapshot is updated all the same
    // The handle and params are passed as arguments, not captured: a coroutine keeps its
    // parameters in its frame, while the lambda's captures would end with the temporary lambda.
    runtime::spawn(app->executor(), [](core::Handle app, json params) -> asio::awaitable<void> {
      std::optional<json> sent(std::move(params));
      auto reported = co_await app.state<rpc::EngineClient>().call("shell.filesChanged", std::move(sent));
      if (!reported) std::fprintf(stderr, "failed to report changed files: %s\n", reported.error().c_str());
    }(*app, std::move(params)));
  };
}

// The static is set up once even with concurrent callers. Its pointer is not deleted, so no
// destructor joins the thread at exit.
std::shared_ptr<FolderWatching> shared_watching() {
  // Lives as long as the process, like its settling thread.
  static auto* shared =
      new std::shared_ptr<FolderWatching>(std::make_shared<FolderWatching>(SettleTimes{}, report_through(kept_app)));
  return *shared;
}

}  // namespace system_requests::files
