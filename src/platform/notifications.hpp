#pragma once
// The desktop's notification server (freedesktop notifications through libnotify). Main thread
// only: libnotify hears the server's signals on the main loop.

#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace platform {

struct Notice {
  std::string title;
  std::optional<std::string> body;
  std::optional<std::string> button;  // the one action button's text
};

// A click names the notification by the server's id. The body click is the key "default", the
// button the key "run" (its text never doubles as its key, so a label "default" stays a button).
inline constexpr const char* body_click = "default";
inline constexpr const char* button_click = "run";

struct NotifierEvents {
  std::function<void(std::uint32_t id, const std::string& key, const std::string& token)> clicked;
  std::function<void(std::uint32_t id)> closed;  // dismissed, expired or taken back by the server
};

class Notifier {
 public:
  virtual ~Notifier() = default;
  // The server's id of the shown notification.
  virtual std::expected<std::uint32_t, std::string> post(const Notice& notice) = 0;
  virtual std::expected<void, std::string> close(std::uint32_t id) = 0;
};

std::unique_ptr<Notifier> desktop_notifier(const std::string& app_name, const std::string& desktop_entry,
                                           NotifierEvents events);

}  // namespace platform
