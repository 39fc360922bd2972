#include "platform/notifications.hpp"

#include "lazy_library/lazy_library.hpp"

#include <libnotify/notify.h>

#include <map>
#include <set>

namespace platform {

namespace {

#define NOTIFY_FUNCTIONS(X)                                                                          \
  X(notify_is_initted) X(notify_init) X(notify_notification_new) X(notify_notification_set_hint_string) \
  X(notify_notification_add_action) X(notify_notification_show) X(notify_notification_close)            \
  X(notify_notification_get_activation_token)

struct Notify {
  NOTIFY_FUNCTIONS(TOVRA_LAZY_MEMBER)
};

// libnotify, loaded at the first notification.
const std::expected<Notify, std::string>& notify() {
  static const auto loaded = TOVRA_LAZY_LOAD(Notify, NOTIFY_FUNCTIONS, "libnotify.so.4", "the notification library");
  return loaded;
}

std::string take_error(GError*& error, const char* otherwise) {
  std::string text = error && error->message ? error->message : otherwise;
  g_clear_error(&error);
  return text;
}

class DesktopNotifier final : public Notifier {
 public:
  DesktopNotifier(std::string app_name, std::string desktop_entry, NotifierEvents events)
      : app_name_(std::move(app_name)), desktop_entry_(std::move(desktop_entry)), events_(std::move(events)) {}

  ~DesktopNotifier() override {
    for (auto& [id, notification] : live_) forget(notification);
    for (NotifyNotification* notification : closing_) forget(notification);
  }

  std::expected<std::uint32_t, std::string> post(const Notice& notice) override {
    const auto& library = notify();
    if (!library) return std::unexpected(library.error());
    const Notify& api = *library;
    if (!api.notify_is_initted() && !api.notify_init(app_name_.c_str()))
      return std::unexpected("the notification library did not start");
    const char* body = notice.body && !notice.body->empty() ? notice.body->c_str() : nullptr;
    NotifyNotification* notification = api.notify_notification_new(notice.title.c_str(), body, nullptr);
    if (!desktop_entry_.empty())
      api.notify_notification_set_hint_string(notification, "desktop-entry", desktop_entry_.c_str());
    api.notify_notification_add_action(notification, body_click, notice.title.c_str(), on_action, this, nullptr);
    if (notice.button)
      api.notify_notification_add_action(notification, button_click, notice.button->c_str(), on_action, this, nullptr);
    g_signal_connect(notification, "closed", G_CALLBACK(on_closed), this);
    GError* error = nullptr;
    if (!api.notify_notification_show(notification, &error)) {
      forget(notification);
      return std::unexpected(take_error(error, "the notification server did not take it"));
    }
    gint id = 0;
    g_object_get(notification, "id", &id, nullptr);
    const auto key = static_cast<std::uint32_t>(id);
    if (auto old = live_.find(key); old != live_.end()) forget(old->second);
    live_[key] = notification;
    return key;
  }

  std::expected<void, std::string> close(std::uint32_t id) override {
    auto it = live_.find(id);
    if (it == live_.end()) return {};
    NotifyNotification* notification = it->second;
    live_.erase(it);
    GError* error = nullptr;
    // Only a posted notification is live, so the library is loaded.
    if (!notify()->notify_notification_close(notification, &error)) {
      forget(notification);
      return std::unexpected(take_error(error, "the notification server did not close it"));
    }
    // The library finishes the close on the loop: the object lives until the server says closed.
    closing_.insert(notification);
    return {};
  }

 private:
  void forget(NotifyNotification* notification) {
    g_signal_handlers_disconnect_by_data(notification, this);
    g_object_unref(notification);
  }

  // Inside one of its own signals the library still uses the object after the handler returns.
  void forget_later(NotifyNotification* notification) {
    g_signal_handlers_disconnect_by_data(notification, this);
    g_idle_add(
        [](gpointer data) {
          g_object_unref(data);
          return G_SOURCE_REMOVE;
        },
        notification);
  }

  static std::uint32_t id_of(NotifyNotification* notification) {
    gint id = 0;
    g_object_get(notification, "id", &id, nullptr);
    return static_cast<std::uint32_t>(id);
  }

  static void on_action(NotifyNotification* notification, char* action, gpointer data) {
    auto* self = static_cast<DesktopNotifier*>(data);
    const char* token = notify()->notify_notification_get_activation_token(notification);
    if (self->events_.clicked) self->events_.clicked(id_of(notification), action ? action : "", token ? token : "");
  }

  static void on_closed(NotifyNotification* notification, gpointer data) {
    auto* self = static_cast<DesktopNotifier*>(data);
    const std::uint32_t id = id_of(notification);
    if (auto it = self->live_.find(id); it != self->live_.end() && it->second == notification) {
      self->live_.erase(it);
      self->forget_later(notification);
    } else if (self->closing_.erase(notification) > 0) {
      self->forget_later(notification);
      return;  // taken back by the shell, which already forgot it
    }
    if (self->events_.closed) self->events_.closed(id);
  }

  std::string app_name_;
  std::string desktop_entry_;
  NotifierEvents events_;
  std::map<std::uint32_t, NotifyNotification*> live_;
  std::set<NotifyNotification*> closing_;
};

}  // namespace

std::unique_ptr<Notifier> desktop_notifier(const std::string& app_name, const std::string& desktop_entry,
                                           NotifierEvents events) {
  return std::make_unique<DesktopNotifier>(app_name, desktop_entry, std::move(events));
}

}  // namespace platform
