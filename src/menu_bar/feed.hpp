#pragma once
// The menu-bar item's menu as a model: the engine's feed, the lines it gives, and the lookups a
// chosen line needs. Pure: the platform draws these lines and reports their ids back.

#include "notify/menu_items.hpp"
#include "notify/posted.hpp"

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <variant>
#include <vector>

namespace menu_bar {

using nlohmann::json;
// The feed's lines as the engine sends them, read with the rest of its update.
using notify::Item;
using notify::ItemAction;
using notify::ModuleItems;
using notify::parse_module_items;

// The feed last put into the menu.
struct Kept {
  std::vector<ModuleItems> items;
  std::vector<notify::Posted> recent;
  bool operator==(const Kept&) const = default;
};

struct Line {
  std::string id;
  std::string text;
  bool enabled = true;
  bool operator==(const Line&) const = default;
};
struct Separator {
  bool operator==(const Separator&) const = default;
};
using Entry = std::variant<Line, Separator>;

std::string item_id(std::string_view module, std::size_t index, std::string_view title);
// The feed's lines: module groups each followed by a separator, then the recents and one separator.
std::vector<Entry> entries(const std::vector<ModuleItems>& items, const std::vector<notify::Posted>& recent);
// The whole menu: the feed's lines, then "show" and "quit" in the given words.
std::vector<Entry> menu(const Kept& kept, std::string_view show, std::string_view quit);

// The number of a "recent:{id}" line.
std::optional<std::int32_t> recent_id(std::string_view menu_id);
// The first item whose line id is this one.
std::optional<Item> item_at(const std::vector<ModuleItems>& items, std::string_view menu_id);
// What choosing an item does; none when it does nothing.
std::optional<notify::Click> item_click(const Item& item);
// The badge digits, none below 1.
std::optional<std::string> badge_title(std::int64_t badge);

}  // namespace menu_bar
