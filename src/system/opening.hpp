#pragma once
// Opening files, apps and links for the services' tools, and private copies of files to open.
// Blocking; runs on the request's blocking-pool worker.

#include <nlohmann/json.hpp>

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

namespace system_requests::opening {

using nlohmann::json;

// Why the desktop did not open something.
struct LaunchFailure {
  enum class Kind { not_started, failed, no_such_app } kind = Kind::failed;
  std::string why;  // the system's text, for not_started
};
using Launched = std::expected<void, LaunchFailure>;

// Why a link was not opened when no app on this computer takes its kind of link.
inline constexpr std::string_view no_app_for_link = "No app on this computer opens this kind of link.";

// What opens things on this computer; tests use a recording fake.
class Launcher {
 public:
  virtual ~Launcher() = default;
  virtual Launched show_item(const std::filesystem::path& path) = 0;
  virtual Launched open_app(const std::string& app) = 0;
  virtual Launched open_uri(const std::string& uri) = 0;
  virtual Launched open_file(const std::filesystem::path& path, const std::optional<std::string>& app) = 0;
};

// The desktop's own launcher (GIO and the file manager), made on first use.
Launcher& desktop();

using Done = std::expected<void, std::string>;

// "id" and "app" of a tool's args; both required, the app trimmed.
std::expected<std::pair<std::string, std::string>, std::string> id_and_app(const json& args);

Done show_in_file_manager(Launcher& launcher, const std::filesystem::path& path);
Done open_app(Launcher& launcher, const std::string& app);
Done open_link(Launcher& launcher, const std::string& link, std::string_view name);
Done open_file(Launcher& launcher, const std::filesystem::path& path, const std::optional<std::string>& app);

// The folder that holds private copies: one per user, mode 0700.
std::filesystem::path copies_folder();
// Where the copy of `path` opened under `key` goes: the copies folder, 16 hex digits of the key's
// hash, and the file's name ("File" when it has none: "", "." and ".." are no names).
std::filesystem::path temporary_path(std::string_view key, const std::filesystem::path& path,
                                     const std::filesystem::path& folder = copies_folder());
// Copies the file privately (0600, replacing an earlier copy of the same key) and opens the copy.
Done open_copy(Launcher& launcher, const std::filesystem::path& source, std::string_view key,
               const std::optional<std::string>& app, const std::filesystem::path& folder = copies_folder());

// SipHash with `c` compression and `d` finalisation rounds and the given key.
std::uint64_t siphash(int c, int d, std::uint64_t k0, std::uint64_t k1, std::string_view bytes);

}  // namespace system_requests::opening
