/*
 * Carries an update from the hourly check to the replaced bundle. keep_current stores the shared
 * state, starts the "updater" role and spawns check_hourly, whose rounds ask the host for a newer
 * release, download and verify its archive, store it in the cache folder and set
 * DownloadedUpdate::record. The engine is told then, and again when it attaches. Its
 * "update.install" event, or the app's exit, takes the record and verifies the file once more
 * before install_bundle runs. Storing and installing hold `archive_lock`, so the archive and its
 * record change together.
 */
#include "updates/updates.hpp"

#include "error_text/error_text.hpp"
#include "json_bounds/json_bounds.hpp"
#include "launch/launch.hpp"
#include "launch/notes.hpp"
#include "rpc/engine_client.hpp"
#include "updates/bundle.hpp"
#include "updates/fetch.hpp"
#include "updates/minisign.hpp"
#include "updates/showing_reports.hpp"

#include <glib.h>
#include <unistd.h>

#include <cstdio>
#include <utility>

namespace updates {

using nlohmann::json;
namespace fs = std::filesystem;

#ifndef TOVRA_UPDATE_HOST
#define TOVRA_UPDATE_HOST ""
#endif

// Defaults for a configuration that names no host or key: the key is the release key's public half.
const char* const default_host = TOVRA_UPDATE_HOST;
// The placeholder stays in the endpoint until find_newer passes it through check_address.
const char* const default_path = "/download/latest.json?version={{current_version}}";
const char* const default_public_key =
    "dW50cnVzdGVkIGNvbW1lbnQ6IG1pbmlzaWduIHB1YmxpYyBrZXkgRjMwREU5NjVDQTM3Q0RCOApSV1M0elRmS1pla044MGpLSDd6WVRmNzlh"
    "NGdmV0lidEJWSDJSNFNYZmdHQU4vczhJMDNyeVNHTgo=";

Settings default_settings(std::string_view identifier, std::string_view version,
                          const config::UpdaterConfig& configured) {
  Settings settings;
  std::string host = configured.host.empty() ? default_host : configured.host;
  while (host.ends_with('/')) host.pop_back();
  std::string path = configured.endpoint.empty() ? default_path : configured.endpoint;
  // With the slashes cut from the host's end and one put before the path where it lacks one,
  // exactly one joins them when the path starts with at most one: "host//" and "latest" give
  // "host/latest".
  if (!path.starts_with('/')) path.insert(path.begin(), '/');
  if (!host.empty()) settings.endpoint = host + path;
  settings.public_key = configured.public_key.empty() ? default_public_key : configured.public_key;
  settings.current_version = std::string(version);
  settings.cache_dir = fs::path(g_get_user_cache_dir()) / std::string(identifier);
  std::error_code error;
  // The bundle is two levels above the executable: "X.app/bin/tovra-desktop" gives "X.app". When
  // the link cannot be read, `bundle` stays empty, and keep_current then starts no check.
  auto executable = fs::read_symlink("/proc/self/exe", error);
  if (!error && launch::in_bundle(executable)) settings.bundle = executable.parent_path().parent_path();
  return settings;
}

bool owned_by_package(const fs::path& file) {
  // A path that starts with "/" is matched whole, as a glob: its glob characters are escaped.
  std::string pattern;
  // "/opt/a[1]/x" becomes "/opt/a\[1\]/x"; unescaped, the brackets would match "/opt/a1/x"
  // instead.
  for (char c : file.native()) {
    if (c == '*' || c == '?' || c == '[' || c == ']' || c == '\\') pattern += '\\';
    pattern += c;
  }
  // The arguments go straight to the program with no shell between, so spaces or quotes in the
  // path need no care. `pattern` must not change after this, as the array points into it.
  gchar* argv[] = {const_cast<gchar*>("/usr/bin/dpkg-query"), const_cast<gchar*>("--search"), pattern.data(), nullptr};
  gint status = 0;
  GError* error = nullptr;
  const bool ran = g_spawn_sync(nullptr, argv, nullptr,
                                static_cast<GSpawnFlags>(G_SPAWN_STDOUT_TO_DEV_NULL | G_SPAWN_STDERR_TO_DEV_NULL),
                                nullptr, nullptr, nullptr, nullptr, &status, &error);
  if (!ran) {
    g_error_free(error);  // no dpkg here: no package manager owns it
    return false;
  }
  // dpkg-query exits with 0 when a package lists the path; another exit status counts as not
  // owned.
  return g_spawn_check_wait_status(status, nullptr);
}

bool replaceable(const fs::path& bundle, const fs::path& program, const std::function<bool(const fs::path&)>& owned) {
  // The file tests come first, so `owned`, which by default starts a process, is asked only about
  // a bundle that could be written at all.
  if (bundle.empty() || ::access(bundle.c_str(), W_OK) != 0 || ::access(bundle.parent_path().c_str(), W_OK) != 0)
    return false;
  return !owned(bundle / program);
}

json ready_params(const std::string& version, const std::optional<std::string>& notes) {
  json params = json::object();
  // Missing notes and notes of white space alone, such as " \n", both become null, so the key is
  // present either way.
  const bool blank = !notes || notes->find_first_not_of(" \t\r\n\f\v") == std::string::npos;
  params["notes"] = blank ? json(nullptr) : json(*notes);
  params["version"] = version;
  return params;
}

json showing_params(bool shown) {
  json params = json::object();
  params["shown"] = shown;
  return params;
}

// The answer carries the request's id and either "result" (null) or "problem", not both.
json install_answer(std::uint64_t id, const std::expected<void, std::string>& outcome) {
  json answer = json::object();
  answer["id"] = id;
  if (outcome) {
    answer["result"] = nullptr;
  } else {
    answer["problem"] = outcome.error();
  }
  return answer;
}

// Reading and clearing are one step under the guard, so of two callers only one gets the update.
// The result has two layers, one from `with` and one from the record; if either is empty, nothing
// is given back.
std::optional<Downloaded> take_downloaded(DownloadedUpdate& update) {
  auto taken =
      update.record.with([](std::optional<Downloaded>& record) { return std::exchange(record, std::nullopt); });
  return taken ? std::move(*taken) : std::nullopt;
}

// Unlike take_downloaded this leaves the record in place, so the same update can be told again to
// an engine that attaches later.
std::optional<json> downloaded_params(DownloadedUpdate& update) {
  auto params = update.record.with([](std::optional<Downloaded>& record) -> std::optional<json> {
    if (!record) return std::nullopt;
    return ready_params(record->release.version, record->release.notes);
  });
  return params ? *params : std::nullopt;
}

// The parameters are copied out before the call, so the guard is not held while the coroutine
// waits. A failed call is only logged: the record stays, and the next attach tells it again.
asio::awaitable<void> tell_engine_ready(core::Handle app) {
  auto params = downloaded_params(app.state<DownloadedUpdate>());
  if (!params) co_return;
  auto told = co_await app.state<rpc::EngineClient>().call("updates.ready", std::move(*params));
  if (!told) std::fprintf(stderr, "failed to tell the engine an update is ready: %s\n", told.error().c_str());
}

void window_shown(const core::Handle& app, bool shown) { report_showing(app, shown); }

namespace {

FetchLimits limits_of(const Settings& settings, std::size_t cap) {
  return FetchLimits{.max_bytes = cap, .timeout = settings.timeout, .ca_file = settings.ca_file};
}

std::string describe_status(const Response& response) {
  return std::to_string(response.status) + (response.reason.empty() ? "" : " " + response.reason);
}

// The release when a newer one exists; nothing when there is none.
std::expected<std::optional<Release>, std::string> find_newer(const Settings& settings) {
  auto got = fetch(check_address(settings.endpoint, settings.current_version), "application/json",
                   limits_of(settings, settings.manifest_cap));
  if (!got) return std::unexpected(got.error());
  // Status 204 is the host's way to say there is no update; it has no body, so it must be handled
  // before the JSON is read.
  if (got->status == 204) return std::optional<Release>();
  if (got->status < 200 || got->status > 299)
    return std::unexpected("the update host answered with status " + describe_status(*got));
  auto manifest = json_bounds::read(got->body);
  if (!manifest) return std::unexpected(std::string("the update manifest is not JSON"));
  auto release = read_manifest(*manifest, settings.platform);
  if (!release) return std::unexpected(release.error());
  auto order = compare_versions(release->version, settings.current_version);
  if (!order) return std::unexpected("the running version is not a semantic version: " + settings.current_version);
  // An equal or older release counts as none, so a check does not downgrade. Running 1.2.0, a
  // manifest with 1.10.0 gives order 1 and goes on, while 1.1.9 gives -1 and stops here.
  if (*order <= 0) return std::optional<Release>();
  return std::optional<Release>(std::move(*release));
}

// The versions are compared as text. A release with another version is downloaded even while one
// waits, and takes its place.
bool already_downloaded(DownloadedUpdate& update, const std::string& version) {
  auto same = update.record.with(
      [&](std::optional<Downloaded>& record) { return record && record->release.version == version; });
  return same.value_or(false);
}

std::expected<std::string, std::string> download_verified(const Settings& settings, const Release& release) {
  // The address and the key are tested before the fetch, so a bad one costs no download.
  if (auto checked = https_only(release.url); !checked) return std::unexpected(checked.error());
  auto key = minisign::read_public_key(settings.public_key);
  if (!key) return std::unexpected(key.error());
  auto got = fetch(release.url, "application/octet-stream", limits_of(settings, settings.archive_cap));
  if (!got) return std::unexpected(got.error());
  if (got->status < 200 || got->status > 299)
    return std::unexpected("Download request failed with status: " + describe_status(*got));
  // The bytes leave this function only after the signature holds, so nothing unverified reaches
  // the cache folder. The trusted comment is not used.
  if (auto verified = minisign::verify(release.signature, got->body, *key); !verified)
    return std::unexpected(verified.error());
  return std::move(got->body);
}

// Writes the archive by a temporary file and a rename, so a reader never sees half of it.
std::expected<fs::path, std::string> store_archive(const Settings& settings, std::string_view bytes) {
  std::error_code error;
  fs::create_directories(settings.cache_dir, error);
  if (error) return std::unexpected(error_text::of(error));
  // The name is the same for every version, so a newer archive replaces the waiting one and they
  // do not pile up.
  const fs::path archive = settings.cache_dir / "update.app.tar.gz";
  if (auto written = launch::write_text(archive, bytes); !written) return std::unexpected(written.error());
  return archive;
}

// The blocking part of a check. True when a new update was stored.
std::expected<bool, std::string> check_and_download(const Settings& settings, DownloadedUpdate& update) {
  auto newer = find_newer(settings);
  if (!newer) return std::unexpected(newer.error());
  if (!*newer) return false;
  const Release& release = **newer;
  if (already_downloaded(update, release.version)) return false;
  auto bytes = download_verified(settings, release);
  if (!bytes) return std::unexpected(bytes.error());
  // The lock is taken after the download, so a slow host does not hold up an install or the exit.
  // The record is set only once the file is stored; when storing fails, the earlier record stays.
  std::lock_guard lock(update.archive_lock);
  auto archive = store_archive(settings, *bytes);
  if (!archive) return std::unexpected(archive.error());
  (void)update.record.with([&](std::optional<Downloaded>& record) { record = Downloaded{release, *archive}; });
  return true;
}

// A file that is already gone is no error for fs::remove, so that case passes silently.
void remove_archive(const fs::path& archive) {
  std::error_code error;
  fs::remove(archive, error);
  if (error) std::fprintf(stderr, "failed to remove the update archive: %s\n", error_text::of(error).c_str());
}

}  // namespace

asio::awaitable<std::expected<void, std::string>> download_newer(core::Handle app) {
  // The settings are copied into the work, but `update` is captured by reference and must live
  // until the pool has finished with it.
  const Settings settings = app.state<Updater>().settings;
  auto& update = app.state<DownloadedUpdate>();
  // The work is a named variable: g++ 12 destroys a lambda temporary inside co_await twice.
  auto work = [settings, &update] { return check_and_download(settings, update); };
  auto outcome = co_await runtime::on_blocking_pool(app.blocking(), work);
  // The outcome has three layers: empty when the work did not finish, an error when the check
  // failed, and a bool that is true only when a new archive was stored. Only that last case tells
  // the engine.
  if (!outcome) co_return std::unexpected(std::string("the update check stopped before it ended"));
  if (!*outcome) co_return std::unexpected(outcome->error());
  if (**outcome) co_await tell_engine_ready(app);
  co_return std::expected<void, std::string>{};
}

std::expected<void, std::string> install_from(const Settings& settings, const Downloaded& update) {
  auto failed = [&](const std::string& why) {
    return std::unexpected("failed to install update " + update.release.version + ": " + why);
  };
  // The archive may have lain on disk for hours, so it is verified again. It is read once, and the
  // bytes that were verified are the ones installed, so a later change to the file has no effect.
  auto bytes = launch::read_text(update.archive, settings.archive_cap);
  if (!bytes) return failed(error_text::of_errno(errno ? errno : EIO));
  auto key = minisign::read_public_key(settings.public_key);
  if (!key) return failed(key.error());
  if (auto verified = minisign::verify(update.release.signature, *bytes, *key); !verified)
    return failed(verified.error());
  if (auto installed = install_bundle(*bytes, settings.bundle, settings.program); !installed)
    return failed(installed.error());
  return {};
}

std::expected<void, std::string> install(const core::Handle& app) {
  auto& update = app.state<DownloadedUpdate>();
  // Held from taking the record until it is put back or the archive is removed, so a check cannot
  // store another archive in between. After a failure both record and file remain for another try;
  // after a success a second request finds nothing.
  std::lock_guard lock(update.archive_lock);
  auto waiting = take_downloaded(update);
  if (!waiting) return std::unexpected(std::string("No update is downloaded."));
  auto installed = install_from(app.state<Updater>().settings, *waiting);
  if (installed) {
    remove_archive(waiting->archive);
    return {};
  }
  (void)update.record.with([&](std::optional<Downloaded>& record) { record = std::move(*waiting); });
  return installed;
}

asio::awaitable<void> install_and_restart(core::Handle app, std::uint64_t id) {
  auto work = [app] { return install(app); };
  auto done = co_await runtime::on_blocking_pool(app.blocking(), work);
  // Work that did not finish is turned into an ordinary failure, so the engine gets an answer in
  // that case too.
  std::expected<void, std::string> outcome =
      done ? *done
           : std::expected<void, std::string>(std::unexpected(std::string("the install stopped before it ended")));
  // The answer goes out before the restart, which ends this process. If the call itself fails,
  // that is logged and an installed update still restarts the app.
  auto answered = co_await app.state<rpc::EngineClient>().call("shell.answer", install_answer(id, outcome));
  if (!answered) std::fprintf(stderr, "failed to answer the install request: %s\n", answered.error().c_str());
  if (!outcome) co_return;
  const auto& hooks = app.state<Updater>().hooks;
  auto* life = app.try_state<launch::Life>();
  if (life && life->by_agent) {
    // Set before the exit is queued, so the exit hook on the main thread already finds it.
    life->restarting = true;
    if (hooks.exit) app.on_main([exit = hooks.exit] { exit(75); });
  } else if (hooks.restart) {
    app.on_main(hooks.restart);
  }
}

// Either state can be absent when the app exits before the updater was set up, hence try_state.
// The lock waits for a store or install still in progress; if that install succeeded, no record is
// left and nothing happens here.
void install_downloaded(const core::Handle& app) {
  auto* update = app.try_state<DownloadedUpdate>();
  auto* updater = app.try_state<Updater>();
  if (!update || !updater) return;
  std::lock_guard lock(update->archive_lock);
  auto waiting = take_downloaded(*update);
  if (!waiting) return;
  if (auto installed = install_from(updater->settings, *waiting); !installed)
    std::fprintf(stderr, "%s\n", installed.error().c_str());
  // The record lives only in memory, so the next run would not know of a file left behind. It is
  // removed after a failure too, and a later check downloads the release again.
  remove_archive(waiting->archive);
}

attach::Handler updater_handler(const core::Handle& app) {
  return [app](std::optional<json> event) {
    if (!event || !event->is_object()) return;
    auto kind = event->find("kind");
    auto id = event->find("id");
    if (kind == event->end() || !kind->is_string() || *kind != "update.install") return;
    // The id is sent back in the answer, so a request without an unsigned one, such as -1 or "5",
    // is dropped unanswered.
    if (id == event->end() || !id->is_number_unsigned()) return;
    runtime::spawn(app.executor(), install_and_restart(app, id->get<std::uint64_t>()));
  };
}

namespace {

// A coroutine of its own, not a lambda's: the lambda object would be gone before the frame ends.
asio::awaitable<void> tell_engine_on_attach(core::Handle app) {
  // This only queues its report and returns, so the ready message below does not wait for it.
  report_showing_again(app, app.state<Updater>().hooks.main_window_shown);
  co_await tell_engine_ready(app);
}

}  // namespace

attach::OnAttach serve_updater(const core::Handle& app) {
  return [app] { runtime::spawn(app.executor(), tell_engine_on_attach(app)); };
}

namespace {

asio::awaitable<void> check_hourly(core::Handle app) {
  const auto& settings = app.state<Updater>().settings;
  // A build without an update host checks nothing: that is how it was made, no failure to report.
  if (settings.endpoint.empty()) co_return;
  // Asking dpkg runs a process: once, on the blocking pool, not on a runtime worker.
  auto ask = [bundle = settings.bundle, program = settings.program] { return replaceable(bundle, program); };
  // No answer from the pool is treated like a bundle that may not be replaced: the checks do not
  // start.
  const auto ours = co_await runtime::on_blocking_pool(app.blocking(), ask);
  if (!ours || !*ours) co_return;
  const auto every = settings.check_every;
  for (;;) {
    // The first check runs at once, and the pause counts from the end of each check. A failed one
    // is logged and tried again after the same pause. The loop ends when sleep_for gives false.
    auto checked = co_await download_newer(app);
    if (!checked) std::fprintf(stderr, "failed to check for an update: %s\n", checked.error().c_str());
    if (!co_await runtime::sleep_for(every)) co_return;
  }
}

}  // namespace

void keep_current(const core::Handle& app, Settings settings, Hooks hooks,
                  std::chrono::steady_clock::duration role_pause) {
  const core::Handle& handle = app;
  handle.manage(std::make_shared<DownloadedUpdate>());  // the one made at start-up stays
  // The state must be in place before serve_role, because the role's handlers look it up.
  // `settings` is moved from here, so the bundle is read back from the state below.
  handle.manage(std::make_shared<Updater>(Updater{std::move(settings), std::move(hooks)}));
  // The role starts before the bundle is tested, so a copy that never checks still answers an
  // install request, with "No update is downloaded."
  attach::serve_role(app, "updater", serve_updater(app), updater_handler(app), role_pause);
  // A copy run from a build folder has no bundle to install into, and a package's bundle is the
  // package manager's, so neither asks the update host; nor does a build that knows no host.
  if (handle.state<Updater>().settings.bundle.empty()) return;
  runtime::spawn(app.executor(), check_hourly(app));
}

}  // namespace updates
