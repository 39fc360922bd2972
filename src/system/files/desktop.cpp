// The desktop side of the file tools: the Trash, and the file manager shown from the main thread.

#include "system/app_cell.hpp"
#include "system/files/tools.hpp"
#include "system/files/trash.hpp"
#include "system/opening.hpp"

namespace system_requests::files {

namespace {

class GioDesktop final : public Desktop {
 public:
  std::expected<void, TrashRefusal> trash(const paths::Place& place) override {
    // Never falls back to deleting: a volume without a Trash is an error here.
    auto moved = trash::move(place.dir->get(), place.dir_path, place.name, trash::home_trash());
    if (moved) return {};
    return std::unexpected(TrashRefusal{moved.error().denied, std::move(moved.error().why)});
  }

  bool reveal(const std::string& path) override {
    auto app = kept_app();
    if (!app) return false;
    app->on_main([path] { (void)opening::desktop().show_item(path); });
    return true;
  }
};

}  // namespace

Desktop& desktop() {
  static GioDesktop instance;
  return instance;
}

}  // namespace system_requests::files
