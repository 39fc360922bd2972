#pragma once
// The menu-bar lines the engine's feed carries in each update, read with the rest of it.

#include "notify/posted.hpp"

#include <expected>
#include <optional>
#include <string>
#include <vector>

namespace notify {

struct ItemAction {
  std::string ref;
  std::optional<json> args;
  bool operator==(const ItemAction&) const = default;
};

struct Item {
  std::string title;
  std::optional<ItemAction> action;
  std::optional<json> open;
  bool operator==(const Item&) const = default;
};

struct ModuleItems {
  std::string module;
  std::vector<Item> items;
  bool operator==(const ModuleItems&) const = default;
};

std::expected<std::vector<ModuleItems>, std::string> parse_module_items(const json& value);

}  // namespace notify
