#pragma once
// Serving the compiled-in page: lookup by exact path, decompression, media types and the content
// security policy that goes with the document.

#include "config/context.hpp"

#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace config {

struct Served {
  std::string bytes;       // decompressed
  std::string media_type;  // from the path's extension
};

// The path a web view asked for, reduced to a table key: "index.html", "/index.html" and
// "/index.html#preview=2" all give "/index.html"; a query or fragment is dropped, "" and "/" give
// "/index.html".
std::string asset_key(std::string_view path);

// Nothing when the table lacks the path; a failure when the stored stream does not decompress.
std::expected<std::optional<Served>, std::string> serve(std::string_view path);

// Every path in the table, in table order.
std::vector<std::string> asset_paths();

// The script hash sources ("'sha256-...'"), the chunk scripts first, the document's script last.
std::vector<std::string> script_hashes();

// The policy with the script hashes added to its script sources.
std::string policy_with_hashes(std::string_view policy, const std::vector<std::string>& hashes);

std::string media_type(std::string_view path);

// Decompresses one brotli stream of a known size.
std::expected<std::string, std::string> decompress(const unsigned char* data, std::size_t size,
                                                   std::size_t original_size);

}  // namespace config
