// The desktop side of the file tools: GIO's Trash, and the file manager shown from the main thread.

#include "system/app_cell.hpp"
#include "system/files/tools.hpp"
#include "system/opening.hpp"

#include <gio/gio.h>

namespace system_requests::files {

namespace {

class GioDesktop final : public Desktop {
 public:
  std::expected<void, TrashRefusal> trash(const std::string& path) override {
    GFile* file = g_file_new_for_path(path.c_str());
    GError* error = nullptr;
    // Never falls back to deleting: a volume without a Trash is an error here.
    const bool moved = g_file_trash(file, nullptr, &error);
    g_object_unref(file);
    if (moved) return {};
    TrashRefusal refusal{error && error->domain == G_IO_ERROR && error->code == G_IO_ERROR_PERMISSION_DENIED,
                         error ? error->message : "unknown error"};
    if (error) g_error_free(error);
    return std::unexpected(std::move(refusal));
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
