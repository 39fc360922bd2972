/*
 * Keeps the tray item in step with the feed, the words and the presence of a host. build registers
 * the shared Shown state, which the other functions look up: the way to make an item, the item
 * itself, its label and the last feed. The item may be missing while the feed and label are still
 * recorded, so one made later by tray_host starts with current content. Clicks come back through
 * chosen as line ids and are looked up in the kept feed.
 */
#include "menu_bar/menu_bar.hpp"

#include "core/main_window.hpp"
#include "notify/notify.hpp"
#include "platform/application.hpp"
#include "platform/shell.hpp"
#include "shipped/shipped.hpp"
#include "words/words.hpp"

#include <unistd.h>

#include <cstdio>

namespace menu_bar {

namespace {

void complain(const char* what, const std::string& problem) { std::fprintf(stderr, "%s: %s\n", what, problem.c_str()); }

std::vector<platform::TrayLine> tray_lines(const core::Handle& app, const Kept& kept) {
  const auto words = app.state<words::Spoken>().current();
  std::vector<platform::TrayLine> lines;
  for (const auto& entry : menu(kept, words.show, words.quit)) {
    if (std::holds_alternative<Separator>(entry)) {
      lines.push_back({.separator = true});
      continue;
    }
    const auto& line = std::get<Line>(entry);
    // The callback owns copies of the handle and the id, because the entries are gone once this
    // function returns. It holds the id and not the item, so a click is looked up in the feed kept
    // at that moment.
    lines.push_back({false, line.text, line.enabled, [app, id = line.id] { chosen(app, id); }});
  }
  return lines;
}

void open_item(const core::Handle& app, const std::string& id) {
  auto found = app.state<Shown>().kept.with([&](Kept& kept) { return item_at(kept.items, id); });
  // The outer optional comes from `with`, the inner one from the lookup; either being empty means
  // there is nothing to do. The item is a copy, so the click is carried out after `with` has
  // returned.
  if (!found || !*found) return;
  const Item& item = **found;
  if (auto click = item_click(item)) notify::go(app, *click, item.title);
}

void open_recent(const core::Handle& app, std::int32_t id) {
  auto found = app.state<Shown>().kept.with([&](Kept& kept) -> std::optional<notify::Posted> {
    for (const auto& posted : kept.recent)
      if (posted.id == id) return posted;
    return std::nullopt;
  });
  // A recent that has since left the feed still brings up the main window, unlike an item that is
  // gone, which does nothing.
  if (!found || !*found) {
    core::show_main_window(app);
    return;
  }
  notify::follow(app, **found, "tap");
}

}  // namespace

std::expected<void, std::string> build(const core::Handle& app, MakeItem make,
                                       const std::expected<void, std::string>& available, bool host) {
  // Registered before the availability check, so the state exists even when build fails there.
  // `make` is then still unset, which is how tray_host knows to do nothing.
  auto& shown = app.manage(std::make_shared<Shown>());
  if (!available) return std::unexpected(available.error());
  shown.make = std::move(make);
  // Without a host this is still a success: `make` is stored, and tray_host creates the item when
  // a host appears.
  if (!host) return {};
  auto item = shown.make();
  if (!item) return std::unexpected(item.error());
  if (auto set = (*item)->set_menu(tray_lines(app, Kept{})); !set) return set;
  shown.item = std::move(*item);
  shown.item->host_changed(true);
  return {};
}

void tray_host(const core::Handle& app, bool present) {
  auto* shown = app.try_state<Shown>();
  if (!shown || !shown->make) return;
  // A host that comes back is shown the item it had: one made anew would go on the bus while the
  // old one is still there. The item hears of it, to check that it reached the host.
  if (shown->item) return shown->item->host_changed(present);
  if (!present) return;
  auto item = shown->make();
  if (!item) return complain("failed to make the menu bar icon", item.error());
  auto kept = shown->kept.with([](Kept& kept) { return kept; }).value_or(Kept{});
  if (auto set = (*item)->set_menu(tray_lines(app, kept)); !set)
    return complain("failed to make the menu bar icon", set.error());
  (*item)->set_label(shown->label);
  // Stored only once the menu is in place, so after a failure `item` stays empty and the next host
  // to appear causes another try.
  shown->item = std::move(*item);
  shown->item->host_changed(true);
}

void show(const core::Handle& app, std::int64_t badge, std::vector<ModuleItems> items,
          std::vector<notify::Posted> recent) {
  auto* shown = app.try_state<Shown>();
  if (!shown) return;
  Kept feed{std::move(items), std::move(recent)};
  auto changed = shown->kept.with([&](Kept& kept) {
    if (kept == feed) return false;
    // Copied, not moved, because the task given to on_main below needs the feed too.
    kept = feed;
    return true;
  });
  // An unchanged feed leaves the menu alone, but the task still runs, since the badge is not part
  // of Kept and may have changed by itself.
  const bool rebuild = changed.value_or(false);
  app.on_main([app, badge, rebuild, feed = std::move(feed)] {
    auto& shown = app.state<Shown>();
    // Recorded before the item is looked for, so that tray_host can put the label on an item made
    // later.
    shown.label = badge_title(badge);
    if (!shown.item) return;
    if (rebuild)
      if (auto set = shown.item->set_menu(tray_lines(app, feed)); !set) {
        complain("failed to update the menu bar icon", set.error());
        return;
      }
    shown.item->set_label(shown.label);
  });
}

// Builds the menu again from the kept feed, as tray_lines reads the current words each time. With
// no item there is nothing to redo, because a later one is made with the words of its own time.
void speak_again(const core::Handle& app) {
  auto* shown = app.try_state<Shown>();
  if (!shown || !shown->item) return;
  auto kept = shown->kept.with([](Kept& kept) { return kept; }).value_or(Kept{});
  if (auto set = shown->item->set_menu(tray_lines(app, kept)); !set)
    complain("failed to change the menu bar menu", set.error());
}

// The kinds of id cannot be confused: item ids begin with "item:", so they equal neither fixed
// word and fail recent_id's prefix. Whatever is left goes to open_item, which ignores an id it
// cannot find.
void chosen(const core::Handle& app, const std::string& id) {
  if (id == "show") {
    core::show_main_window(app);
  } else if (id == "quit") {
    platform::quit_application(app.state<platform::Shell>());
  } else if (auto recent = recent_id(id)) {
    open_recent(app, *recent);
  } else {
    open_item(app, id);
  }
}

std::filesystem::path icon_file() { return shipped::own_icons() / "tovra-tray-symbolic.svg"; }

}  // namespace menu_bar
