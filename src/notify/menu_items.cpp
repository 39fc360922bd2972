/*
 * Reads the engine's menu-bar feed into module groups, each with its lines. `parse_module_items`
 * walks the groups and hands each line to `parse_item`. The reading is all or nothing: the first
 * malformed group or line ends it with a message, and no partial list comes out.
 */
#include "notify/menu_items.hpp"

namespace notify {

namespace {

std::expected<Item, std::string> parse_item(const json& value) {
  if (!value.is_object()) return std::unexpected("a menu-bar item is not an object");
  const json* title = present(value, "title");
  if (!title || !title->is_string()) return std::unexpected("a menu-bar item has no title");
  // Only the title is required; a line without `action` or `open` is kept with those left unset.
  Item item{title->get<std::string>(), std::nullopt, std::nullopt};
  if (const json* action = present(value, "action")) {
    if (!action->is_object()) return std::unexpected("a menu-bar item's action is not an object");
    const json* ref = present(*action, "ref");
    if (!ref || !ref->is_string()) return std::unexpected("a menu-bar item's action has no ref");
    item.action = ItemAction{ref->get<std::string>(), std::nullopt};
    // The arguments and `open` are copied as raw JSON, with no check of their shape here.
    if (const json* args = present(*action, "args")) item.action->args = *args;
  }
  if (const json* open = present(value, "open")) item.open = *open;
  return item;
}

}  // namespace

std::expected<std::vector<ModuleItems>, std::string> parse_module_items(const json& value) {
  if (!value.is_array()) return std::unexpected("the menu-bar feed is not an array");
  std::vector<ModuleItems> out;
  for (const auto& group : value) {
    if (!group.is_object()) return std::unexpected("a menu-bar module is not an object");
    const json* module = present(group, "module");
    const json* items = present(group, "items");
    if (!module || !module->is_string()) return std::unexpected("a menu-bar module has no name");
    if (!items || !items->is_array()) return std::unexpected("a menu-bar module has no items");
    // An empty `items` array is valid and gives a module without lines.
    ModuleItems read{module->get<std::string>(), {}};
    for (const auto& item : *items) {
      auto parsed = parse_item(item);
      if (!parsed) return std::unexpected(parsed.error());
      read.items.push_back(std::move(*parsed));
    }
    out.push_back(std::move(read));
  }
  return out;
}

}  // namespace notify
