#pragma once
// The app menu as a model: the desktop's default menu with the app's own lines, and the engine
// command each line sends. Pure apart from `run`; the platform draws the model.

#include "core/handle.hpp"
#include "words/words.hpp"

#include <nlohmann/json.hpp>

#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace app_menu {

struct MenuItem {
  enum class Kind { Normal, Predefined, Separator, Submenu };
  Kind kind = Kind::Normal;
  std::string id;  // Normal lines: the id their choice reports
  std::string text;
  bool enabled = true;
  std::optional<std::string> accelerator;  // "CmdOrCtrl+Q"
  std::vector<MenuItem> items;             // a submenu's lines
  bool operator==(const MenuItem&) const = default;
};
using Menu = std::vector<MenuItem>;

// The desktop's default menu here: one application submenu, empty (GTK gives no default lines).
Menu default_menu(const std::string& app_name);
// The default without a final Quit, with Settings, Builder, Troubleshoot and a separator after its
// first two lines, and Close Window at its end. A default whose first line is not a submenu stays.
// `with_quit` (no tray host shows the menu-bar item and its Quit) adds the item's "quit" line last.
std::expected<Menu, std::string> app_menu(Menu base, const words::Words& words, bool with_quit = false);

struct Command {
  nlohmann::json params;  // for "shell.do"
  std::string label;      // the line's word without its trailing "…"
};
std::optional<Command> menu_command(std::string_view id, const words::Words& words);

// How a line's failed command is told to the person (the app gives the notification feed's notice).
using Failed = std::function<void(const core::Handle& app, const std::string& label, const std::string& problem)>;
// A chosen line: shows the main window, then sends its command; ids of other menus do nothing.
void run(const core::Handle& app, std::string_view id, Failed failed);

}  // namespace app_menu
