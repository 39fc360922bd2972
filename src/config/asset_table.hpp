#pragma once
// The page compiled into the shell: each file of the page build as one brotli stream, with the
// hashes of its scripts and the app configuration text. The data is generated at build time.

#include <cstddef>
#include <string_view>

namespace config {

struct AssetEntry {
  const char* path;           // absolute, e.g. "/assets/index-....js"
  const unsigned char* data;  // brotli stream
  std::size_t size;           // compressed size
  std::size_t original_size;  // size of the file the page build produced
};

namespace generated {
extern const AssetEntry asset_entries[];
extern const std::size_t asset_entry_count;
extern const char* const script_hash_list[];
extern const std::size_t script_hash_count;
extern const std::string_view app_config_text;
}  // namespace generated

}  // namespace config
