#pragma once
// The desktop's notification server (org.freedesktop.Notifications), called asynchronously over
// the session bus so that a slow or stalled server never holds the main thread. Main thread only:
// answers and the server's signals arrive on the main loop.

#include <gio/gio.h>

#include <chrono>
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
  std::uint32_t replaces = 0;         // the server's id of the notification it takes the place of
};

// A click names the notification by the server's id. The body click is the key "default", the
// button the key "run" (its text never doubles as its key, so a label "default" stays a button).
inline constexpr const char* body_click = "default";
inline constexpr const char* button_click = "run";

// Each call gives up after this long; the bus's own default.
inline constexpr std::chrono::milliseconds notifier_call_limit{25'000};

struct NotifierEvents {
  std::function<void(std::uint32_t id, const std::string& key, const std::string& token)> clicked;
  std::function<void(std::uint32_t id)> closed;  // dismissed, expired or taken back by the server
};

struct ShownNotice {
  std::uint32_t id = 0;
  std::string server;  // who showed it: the server's ids mean something only to that server
};

using PostDone = std::function<void(std::expected<ShownNotice, std::string>)>;
using CloseDone = std::function<void(std::expected<void, std::string>)>;
using ServerDone = std::function<void(std::optional<std::string>)>;

// Every callback runs later on the main thread, never inside the call that started it, and never
// after the notifier is gone. Events come only for notifications this notifier showed.
class Notifier {
 public:
  virtual ~Notifier() = default;
  virtual void post(const Notice& notice, PostDone done) = 0;
  virtual void close(std::uint32_t id, CloseDone done) = 0;
  // Who serves notifications now, in the form ShownNotice::server has; none when nobody does.
  virtual void server(ServerDone done) = 0;
};

// `bus` may be null (no session bus): every call then fails.
std::unique_ptr<Notifier> desktop_notifier(GDBusConnection* bus, const std::string& app_name,
                                           const std::string& desktop_entry, NotifierEvents events);

}  // namespace platform
