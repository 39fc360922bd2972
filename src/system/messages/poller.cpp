#include "system/messages/poller.hpp"

#include "system/messages/service.hpp"

#include <sys/stat.h>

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

void watch_changes(const Options& options, ChangeCallback report) {
  std::thread([poller = Poller(options.database, options.probe, std::move(report)), every = options.poll_every]() mutable {
    for (;;) {
      std::this_thread::sleep_for(every);
      poller.pass();
    }
  }).detach();
}

void watch_changes(std::function<const Options&()> options, ChangeCallback report) {
  std::thread([options = std::move(options), report = std::move(report)]() mutable {
    const Options& read = options();
    Poller poller(read.database, read.probe, std::move(report));
    for (;;) {
      std::this_thread::sleep_for(read.poll_every);
      poller.pass();
    }
  }).detach();
}

}  // namespace system_requests::messages
