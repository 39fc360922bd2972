/*
 * Turns the feed into menu lines and turns a chosen line's id back into what it stands for. The
 * ids are the only link between the two directions: entries writes them, and recent_id and item_at
 * read them, so both sides must change together. Nothing here keeps state.
 */
#include "menu_bar/feed.hpp"

#include <charconv>

namespace menu_bar {

// Module "mail", index 2 and title "Sync" give "item:mail:2:Sync". The index tells equal titles
// apart, and the title keeps an old id from matching a different item now at that place.
std::string item_id(std::string_view module, std::size_t index, std::string_view title) {
  std::string id = "item:";
  id.append(module).append(":").append(std::to_string(index)).append(":").append(title);
  return id;
}

std::optional<notify::Click> item_click(const Item& item) {
  // An action wins when an item has both an action and something to open.
  if (item.action) return notify::run(item.title, item.action->ref, item.action->args);
  if (item.open) return notify::open(item.open);
  return std::nullopt;
}

std::vector<Entry> entries(const std::vector<ModuleItems>& items, const std::vector<notify::Posted>& recent) {
  std::vector<Entry> out;
  for (const auto& group : items) {
    if (group.items.empty()) continue;
    for (std::size_t i = 0; i < group.items.size(); ++i) {
      const Item& item = group.items[i];
      out.push_back(Line{item_id(group.module, i, item.title), item.title, item_click(item).has_value()});
    }
    // Made in place: g++ 12 takes a moved Separator for a Line whose text may be unset.
    out.emplace_back(std::in_place_type<Separator>);
  }
  for (const auto& posted : recent) out.push_back(Line{"recent:" + std::to_string(posted.id), posted.title, true});
  if (!recent.empty()) out.emplace_back(std::in_place_type<Separator>);
  return out;
}

std::vector<Entry> menu(const Kept& kept, std::string_view show, std::string_view quit) {
  auto out = entries(kept.items, kept.recent);
  out.push_back(Line{"show", std::string(show), true});
  out.push_back(Line{"quit", std::string(quit), true});
  return out;
}

std::optional<std::int32_t> recent_id(std::string_view menu_id) {
  constexpr std::string_view prefix = "recent:";
  if (!menu_id.starts_with(prefix)) return std::nullopt;
  std::string_view rest = menu_id.substr(prefix.size());
  bool negative = false;
  if (!rest.empty() && (rest.front() == '+' || rest.front() == '-')) {
    // from_chars reads a leading minus but not a plus, so the sign is taken off first. A second
    // sign, as in "recent:+-5", then fails the digit test.
    negative = rest.front() == '-';
    rest.remove_prefix(1);
  }
  if (rest.empty()) return std::nullopt;
  for (char c : rest)
    if (c < '0' || c > '9') return std::nullopt;
  // Read with the sign (the "-" just before the digits) so that the lowest number stays in range.
  const std::string_view text = negative ? std::string_view(rest.data() - 1, rest.size() + 1) : rest;
  std::int32_t value = 0;
  auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  // A number outside 32 bits ends here: "recent:2147483648" gives nothing, while
  // "recent:-2147483648" is read.
  if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

// Ids are built again and compared, not taken apart, because a module or title may itself contain
// colons.
std::optional<Item> item_at(const std::vector<ModuleItems>& items, std::string_view menu_id) {
  for (const auto& group : items)
    for (std::size_t i = 0; i < group.items.size(); ++i)
      if (item_id(group.module, i, group.items[i].title) == menu_id) return group.items[i];
  return std::nullopt;
}

std::optional<std::string> badge_title(std::int64_t badge) {
  if (badge < 1) return std::nullopt;
  return std::to_string(badge);
}

}  // namespace menu_bar
