#include "system/messages/poller.hpp"

#include "file_changes/file_changes.hpp"
#include "system/messages/service.hpp"

#include <sys/stat.h>

#include <condition_variable>
#include <cstdio>
#include <memory>
#include <mutex>
#include <thread>

namespace system_requests::messages {

namespace {

std::optional<std::pair<std::time_t, long>> modified(const std::filesystem::path& path) {
  struct stat info {};
  if (::stat(path.c_str(), &info) != 0) return std::nullopt;
  return std::pair{info.st_mtim.tv_sec, info.st_mtim.tv_nsec};
}

}  // namespace

Poller::Poller(std::filesystem::path database, chat_db::PlainOpen probe, ChangeCallback report)
    : database_(std::move(database)), probe_(std::move(probe)), report_(std::move(report)) {
  log_ = database_;
  log_.replace_extension("db-wal");
}

bool Poller::pass() {
  const auto database_time = modified(database_), log_time = modified(log_);
  if (database_time == database_time_ && log_time == log_time_) return false;
  database_time_ = database_time;
  log_time_ = log_time;
  std::optional<chat_db::Fingerprint> taken;
  {
    auto db = chat_db::open(database_, probe_);
    if (!db) return false;
    auto print = chat_db::fingerprint(*db);
    if (!print) return false;
    taken = *print;
  }
  // A read-only open of a database in WAL mode makes the log file when it is missing: a log that
  // only appeared now is the poller's own doing and no change to look at again.
  if (!log_time_) log_time_ = modified(log_);
  bool grew = false;
  if (last_)
    for (std::size_t i = 0; i < taken->size(); ++i) grew = grew || (*taken)[i] > (*last_)[i];
  last_ = taken;
  if (grew) report_();
  return grew;
}

namespace {

// Word that the watched files changed, kept until the poller takes it.
struct Word {
  std::mutex mutex;
  std::condition_variable told;
  bool changed = false;
  void tell() {
    {
      std::lock_guard lock(mutex);
      changed = true;
    }
    told.notify_one();
  }
  void wait() {
    std::unique_lock lock(mutex);
    told.wait(lock, [this] { return changed; });
    changed = false;
  }
};

// Passes 2 s apart as before, but after the baseline only once the files were heard to change:
// at rest the thread sleeps. Without word of changes (no inotify) it looks every 2 s.
[[noreturn]] void keep_watching(Poller& poller, const std::filesystem::path& database,
                                std::chrono::milliseconds every) {
  auto word = std::make_shared<Word>();
  auto log = database;
  log.replace_extension("db-wal");
  auto changes = file_changes::FileChanges::start({database, log}, [word] { word->tell(); });
  if (!changes) std::fprintf(stderr, "failed to watch the messages database: %s\n", changes.error().c_str());
  for (;;) {
    std::this_thread::sleep_for(every);
    poller.pass();
    // Changes during the pause or the pass are already told, and bring the next pass at once.
    if (changes) word->wait();
  }
}

}  // namespace

void watch_changes(const Options& options, ChangeCallback report) {
  std::thread([poller = Poller(options.database, options.probe, std::move(report)), database = options.database,
               every = options.poll_every]() mutable {
    keep_watching(poller, database, every);
  }).detach();
}

void watch_changes(std::function<const Options&()> options, ChangeCallback report) {
  std::thread([options = std::move(options), report = std::move(report)]() mutable {
    const Options& read = options();
    Poller poller(read.database, read.probe, std::move(report));
    keep_watching(poller, read.database, read.poll_every);
  }).detach();
}

}  // namespace system_requests::messages
