#pragma once
// The menu-bar item "main" for the life of the process: its menu from the engine's feed, the
// unread count as its label, and what its lines do.

#include "core/guarded.hpp"
#include "core/handle.hpp"
#include "menu_bar/feed.hpp"
#include "platform/status_item.hpp"

#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace menu_bar {

using MakeItem = std::function<std::expected<std::unique_ptr<platform::StatusItem>, std::string>()>;

// Managed state: the feed last put into the menu (shared with the feed's task) and the item
// (main thread). The item is made when a tray host first shows up and kept from then on: it waits
// while no host is there and registers with the next one itself.
class Shown {
 public:
  core::Guarded<Kept> kept;
  std::unique_ptr<platform::StatusItem> item;
  MakeItem make;
  std::optional<std::string> label;  // the last badge's title, for an item made later
};

inline constexpr const char* tooltip = "The Tovra App";

// Registers the item's state with only Show and Quit; the item is made now when a tray host is
// there (`host`), else when one appears. A failure of `available` (the status-item support) is the
// result. Main thread.
std::expected<void, std::string> build(const core::Handle& app, MakeItem make,
                                       const std::expected<void, std::string>& available, bool host);
// A tray host came or went: the first that comes has the item made with the kept feed and label.
// Main thread.
void tray_host(const core::Handle& app, bool present);
// A readable update's feed: the menu is rebuilt only when it differs from the kept one; the label
// is set every time. Any thread.
void show(const core::Handle& app, std::int64_t badge, std::vector<ModuleItems> items,
          std::vector<notify::Posted> recent);
// The words changed: the menu again from the kept feed. Main thread.
void speak_again(const core::Handle& app);
// A chosen line. Main thread.
void chosen(const core::Handle& app, const std::string& id);

// The item's symbolic icon, which the tray host recolours to suit its panel; shipped beside the
// installed program, or in the source tree of a build.
std::filesystem::path icon_file();

}  // namespace menu_bar
