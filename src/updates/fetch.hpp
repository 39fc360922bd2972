#pragma once
// Fetching from the update host: https only, redirects only to https, the system's trust store,
// and a cap on the size of what is taken in.

#include <chrono>
#include <cstddef>
#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

namespace updates {

struct Response {
  long status = 0;
  std::string reason;  // the status line's reason phrase, when the server gave one
  std::string body;
};

struct FetchLimits {
  std::size_t max_bytes;
  std::chrono::seconds timeout{600};
  // Trust anchors other than the system's store (empty: the system's). Only tests set it.
  std::filesystem::path ca_file;
};

// Refuses an address that is not https before anything is sent.
std::expected<void, std::string> https_only(std::string_view url);

// One GET with the given Accept header.
std::expected<Response, std::string> fetch(std::string_view url, std::string_view accept, const FetchLimits& limits);

}  // namespace updates
