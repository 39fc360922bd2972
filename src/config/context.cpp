/*
 * Parses the configuration text into an AppContext and answers from it which commands a window may
 * invoke. A check goes from the window's label to the capabilities that cover it, from their
 * permission ids to the permissions, and from those to commands. The lookups return pointers into
 * the context's own vectors, so they hold only as long as the context lives and those vectors do
 * not change.
 */
#include "config/context.hpp"

#include "config/asset_table.hpp"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <stdexcept>

namespace config {

using nlohmann::json;

const WindowConfig* AppContext::window(std::string_view label) const {
  for (const auto& w : windows)
    if (w.label == label) return &w;
  return nullptr;
}

std::string AppContext::page_root() const { return scheme + "://" + host + "/"; }

std::expected<AppContext, std::string> read_context(std::string_view text) {
  // A missing key or a value of the wrong type throws from the JSON library, and the catch below
  // turns that into the error text, so a half-filled context is never returned.
  try {
    const json root = json::parse(text);
    AppContext context;
    const auto& identity = root.at("identity");
    context.identity = {identity.at("productName"), identity.at("version"), identity.at("identifier"),
                        identity.at("packageName")};
    for (const auto& w : root.at("windows")) {
      WindowConfig window;
      window.label = w.at("label");
      window.page = w.at("page");
      window.title = w.at("title");
      window.width = w.at("width");
      window.height = w.at("height");
      window.min_width = w.at("minWidth");
      window.min_height = w.at("minHeight");
      window.visible = w.at("visible");
      window.file_drop = w.at("fileDrop");
      const auto& bg = w.at("background");
      // All four channels must be present: with three, at(3) throws and the whole text is refused,
      // so Rgba's default alpha does not apply here.
      window.background = {bg.at(0), bg.at(1), bg.at(2), bg.at(3)};
      context.windows.push_back(std::move(window));
    }
    const auto& security = root.at("security");
    context.scheme = security.at("scheme");
    context.host = security.at("host");
    context.policy = security.at("csp");
    for (const auto& p : root.at("permissions"))
      context.permissions.push_back({p.at("id"), p.at("command"), p.at("allow")});
    for (const auto& c : root.at("capabilities"))
      context.capabilities.push_back({c.at("identifier"), c.at("local"), c.at("windows"), c.at("permissions")});
    context.deep_link_schemes = root.at("deepLinkSchemes").get<std::vector<std::string>>();
    // The one optional section. A member it lacks becomes empty, but one of the wrong type still
    // fails the read.
    if (auto updater = root.find("updater"); updater != root.end()) {
      context.updater.host = updater->value("host", "");
      context.updater.endpoint = updater->value("endpoint", "");
      context.updater.public_key = updater->value("publicKey", "");
    }
    return context;
  } catch (const json::exception& e) {
    return std::unexpected(std::string(e.what()));
  }
}

AppContext build_context() {
  auto context = read_context(generated::app_config_text);
  if (!context) throw std::runtime_error("the compiled-in configuration is broken: " + context.error());
  return std::move(*context);
}

bool label_matches(std::string_view pattern, std::string_view label) {
  // Only a trailing star is a wildcard: "preview-*" matches "preview-2" and also "preview-"
  // itself, "*" alone matches every label, and a star elsewhere is compared literally.
  if (pattern.ends_with('*')) return label.starts_with(pattern.substr(0, pattern.size() - 1));
  return pattern == label;
}

namespace {

const Permission* find_permission(const AppContext& context, std::string_view id) {
  for (const auto& p : context.permissions)
    if (p.id == id) return &p;
  return nullptr;
}

bool covers(const Capability& capability, std::string_view label) {
  // A capability that is not local covers no window, whatever its patterns say.
  return capability.local && std::any_of(capability.windows.begin(), capability.windows.end(),
                                         [&](const auto& pattern) { return label_matches(pattern, label); });
}

}  // namespace

bool command_granted(const AppContext& context, std::string_view label, std::string_view command) {
  bool allowed = false;
  for (const auto& capability : context.capabilities) {
    if (!covers(capability, label)) continue;
    for (const auto& id : capability.permissions) {
      const Permission* permission = find_permission(context, id);
      // An id that names no permission is passed over and grants nothing.
      if (!permission || permission->command != command) continue;
      // A denial wins over an allow whatever their order, so an allow only sets the flag and the
      // loop goes on through the remaining capabilities.
      if (!permission->allow) return false;
      allowed = true;
    }
  }
  return allowed;
}

std::vector<std::string> granted_commands(const AppContext& context, std::string_view label) {
  std::vector<std::string> commands;
  for (const auto& capability : context.capabilities) {
    if (!covers(capability, label)) continue;
    // A command is listed once, at its first place. The full check is made again for each one
    // because a different capability covering the same window may deny what this one allows.
    for (const auto& id : capability.permissions)
      if (const Permission* p = find_permission(context, id);
          p && std::find(commands.begin(), commands.end(), p->command) == commands.end() &&
          command_granted(context, label, p->command))
        commands.push_back(p->command);
  }
  return commands;
}

}  // namespace config
