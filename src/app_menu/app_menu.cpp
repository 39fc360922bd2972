/*
 * Builds the menu as plain data, and later turns the id of a chosen line back into an engine
 * command. The ids join the two halves: app_menu writes them into the lines and menu_command
 * compares against the same strings, so an id has to change in both places. Ids without a command,
 * such as "close-window" and "quit", make run return before it shows the window.
 */
#include "app_menu/app_menu.hpp"

#include "core/main_window.hpp"
#include "rpc/engine_client.hpp"

namespace app_menu {

namespace {

using Kind = MenuItem::Kind;

MenuItem line(std::string id, std::string text) { return {Kind::Normal, std::move(id), std::move(text), true, {}, {}}; }

std::string without_ellipsis(std::string word) {
  // The ellipsis takes several bytes in UTF-8, so its whole length is cut at once, never part of a
  // character.
  constexpr std::string_view ellipsis = "\u2026";
  while (std::string_view(word).ends_with(ellipsis)) word.resize(word.size() - ellipsis.size());
  return word;
}

}  // namespace

Menu default_menu(const std::string& app_name) { return {{Kind::Submenu, "", app_name, true, {}, {}}}; }

std::expected<Menu, std::string> app_menu(Menu base, const words::Words& words, bool with_quit) {
  // The empty check comes first because front() needs an element.
  if (base.empty() || base.front().kind != Kind::Submenu) return base;
  auto& lines = base.front().items;
  if (!lines.empty() && lines.back().kind == Kind::Predefined && lines.back().text.size() >= 4 &&
      lines.back().text.starts_with("Quit"))
    lines.pop_back();

  MenuItem troubleshoot{Kind::Submenu, "", words.troubleshoot, true, {}, {}};
  troubleshoot.items = {line("bundled-settings", words.bundled_settings),
                        line("bundled-builder", words.bundled_builder), line("recover", words.recover)};
  const Menu block{line("settings", words.settings),
                   line("builder", words.builder),
                   std::move(troubleshoot),
                   {Kind::Separator, "", "", true, {}, {}}};
  // After the default's first two lines; a shorter default gets the block at its end.
  const auto at = std::min<std::size_t>(2, lines.size());
  // With the empty submenu from default_menu, at is 0, and the menu becomes these four lines
  // followed by Close Window.
  lines.insert(lines.begin() + static_cast<std::ptrdiff_t>(at), block.begin(), block.end());

  MenuItem close = line("close-window", words.close_window);
  close.accelerator = "CmdOrCtrl+Q";
  lines.push_back(std::move(close));
  if (with_quit) lines.push_back(line("quit", words.quit));
  return base;
}

std::optional<Command> menu_command(std::string_view id, const words::Words& words) {
  using nlohmann::json;
  const json bundled = {{"bundled", true}};
  if (id == "settings")
    return Command{{{"command", "settings.open"}, {"args", json::object()}}, without_ellipsis(words.settings)};
  if (id == "builder")
    return Command{{{"command", "builder.show"}, {"args", json::object()}}, without_ellipsis(words.builder)};
  if (id == "bundled-settings")
    return Command{{{"command", "settings.open"}, {"args", bundled}}, without_ellipsis(words.bundled_settings)};
  if (id == "bundled-builder")
    return Command{{{"command", "builder.show"}, {"args", bundled}}, without_ellipsis(words.bundled_builder)};
  // Recover sends no "args" key at all, unlike the other commands.
  if (id == "recover") return Command{{{"command", "app.recover"}}, without_ellipsis(words.recover)};
  return std::nullopt;
}

void run(const core::Handle& app, std::string_view id, Failed failed) {
  auto command = menu_command(id, app.state<words::Spoken>().current());
  if (!command) return;
  core::show_main_window(app);
  // The lambda captures nothing and takes everything as by-value parameters: those are kept in the
  // coroutine's frame, while captures would die with the lambda object at the end of this
  // statement.
  runtime::spawn(app.executor(), [](core::Handle app, Command command, Failed failed) -> asio::awaitable<void> {
    auto done = co_await app.state<rpc::EngineClient>().call("shell.do", command.params);
    if (!done && failed) failed(app, command.label, done.error());
  }(app, std::move(*command), std::move(failed)));
}

}  // namespace app_menu
