// Every file of the page build comes back byte for byte from the compiled-in table, and the
// script hashes are those of the decoded scripts and of the document's inline script.
#include "config/assets.hpp"
#include "config/asset_table.hpp"
#include "support/file_text.hpp"
#include "support/hash_source.hpp"

#include <gtest/gtest.h>
#include <sodium.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>

namespace fs = std::filesystem;

namespace {

using testsupport::file_text;

using testsupport::hash_source;

}  // namespace

TEST(AssetTable, EveryFileOfThePageBuildIsCompressedAndComesBackExactly) {
  const fs::path dist = TOVRA_PAGE_DIST;
  std::vector<std::string> paths;
  std::vector<std::string> hashes;
  for (const auto& entry : fs::recursive_directory_iterator(dist)) {
    if (!entry.is_regular_file()) continue;
    const std::string path = "/" + fs::relative(entry.path(), dist).generic_string();
    paths.push_back(path);
    const std::string original = file_text(entry.path());
    // The result has two layers, and both must hold a value before the next line reads the bytes
    // through them.
    auto served = config::serve(path);
    ASSERT_TRUE(served && *served) << path;
    EXPECT_EQ((*served)->bytes, original) << path;
    if (path.ends_with(".js")) hashes.push_back(hash_source(original));
  }
  auto table = config::asset_paths();
  // Directory iteration has no fixed order, so both lists are sorted first. Comparing them whole
  // then catches a missing path, an extra one and a duplicate.
  std::sort(paths.begin(), paths.end());
  std::sort(table.begin(), table.end());
  EXPECT_EQ(table, paths);
  for (std::size_t i = 0; i < config::generated::asset_entry_count; ++i) {
    const auto& entry = config::generated::asset_entries[i];
    const std::string_view stored(reinterpret_cast<const char*>(entry.data), entry.size);
    // The stored path starts with a slash and, joined as it is, would count as absolute and
    // replace dist. Dropping the slash turns "/index.html" into "index.html" below dist.
    EXPECT_NE(stored, file_text(dist / std::string(entry.path).substr(1)))
        << entry.path << " is stored as a brotli stream";
  }
  // The document's inline script (the page's first entry) is listed too: the policy allows no
  // other inline script.
  const std::string index = file_text(dist / "index.html");
  std::size_t inline_count = 0;
  for (auto at = index.find("<script>"); at != std::string::npos; at = index.find("<script>", at)) {
    // Moving past the tag keeps the next search from finding the same one again. A script tag with
    // attributes does not match the search text and is not counted.
    at += std::string_view("<script>").size();
    const auto end = index.find("</script>", at);
    ASSERT_NE(end, std::string::npos);
    hashes.push_back(hash_source(index.substr(at, end - at)));
    ++inline_count;
  }
  EXPECT_EQ(inline_count, 1u);
  auto listed = config::script_hashes();
  // The lookup below cannot notice a listed hash that belongs to no script; the equal count does.
  EXPECT_EQ(listed.size(), hashes.size());
  for (const auto& hash : hashes) {
    EXPECT_NE(std::find(listed.begin(), listed.end(), hash), listed.end()) << hash;
    EXPECT_EQ(hash.size(), 53u);
  }
}

TEST(AssetTable, TheDocumentsOwnScriptHashComesLast) {
  const std::string index = file_text(fs::path(TOVRA_PAGE_DIST) / "index.html");
  auto listed = config::script_hashes();
  ASSERT_FALSE(listed.empty());
  bool found = false;
  for (const auto& path : config::asset_paths()) {
    // The quotes tie the match to the whole path, so a path that is only part of a longer one is
    // passed over.
    if (!path.ends_with(".js") || index.find("\"" + path + "\"") == std::string::npos) continue;
    auto served = config::serve(path);
    EXPECT_EQ(listed.back(), hash_source((*served)->bytes));
    found = true;
  }
  // If the document named no script, the loop would compare nothing and the test would pass
  // without this check.
  EXPECT_TRUE(found);
}
