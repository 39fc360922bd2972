#pragma once
// window.json in the app home: read once at set-up, held in memory behind one lock, written whole
// by temporary file, fsync and rename.

#include "core/guarded.hpp"
#include "window_state/shell_state.hpp"

#include <expected>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>

namespace window_state {

class WindowStore {
 public:
  // Never fails: a missing, unreadable or invalid file gives the blank state. An unreadable or
  // invalid file is kept aside as window.json.bad when the store first writes.
  static std::shared_ptr<WindowStore> open(const std::filesystem::path& app_home);

  const std::filesystem::path& path() const { return path_; }

  std::expected<ShellState, std::string> shell() const;
  // Replaces the page's state (the bounds stay) and writes the file at once.
  std::expected<void, std::string> set_shell(ShellState state);
  std::expected<std::optional<Bounds>, std::string> bounds() const;
  // In memory only; bounds without a positive, finite size are ignored.
  std::expected<void, std::string> set_bounds(Bounds bounds);
  std::expected<void, std::string> flush();
  // The stored text size, 1 when there is none or the lock is poisoned.
  double text_size() const;

  // For tests: poisons the lock, as a task failing inside it would.
  void poison_for_test();

 private:
  struct Content {
    WindowFile file;
    bool keep_aside = false;  // the file on disk could not be read: keep it before replacing it
  };

 public:
  WindowStore(std::filesystem::path path, Content content);

 private:
  std::expected<void, std::string> write_locked(Content& content);

  std::filesystem::path path_;
  mutable core::Guarded<Content> content_;
};

}  // namespace window_state
