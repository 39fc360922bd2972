#include "window_state/store.hpp"

#include "atomic_file/atomic_file.hpp"
#include "error_text/error_text.hpp"
#include "home_files/home_files.hpp"
#include "json_bounds/json_bounds.hpp"
#include "window_state/first_look.hpp"

#include <malloc.h>

#include <cerrno>
#include <cmath>
#include <cstring>
#include <stdexcept>
#include <system_error>
#include <thread>

namespace window_state {

namespace {

// Past this many bytes, what reading the file left in the heap goes back to the system.
constexpr std::size_t give_back_from = std::size_t{1} << 20;

// Declared before a large text, it gives back the heap that text and its making used once it is gone.
struct GiveBack {
  std::size_t bytes = 0;
  GiveBack() = default;
  GiveBack(const GiveBack&) = delete;
  GiveBack& operator=(const GiveBack&) = delete;
  ~GiveBack() {
    if (bytes >= give_back_from) ::malloc_trim(0);
  }
};

}  // namespace

WindowStore::WindowStore(std::filesystem::path path) : path_(std::move(path)) {}

WindowStore::~WindowStore() {
  if (reader_.joinable()) reader_.join();
}

std::shared_ptr<WindowStore> WindowStore::open(const std::filesystem::path& app_home) {
  auto store = std::make_shared<WindowStore>(app_home / "window.json");
  store->read_file();
  return store;
}

std::shared_ptr<WindowStore> WindowStore::load(const std::filesystem::path& app_home) {
  auto store = std::make_shared<WindowStore>(app_home / "window.json");
  try {
    store->reader_ = std::thread([reading = store.get()] { reading->read_file(); });
  } catch (const std::system_error&) {
    store->read_file();  // no thread to spare: read it here
  }
  return store;
}

void WindowStore::read_file() {
  std::size_t read_bytes = 0;
  bool keep_aside = false;
  std::string unreadable;
  const auto failed = [&](int error) {
    keep_aside = true;
    unreadable = error == EFBIG
                     ? "larger than the " + std::to_string(json_bounds::standard.bytes) + " bytes a start reads"
                     : error_text::of_errno(error);
  };
  std::optional<WindowFile> file;
  bool told_early = false;
  // What the window needs is told as soon as it is known, before the rest is read.
  auto tell = [&](const Look& look, const std::optional<Bounds>& bounds) {
    (void)content_.with([&](Content& c) {
      c.look = look;
      c.bounds = bounds;
    });
    told_early = true;
    reach(Stage::looked);
  };
  if (auto opened = home_files::open(path_, json_bounds::standard.bytes)) {
    // A file this shell wrote tells it from its first and last members alone.
    if (auto first = first_look_of(opened->fd(), opened->size())) tell(first->look, first->bounds);
    const std::size_t spare = read_ahead_bytes();
    if (auto text = home_files::read_rest(*opened, json_bounds::standard.bytes, spare)) {
      read_bytes = text->size();
      // The page's first read, which leaves setAside out, is answered before setAside is read.
      auto before_set_aside = [&](const ShellState& firsts) {
        auto packed = std::make_shared<const PackedState>(firsts);
        (void)content_.with([&](Content& c) { c.shell = std::move(packed); });
        reach(Stage::firsts);
      };
      auto read = read_window_file(*text, told_early ? Looked() : Looked(tell), text->capacity() - text->size(),
                                   before_set_aside);
      // The text is not needed once read: a large one goes back before the state is kept.
      std::string().swap(*text);
      if (read) {
        file = std::move(*read);
      } else {
        keep_aside = true;
        unreadable = std::move(read.error());
      }
    } else {
      failed(text.error());
    }
  } else if (opened.error() != ENOENT) {
    // Missing: nothing to keep. Anything else (a link, a folder, another user's, too large): kept aside.
    failed(opened.error());
  }
  // The whole file decides; bounds the window changed meanwhile stay.
  WindowFile whole = file ? std::move(*file) : WindowFile{};
  file.reset();
  auto bounds = whole.bounds;
  auto packed = std::make_shared<const PackedState>(std::move(whole.shell));
  (void)content_.with([&](Content& c) {
    c.keep_aside = keep_aside;
    c.unreadable = std::move(unreadable);
    c.look = packed->look();
    if (!c.bounds_changed) c.bounds = bounds;
    c.shell = std::move(packed);
  });
  if (read_bytes >= give_back_from) ::malloc_trim(0);
  reach(Stage::loaded);
}

void WindowStore::reach(Stage stage) {
  std::vector<std::function<void()>> told;
  {
    std::lock_guard lock(stage_mutex_);
    if (stage_ >= stage) return;
    stage_ = stage;
    told.swap(waiting_for_look_);
  }
  stage_reached_.notify_all();
  for (auto& tell : told) tell();
}

bool WindowStore::looked() const {
  std::lock_guard lock(stage_mutex_);
  return stage_ >= Stage::looked;
}

void WindowStore::when_looked(std::function<void()> told) {
  {
    std::lock_guard lock(stage_mutex_);
    if (stage_ < Stage::looked) {
      waiting_for_look_.push_back(std::move(told));
      return;
    }
  }
  told();
}

void WindowStore::wait_for(Stage stage) const {
  std::unique_lock lock(stage_mutex_);
  stage_reached_.wait(lock, [&] { return stage_ >= stage; });
}

std::expected<ShellState, std::string> WindowStore::shell() const {
  wait_for(Stage::loaded);
  auto shell = content_.with([](Content& c) { return c.shell; });
  if (!shell) return std::unexpected(shell.error());
  return (*shell)->unpack();
}

std::expected<std::string, std::string> WindowStore::shell_text(Members members) const {
  wait_for(members.has("setAside") ? Stage::loaded : Stage::firsts);
  auto shell = content_.with([](Content& c) { return c.shell; });
  if (!shell) return std::unexpected(shell.error());
  auto state = (*shell)->unpack(members);
  if (!state) return std::unexpected(state.error());
  return shell_state_text(*state, members);
}

std::expected<void, std::string> WindowStore::set_shell(ShellState state) {
  wait_for(Stage::loaded);
  auto next = std::make_shared<const PackedState>(std::move(state));
  if (auto replaced = content_.with([&](Content& c) {
        c.look = next->look();
        c.shell = std::move(next);
      });
      !replaced)
    return replaced;
  return flush();
}

std::expected<std::optional<Bounds>, std::string> WindowStore::bounds() const {
  wait_for(Stage::looked);
  return content_.with([](Content& c) { return c.bounds; });
}

std::expected<void, std::string> WindowStore::set_bounds(Bounds bounds) {
  wait_for(Stage::looked);
  if (!bounds.positioned) bounds.x = bounds.y = 0;
  const bool usable = std::isfinite(bounds.x) && std::isfinite(bounds.y) && std::isfinite(bounds.width) &&
                      std::isfinite(bounds.height) && bounds.width > 0 && bounds.height > 0;
  return content_.with([&](Content& c) {
    if (!usable) return;
    c.bounds = bounds;
    c.bounds_changed = true;
  });
}

std::expected<Look, std::string> WindowStore::look() const {
  wait_for(Stage::looked);
  return content_.with([](Content& c) { return c.look; });
}

std::expected<void, std::string> WindowStore::flush() {
  wait_for(Stage::loaded);
  std::lock_guard writing(write_mutex_);
  // A snapshot: the state is written outside the lock, and a change made meanwhile is written by
  // the next write.
  struct Snapshot {
    std::shared_ptr<const PackedState> shell;
    std::optional<Bounds> bounds;
    bool keep_aside = false;
    std::string unreadable;
  };
  auto snapshot = content_.with([](Content& c) {
    return Snapshot{c.shell, c.bounds, c.keep_aside, c.keep_aside ? c.unreadable : ""};
  });
  if (!snapshot) return std::unexpected(snapshot.error());
  GiveBack give_back;
  auto shell = snapshot->shell->unpack();
  if (!shell) return std::unexpected(shell.error());
  const std::string text = write_window_file(*shell, snapshot->bounds);
  *shell = ShellState{};
  give_back.bytes = text.size();
  // A file the next start would refuse to read would lose the state: it is not written.
  if (text.size() > json_bounds::standard.bytes)
    return std::unexpected("the window state is too large to keep (" + std::to_string(text.size()) +
                           " bytes as window.json, at most " + std::to_string(json_bounds::standard.bytes) + ")");
  if (snapshot->keep_aside) {
    if (auto kept = home_files::keep_aside_saying(path_, snapshot->unreadable); !kept)
      return std::unexpected("could not keep the unreadable window.json aside: " + error_text::of_errno(kept.error()));
    if (auto noted = content_.with([](Content& c) { c.keep_aside = false; }); !noted) return noted;
  }
  // The process's default mode, less the umask.
  if (auto replaced = atomic_file::replace(path_, text, {.mode = 0666}); !replaced) {
    if (replaced.error() == EEXIST) return std::unexpected("window.json.tmp is in the way and is not a plain file");
    return std::unexpected(error_text::of_errno(replaced.error()));
  }
  return {};
}

double WindowStore::text_size() const {
  auto look = this->look();
  return look ? look->text_size : 1;
}

void WindowStore::poison_for_test() {
  try {
    (void)content_.with([](Content&) -> int { throw std::runtime_error("failed inside"); });
  } catch (const std::runtime_error&) {
  }
}

}  // namespace window_state
