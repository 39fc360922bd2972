/*
 * Turns a requested path into a table key, finds its entry by a linear scan and decompresses it
 * anew on each call, so the caller owns the bytes and nothing is cached here. A path the table
 * lacks and a stream that does not decompress come back as different outcomes. The functions keep
 * no state of their own beyond reading the generated table.
 */
#include "config/assets.hpp"

#include "config/asset_table.hpp"

#include <brotli/decode.h>

namespace config {

std::string asset_key(std::string_view path) {
  if (auto cut = path.find_first_of("?#"); cut != std::string_view::npos) path = path.substr(0, cut);
  std::string key(path);
  if (!key.starts_with('/')) key.insert(key.begin(), '/');
  if (key == "/") key = "/index.html";
  return key;
}

std::expected<std::string, std::string> decompress(const unsigned char* data, std::size_t size,
                                                   std::size_t original_size) {
  // The buffer takes the recorded size up front: a stream that yields more makes the decoder fail,
  // and one that yields less is caught by comparing `produced`.
  std::string out(original_size, '\0');
  std::size_t produced = original_size;
  if (BrotliDecoderDecompress(size, data, &produced, reinterpret_cast<uint8_t*>(out.data())) !=
          BROTLI_DECODER_RESULT_SUCCESS ||
      produced != original_size)
    return std::unexpected(std::string("a compiled-in file did not decompress"));
  return out;
}

std::expected<std::optional<Served>, std::string> serve(std::string_view path) {
  const std::string key = asset_key(path);
  for (std::size_t i = 0; i < generated::asset_entry_count; ++i) {
    const AssetEntry& entry = generated::asset_entries[i];
    if (key != entry.path) continue;
    auto bytes = decompress(entry.data, entry.size, entry.original_size);
    if (!bytes) return std::unexpected(bytes.error());
    return Served{std::move(*bytes), media_type(key)};
  }
  // A success holding an empty optional, so the caller can tell an unknown path from a failure.
  return std::optional<Served>();
}

std::vector<std::string> asset_paths() {
  std::vector<std::string> paths;
  for (std::size_t i = 0; i < generated::asset_entry_count; ++i) paths.emplace_back(generated::asset_entries[i].path);
  return paths;
}

std::vector<std::string> script_hashes() {
  return {generated::script_hash_list, generated::script_hash_list + generated::script_hash_count};
}

std::string policy_with_hashes(std::string_view policy, const std::vector<std::string>& hashes) {
  std::string out(policy);
  // The trailing space keeps a directive such as "script-src-elem" from matching.
  const std::string directive = "script-src ";
  auto start = out.find(directive);
  if (start == std::string::npos || hashes.empty()) return out;
  // The hashes go in before the directive's closing semicolon, or at the end of the text when it
  // is the last one: "script-src 'self'; img-src *" with 'sha256-A' becomes "script-src 'self'
  // 'sha256-A'; img-src *".
  auto end = out.find(';', start);
  if (end == std::string::npos) end = out.size();
  std::string added;
  for (const auto& hash : hashes) added += " " + hash;
  out.insert(end, added);
  return out;
}

std::string media_type(std::string_view path) {
  struct Kind {
    std::string_view extension, type;
  };
  static constexpr Kind kinds[] = {
      {".html", "text/html"},        {".js", "text/javascript"},    {".mjs", "text/javascript"},
      {".css", "text/css"},          {".json", "application/json"}, {".svg", "image/svg+xml"},
      {".png", "image/png"},         {".jpg", "image/jpeg"},        {".jpeg", "image/jpeg"},
      {".gif", "image/gif"},         {".webp", "image/webp"},       {".ico", "image/x-icon"},
      {".woff2", "font/woff2"},      {".woff", "font/woff"},        {".ttf", "font/ttf"},
      {".wasm", "application/wasm"}, {".txt", "text/plain"},        {".map", "application/json"},
  };
  // No extension in the list is the ending of another, so the order does not matter; the
  // comparison is case-sensitive.
  for (const auto& kind : kinds)
    if (path.ends_with(kind.extension)) return std::string(kind.type);
  return "application/octet-stream";
}

}  // namespace config
