#pragma once
// Keeping the app current: the hourly check for a signed release, the downloaded archive that
// waits for the engine's word, the install on the "updater" role's request and at exit.

#include "attach/attach.hpp"
#include "config/context.hpp"
#include "core/guarded.hpp"
#include "core/handle.hpp"
#include "updates/manifest.hpp"

#include <nlohmann/json.hpp>

#include <chrono>
#include <expected>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <string>

namespace updates {

// Where updates come from and what they replace. The host and key have compiled-in defaults.
struct Settings {
  std::string endpoint;    // with "{{current_version}}"
  std::string public_key;  // Base64 text of a minisign public-key file
  std::string current_version;
  std::string platform = this_platform();
  std::filesystem::path cache_dir;  // the app's cache folder, where the archive waits
  std::filesystem::path bundle;     // the installed "<name>.app" folder; empty when not installed
  std::filesystem::path program = "bin/tovra-desktop";
  std::size_t manifest_cap = 1 << 20;
  std::size_t archive_cap = std::size_t{512} << 20;
  std::chrono::seconds timeout{600};
  std::filesystem::path ca_file;  // extra trust anchors; tests only
  std::chrono::steady_clock::duration check_every = std::chrono::hours(1);
};

// The update host given at build time (TOVRA_UPDATE_HOST), or empty: without a host from the
// configuration or the build, the app does not check for updates.
extern const char* const default_host;
extern const char* const default_path;
extern const char* const default_public_key;

// The settings for this copy: the configured host, endpoint and key (each empty one the compiled-in
// default), the cache folder of `identifier`, and the bundle that holds the running executable.
// The endpoint stays empty when no host is known.
Settings default_settings(std::string_view identifier, std::string_view version,
                          const config::UpdaterConfig& configured = {});

// Whether a package manager owns `file`: dpkg-query finds a package that lists it.
bool owned_by_package(const std::filesystem::path& file);

// Whether the person may replace the bundle: they may write to it and its folder, and no package
// manager owns its program (a package's bundle is the package manager's, whoever runs the app).
// `owned` stands in for owned_by_package in tests.
bool replaceable(const std::filesystem::path& bundle, const std::filesystem::path& program = "bin/tovra-desktop",
                 const std::function<bool(const std::filesystem::path&)>& owned = owned_by_package);

// What the start-up code gives the updater.
struct Hooks {
  std::function<bool()> main_window_shown;  // true when it cannot be told
  std::function<void(int)> exit;            // ends the app (after the exit steps) with a status
  std::function<void()> restart;            // runs the exit steps and starts the new version
};

struct Downloaded {
  Release release;
  std::filesystem::path archive;
};

// Managed state: the update that waits to be installed. `archive_lock` keeps a check's writing of
// the archive and an install apart, so neither sees the other's half-done file.
struct DownloadedUpdate {
  core::Guarded<std::optional<Downloaded>> record;
  std::mutex archive_lock;
};

// Managed state made by keep_current.
struct Updater {
  Settings settings;
  Hooks hooks;
};

nlohmann::json ready_params(const std::string& version, const std::optional<std::string>& notes);
nlohmann::json showing_params(bool shown);
nlohmann::json install_answer(std::uint64_t id, const std::expected<void, std::string>& outcome);

std::optional<Downloaded> take_downloaded(DownloadedUpdate& update);
std::optional<nlohmann::json> downloaded_params(DownloadedUpdate& update);

asio::awaitable<void> tell_engine_ready(core::Handle app);
// The report that showing or hiding the main window starts; returns at once (showing_reports.hpp).
void window_shown(const core::Handle& app, bool shown);

// One check; nothing when it ended quietly (no newer release, already downloaded).
asio::awaitable<std::expected<void, std::string>> download_newer(core::Handle app);

std::expected<void, std::string> install_from(const Settings& settings, const Downloaded& update);
// Blocking: installs the waiting update, putting it back when that fails.
std::expected<void, std::string> install(const core::Handle& app);
asio::awaitable<void> install_and_restart(core::Handle app, std::uint64_t id);
// At exit, on the main thread: installs a waiting update and removes its archive either way.
void install_downloaded(const core::Handle& app);

// The "updater" role's event handler and on-attach step.
attach::Handler updater_handler(const core::Handle& app);
attach::OnAttach serve_updater(const core::Handle& app);

// Starts the "updater" role and the hourly check; returns at once.
void keep_current(const core::Handle& app, Settings settings, Hooks hooks,
                  std::chrono::steady_clock::duration role_pause = std::chrono::seconds(1));

}  // namespace updates
