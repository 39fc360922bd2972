#pragma once
// The "capture" role: preview windows that draw a view off screen, and PNG pictures of them and
// of the main window, each request answered with one "shell.answer".

#include "capture/rules.hpp"
#include "core/handle.hpp"

#include <expected>
#include <memory>
#include <string>

namespace capture {

// The window work, carried to the main thread and waited for by the caller (a blocking-pool
// worker). The desktop's version is in the platform layer; tests use a fake.
class Windows {
 public:
  virtual ~Windows() = default;
  virtual std::expected<void, std::string> open_preview(const PreviewOpen& open) = 0;
  // A number without a window is no problem.
  virtual std::expected<void, std::string> close_preview(std::uint64_t preview) = 0;
  // Every "preview-" window; a failure is written to standard error and the others still close.
  virtual void close_every_preview() = 0;
  // The PNG bytes of the shot, or a problem text.
  virtual std::expected<std::string, std::string> picture(const Shot& shot) = 0;
};

// The value of one request; blocking.
std::expected<json, std::string> answer(Windows& windows, const CaptureRequest& request);

// Start-up: attaches the role (and again after its stream ends); each attach closes every preview.
void serve_capture(const core::Handle& app, const std::shared_ptr<Windows>& windows);

}  // namespace capture
