#pragma once
// Preview windows and pictures on the desktop: a preview is a GtkOffscreenWindow (it draws and
// animates like a shown window, and a never-shown view cannot be photographed), pictures come
// from the web view's snapshot.

#include "capture/capture.hpp"
#include "core/handle.hpp"

namespace platform {

class DesktopCaptureWindows final : public capture::Windows {
 public:
  explicit DesktopCaptureWindows(core::Handle app) : app_(std::move(app)) {}

  std::expected<void, std::string> open_preview(const capture::PreviewOpen& open) override;
  std::expected<void, std::string> close_preview(std::uint64_t preview) override;
  void close_every_preview() override;
  std::expected<std::string, std::string> picture(const capture::Shot& shot) override;

 private:
  core::Handle app_;
};

}  // namespace platform
