#pragma once
// The update host's release manifest and semantic-version order.

#include <nlohmann/json.hpp>

#include <expected>
#include <optional>
#include <string>
#include <string_view>

namespace updates {

struct Release {
  std::string version;
  std::optional<std::string> notes;
  std::string url;
  std::string signature;  // Base64 text of a minisign signature file
};

// -1, 0 or 1 in semantic-version order (build metadata compared last, as text); nothing when
// either is not a semantic version.
std::optional<int> compare_versions(std::string_view a, std::string_view b);

// Reads the manifest; `platform` is e.g. "linux-x86_64". The "<platform>-app" entry is looked up
// first, then "<platform>".
std::expected<Release, std::string> read_manifest(const nlohmann::json& manifest, std::string_view platform);

// The platform key of this build: "linux-" and the machine's architecture.
std::string this_platform();

// The check address: the endpoint with "{{current_version}}" (plain or percent-encoded) replaced
// by the percent-encoded version.
std::string check_address(std::string_view endpoint, std::string_view version);

}  // namespace updates
