#pragma once
// The app context: everything the shell knows about itself before it reads a file. Built once at
// start from the compiled-in configuration text.

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>
#include <vector>

namespace config {

struct Identity {
  std::string product_name;
  std::string version;
  std::string identifier;
  std::string package_name;
};

struct Rgba {
  std::uint8_t red = 0, green = 0, blue = 0, alpha = 255;
  bool operator==(const Rgba&) const = default;
};

struct WindowConfig {
  std::string label;
  std::string page;
  std::string title;
  int width = 0, height = 0;
  int min_width = 0, min_height = 0;
  bool visible = false;
  bool file_drop = false;
  Rgba background;
};

struct Permission {
  std::string id;
  std::string command;
  bool allow = false;
};

struct Capability {
  std::string identifier;
  bool local = true;                 // the app's own page only, never a remote address
  std::vector<std::string> windows;  // labels; a trailing "*" matches any rest
  std::vector<std::string> permissions;
};

// The update facility's settings; an empty member takes the updater's compiled-in default.
struct UpdaterConfig {
  std::string host;        // the https origin in front of the endpoint
  std::string endpoint;    // path and query, with "{{current_version}}"
  std::string public_key;  // Base64 text of a minisign public-key file
};

struct AppContext {
  Identity identity;
  std::vector<WindowConfig> windows;
  std::string scheme;  // the app's own page scheme
  std::string host;
  std::string policy;  // the content security policy, without the script hashes
  std::vector<Permission> permissions;
  std::vector<Capability> capabilities;
  std::vector<std::string> deep_link_schemes;
  UpdaterConfig updater;

  const WindowConfig* window(std::string_view label) const;
  // "tovra-app://app/"
  std::string page_root() const;
};

// Reads the configuration text; the reader's problem otherwise.
std::expected<AppContext, std::string> read_context(std::string_view text);

// The compiled-in context; throws on a broken configuration (the start then ends).
AppContext build_context();

// Whether a window label matches a capability's window pattern ("main", "preview-*").
bool label_matches(std::string_view pattern, std::string_view label);

// Whether a local page in the window `label` may invoke `command`: some capability covering the
// label grants an allow permission for it and no granted permission denies it.
bool command_granted(const AppContext& context, std::string_view label, std::string_view command);

// The commands a window may invoke, in the capability's order.
std::vector<std::string> granted_commands(const AppContext& context, std::string_view label);

}  // namespace config
