#pragma once
// Word that named files may have changed (written, made, removed, replaced), whether or not they
// or their folders exist yet, so that a reader of another program's file can sleep until then
// instead of looking at it on a timer.
//
// Each file is watched itself (so the writes of other programs beside it in its folder wake
// nothing), and the nearest folder of its path that exists is watched for names coming and going:
// the file's own, or the next folder on its way.

#include <sys/inotify.h>

#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace file_changes {

// What one inotify event means for the watched files.
struct Meaning {
  bool changed = false;  // a watched file may have changed: tell
  bool rearm = false;    // a watched file or folder came or went: watch again
  bool operator==(const Meaning&) const = default;
};

// `on_folder`: the event is of a folder watched for the names in `leading` (watched files, or the
// next folder on a watched file's way); otherwise of a watched file itself.
Meaning meaning(bool on_folder, std::uint32_t mask, std::string_view name, const std::set<std::string>& leading);

// The folder to watch for `file`, and the name in it that leads there: its own folder and name
// when that folder exists, else the nearest folder of its path that does.
std::pair<std::filesystem::path, std::string> nearest_folder(const std::filesystem::path& file);

class FileChanges {
 public:
  using Changed = std::function<void()>;
  // Starts a thread that calls `changed` (on that thread) after each batch of events that may have
  // changed one of `files` (absolute paths), and once more a moment after the last batch. At rest
  // the thread sleeps without a timer.
  static std::expected<std::unique_ptr<FileChanges>, std::string> start(std::vector<std::filesystem::path> files,
                                                                        Changed changed);
  ~FileChanges();
  FileChanges(const FileChanges&) = delete;
  FileChanges& operator=(const FileChanges&) = delete;

 private:
  struct Watch {
    bool folder = false;
    std::set<std::string> leading;  // for a folder
  };
  FileChanges(int inotify, int stop, std::vector<std::filesystem::path> files, Changed changed);
  void arm();
  void run();

  int inotify_;
  int stop_;
  std::vector<std::filesystem::path> files_;
  Changed changed_;
  std::map<int, Watch> watches_;
  std::thread thread_;
};

}  // namespace file_changes
