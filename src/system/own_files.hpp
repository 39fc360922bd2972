#pragma once
// The app's own files, which the file tools leave alone: the app home (its stores, its settings,
// its markers), and every file SQLite holds open in this process, wherever it lives (a store, its
// journal files, the message database). SQLite's locks are the process's POSIX locks, and a process
// that closes any descriptor of a file loses every lock it holds on it: one read of a store by the
// file tools would let another program take the store for unused and delete its journal under the
// app. So the tools never open such a file, and SQLite opens none while a tool has it open.

#include <sys/stat.h>

#include <filesystem>
#include <string>
#include <string_view>

namespace system_requests::own_files {

// A folder of the app's own, kept by its identity on the disk (and its path, to tell what holds
// it). Kept for the life of the process; giving the same folder again does nothing.
void keep_folder(const std::filesystem::path& folder);

// Whether a directory, read by fstat or stat, is a folder of the app's own.
bool is_own_folder(const struct stat& directory);
// Whether the canonical `path` is a folder of the app's own or lies inside one.
bool in_own_folder(const std::string& path);
// Whether a file, read by fstat or stat, is held open by SQLite in this process.
bool held_open(const struct stat& file);
// Whether the canonical `path` holds a folder of the app's own or a file SQLite holds open.
bool holds_own(std::string_view path);

// SQLite's opens and closes in this process, told by the stores' open and close calls. An open of
// a file a tool has open waits until the tool is done with it.
void opened_by_sqlite(int fd, const char* path);
void closing_by_sqlite(int fd);

// A file a tool has open: while it lives, SQLite opens of the same file wait. Refused (and holding
// nothing) when SQLite holds the file open already.
class ToolUse {
 public:
  explicit ToolUse(const struct stat& file);
  ~ToolUse();
  ToolUse(const ToolUse&) = delete;
  ToolUse& operator=(const ToolUse&) = delete;
  bool refused() const { return refused_; }

 private:
  dev_t device_;
  ino_t inode_;
  bool refused_;
};

// The refusals, with the path as the engine gave it (or the folder as written).
inline const std::string inside_text = "{} is among the app's own files, which the file tools leave alone.";
inline const std::string holds_text = "{} holds the app's own files, which the file tools leave alone.";

}  // namespace system_requests::own_files
