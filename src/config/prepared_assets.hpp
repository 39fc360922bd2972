#pragma once
// The page's scripts and style sheet made ready ahead: when a document is asked for, the files it
// links are decompressed at once, on worker threads, so they are in hand when the page asks for
// them (tens of milliseconds later, once the document has come); a request for one that is still
// being made waits for it rather than making it a second time.

#include "config/assets.hpp"

#include <chrono>
#include <condition_variable>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace config {

// The table keys of the module scripts and style sheets a compiled-in document links from its
// own assets folder ("/assets/..."), in document order, each once.
std::vector<std::string> linked_assets(std::string_view html);

class PreparedAssets {
 public:
  // These keys are being made; an entry not yet taken is replaced.
  void expect(const std::vector<std::string>& keys);
  // What making one gave; a failure or a file the table lacks leaves the request to serve it as usual.
  void made(const std::string& key, std::expected<std::optional<Served>, std::string> served);
  // The made file, taken (the next request for it is served as usual); nothing for a key not
  // expected, one whose making failed, or one still being made after `patience`.
  std::optional<Served> take(const std::string& key, std::chrono::milliseconds patience);

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  // An empty optional while the file is being made.
  std::map<std::string, std::optional<Served>> entries_;
};

}  // namespace config
