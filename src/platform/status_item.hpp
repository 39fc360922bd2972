#pragma once
// The menu-bar item: a StatusNotifierItem with a D-Bus menu (libayatana-appindicator). It
// registers with the panel's watcher, and again with each watcher that appears later; while there
// is none it waits, showing nothing of its own. Main thread.

#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace platform {

struct TrayLine {
  bool separator = false;
  std::string text;
  bool enabled = true;
  std::function<void()> chosen;  // the library renumbers lines, so each carries its own action
};

class StatusItem {
 public:
  virtual ~StatusItem() = default;
  virtual std::expected<void, std::string> set_menu(const std::vector<TrayLine>& lines) = 0;
  virtual void set_label(const std::optional<std::string>& label) = 0;
  // A tray host came or went (as `watch_tray_host` tells it), for an item that checks it reached
  // the host.
  virtual void host_changed(bool present) { (void)present; }
};

// Whether this computer can make status items (their library loads).
std::expected<void, std::string> status_items_available();

// `icon` is an image file; its folder becomes the item's icon path.
std::expected<std::unique_ptr<StatusItem>, std::string> desktop_status_item(const std::string& id,
                                                                            const std::filesystem::path& icon,
                                                                            const std::string& tooltip);

// Follows whether a tray host (a status-notifier watcher) is on the session bus: `changed` runs on
// the main thread with the first answer and at every change after it, for the life of the process.
void watch_tray_host(std::function<void(bool present)> changed);

// Where the desktop shows an app's badge (the launcher entry of its desktop file); emitting the
// signal where nobody listens is harmless.
void set_launcher_badge(const std::string& desktop_entry, std::int64_t count);

}  // namespace platform
