#pragma once
// window.json in the app home: read once at start, held in memory behind one lock, written whole
// by temporary file, fsync and rename.
//
// The file may hold as much as the page may write (tens of megabytes), so it is read on a thread of
// its own from the start of the app: the window's look (bounds, text size, theme, appearance) is
// known as soon as the file has been parsed, and the page's state once its members are in their
// kept form. What needs only the look waits only for that; the page's reads and writes and the
// file's writes wait for the whole. Writes are made from a snapshot, outside the lock, so a large
// state being written never holds up the window's bounds.

#include "core/guarded.hpp"
#include "window_state/packed.hpp"
#include "window_state/shell_state.hpp"

#include <condition_variable>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace window_state {

class WindowStore {
 public:
  // Reads the file now. Never fails: a missing, unreadable or invalid file gives the blank state. An
  // unreadable or invalid file is kept aside as window.json.bad when the store first writes.
  static std::shared_ptr<WindowStore> open(const std::filesystem::path& app_home);
  // The same, read on a thread of its own; the store is there at once.
  static std::shared_ptr<WindowStore> load(const std::filesystem::path& app_home);

  const std::filesystem::path& path() const { return path_; }

  std::expected<ShellState, std::string> shell() const;
  // The page's state as the page reads it, as JSON text; of `members`, only those.
  std::expected<std::string, std::string> shell_text(Members members = Members::all()) const;
  // Replaces the page's state (the bounds stay) and writes the file at once.
  std::expected<void, std::string> set_shell(ShellState state);
  std::expected<std::optional<Bounds>, std::string> bounds() const;
  // In memory only; bounds without a positive, finite size are ignored.
  std::expected<void, std::string> set_bounds(Bounds bounds);
  // What the shell reads out of the page's state: the text size, the theme, the appearance.
  std::expected<Look, std::string> look() const;
  std::expected<void, std::string> flush();
  // Whether the look and bounds are known (the file has been read far enough), without waiting.
  bool looked() const;
  // Runs `told` once they are: at once on this thread when they are now, else on the reading thread.
  void when_looked(std::function<void()> told);
  // The stored text size, 1 when there is none or the lock is poisoned.
  double text_size() const;

  // For tests: poisons the lock, as a task failing inside it would.
  void poison_for_test();

  struct Content {
    std::shared_ptr<const PackedState> shell = std::make_shared<const PackedState>();
    Look look;
    std::optional<Bounds> bounds;
    bool bounds_changed = false;  // set since the start: the file's own bounds no longer count
    bool keep_aside = false;      // the file on disk could not be read: keep it before replacing it
    std::string unreadable;       // why, said when it is kept aside
  };
  explicit WindowStore(std::filesystem::path path);
  // Waits for a read still under way.
  ~WindowStore();
  WindowStore(const WindowStore&) = delete;
  WindowStore& operator=(const WindowStore&) = delete;

 private:
  // Before `loaded`, `firsts` holds every member of the page's state but setAside.
  enum class Stage { reading, looked, firsts, loaded };
  void read_file();
  void reach(Stage stage);
  void wait_for(Stage stage) const;

  std::filesystem::path path_;
  mutable core::Guarded<Content> content_;
  mutable std::mutex stage_mutex_;
  mutable std::condition_variable stage_reached_;
  Stage stage_ = Stage::reading;
  std::vector<std::function<void()>> waiting_for_look_;
  std::mutex write_mutex_;  // one write of the file at a time, each of one consistent state
  std::thread reader_;
};

}  // namespace window_state
