#include "window_state/store.hpp"

#include "atomic_file/atomic_file.hpp"
#include "error_text/error_text.hpp"
#include "home_files/home_files.hpp"
#include "json_bounds/json_bounds.hpp"
#include "window_state/theme.hpp"

#include <cerrno>
#include <cmath>
#include <cstring>
#include <stdexcept>

namespace window_state {

namespace {


}  // namespace

WindowStore::WindowStore(std::filesystem::path path, Content content)
    : path_(std::move(path)), content_(std::move(content)) {}

std::shared_ptr<WindowStore> WindowStore::open(const std::filesystem::path& app_home) {
  auto path = app_home / "window.json";
  Content content;
  if (auto text = home_files::read(path, json_bounds::standard.bytes)) {
    if (auto file = read_window_file(*text))
      content.file = std::move(*file);
    else
      content.keep_aside = true;
  } else {
    // Missing: nothing to keep. Anything else (a link, a folder, unreadable): kept aside.
    content.keep_aside = text.error() != ENOENT;
  }
  return std::make_shared<WindowStore>(std::move(path), std::move(content));
}

std::expected<ShellState, std::string> WindowStore::shell() const {
  return content_.with([](Content& c) { return c.file.shell; });
}

std::expected<void, std::string> WindowStore::set_shell(ShellState state) {
  if (auto replaced = content_.with([&](Content& c) { c.file.shell = std::move(state); }); !replaced)
    return replaced;
  return flush();
}

std::expected<std::optional<Bounds>, std::string> WindowStore::bounds() const {
  return content_.with([](Content& c) { return c.file.bounds; });
}

std::expected<void, std::string> WindowStore::set_bounds(Bounds bounds) {
  if (!bounds.positioned) bounds.x = bounds.y = 0;
  const bool usable = std::isfinite(bounds.x) && std::isfinite(bounds.y) && std::isfinite(bounds.width) &&
                      std::isfinite(bounds.height) && bounds.width > 0 && bounds.height > 0;
  return content_.with([&](Content& c) {
    if (usable) c.file.bounds = bounds;
  });
}

std::expected<void, std::string> WindowStore::flush() {
  auto written = content_.with([&](Content& c) { return write_locked(c); });
  if (!written) return std::unexpected(written.error());
  return *written;
}

std::expected<void, std::string> WindowStore::write_locked(Content& content) {
  if (content.keep_aside) {
    if (auto kept = home_files::keep_aside(path_); !kept)
      return std::unexpected("could not keep the unreadable window.json aside: " + error_text::of_errno(kept.error()));
    content.keep_aside = false;
  }
  // The process's default mode, less the umask.
  if (auto replaced = atomic_file::replace(path_, write_window_file(content.file), {.mode = 0666}); !replaced) {
    if (replaced.error() == EEXIST) return std::unexpected("window.json.tmp is in the way and is not a plain file");
    return std::unexpected(error_text::of_errno(replaced.error()));
  }
  return {};
}

double WindowStore::text_size() const {
  auto state = shell();
  return state ? window_state::text_size(*state) : 1;
}

void WindowStore::poison_for_test() {
  try {
    (void)content_.with([](Content&) -> int { throw std::runtime_error("failed inside"); });
  } catch (const std::runtime_error&) {
  }
}

}  // namespace window_state
