// window.json: reading never crashes; what is read writes back to a text that reads the same and is
// its own fixed point; and through the store, a file it refuses is kept aside byte for byte.

#include "fuzz_check.hpp"
#include "json_bounds/json_bounds.hpp"
#include "window_state/first_look.hpp"
#include "window_state/json_form.hpp"
#include "window_state/shell_state.hpp"
#include "window_state/store.hpp"

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

namespace {

std::string slurp(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

const std::filesystem::path& home() {
  static const std::filesystem::path path = [] {
    char folder[] = "/dev/shm/tovra-fuzz-window-XXXXXX";
    return std::filesystem::path(mkdtemp(folder));
  }();
  return path;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string text(reinterpret_cast<const char*>(data), size);
  auto file = window_state::read_window_file(text);
  // The quick reading takes what the exact one takes, and gives the same.
  auto exactly = window_state::read_window_file_exactly(text);
  FUZZ_CHECK(file.has_value() == exactly.has_value());
  if (file && exactly) {
    FUZZ_CHECK(*file == *exactly);
  }
  if (file) {
    auto written = window_state::write_window_file(*file);
    // A file this shell wrote tells what the window needs from its first and last members.
    const window_state::FirstLook whole{file->shell.look, file->bounds};
    FUZZ_CHECK(window_state::first_look(written) == whole);
    auto again = window_state::read_window_file(written);
    FUZZ_CHECK(again && *again == *file);
    FUZZ_CHECK(window_state::write_window_file(*again) == written);
    // The page's read is JSON that holds the same state.
    auto page = json_bounds::read(window_state::shell_state_text(file->shell));
    FUZZ_CHECK(page.has_value());
    auto read_back = window_state::read_shell_state(*page);
    FUZZ_CHECK(read_back && *read_back == file->shell);
  } else {
    FUZZ_CHECK(!file.error().empty());
  }
  // Any JSON value, pretty printed from its compact form, is what nlohmann prints.
  if (auto value = json_bounds::read(text)) {
    std::string pretty;
    window_state::json_form::pretty_into(pretty, value->dump(-1, ' ', false, nlohmann::json::error_handler_t::replace),
                                         0);
    FUZZ_CHECK(pretty == value->dump(2, ' ', false, nlohmann::json::error_handler_t::replace));
  }

  // The store's first write keeps a refused file aside unchanged, and replaces a read one with
  // what it read.
  std::error_code ignored;
  std::filesystem::remove(home() / "window.json.bad", ignored);
  { std::ofstream(home() / "window.json", std::ios::binary | std::ios::trunc) << text; }
  auto store = window_state::WindowStore::open(home());
  FUZZ_CHECK(store->flush().has_value());
  auto stored = window_state::read_window_file(slurp(home() / "window.json"));
  FUZZ_CHECK(stored.has_value());
  if (file) {
    FUZZ_CHECK(*stored == *file);
    FUZZ_CHECK(!std::filesystem::exists(home() / "window.json.bad"));
  } else {
    FUZZ_CHECK(*stored == window_state::WindowFile{});
    FUZZ_CHECK(slurp(home() / "window.json.bad") == text);
  }
  return 0;
}
