/*
 * Shows, closes and follows desktop notifications through asynchronous D-Bus calls. Each call
 * carries a heap record with the caller's callback and a shared alive flag; its answer frees the
 * record and runs the callback only if the notifier still exists. An answered post registers the
 * notice's id in Shown, and click and close signals are passed on only for ids found there.
 * Activation tokens take another path: a filter on the bus's thread stores them in Shown under its
 * mutex, and the click handler on the main loop collects them.
 */
#include "platform/notifications.hpp"

#include "error_text/error_text.hpp"

#include <cstdio>
#include <map>
#include <mutex>

namespace platform {

namespace {

constexpr const char* server_name = "org.freedesktop.Notifications";
constexpr const char* server_path = "/org/freedesktop/Notifications";
constexpr const char* server_interface = "org.freedesktop.Notifications";

// Moves the error out of the caller's variable and leaves null there, so the variable can't lead
// to a second free.
std::string take_error(GError*& error, const char* otherwise) {
  return error_text::take(std::exchange(error, nullptr), otherwise);
}

int limit_ms() { return static_cast<int>(notifier_call_limit.count()); }

// The rule that brings the server's activation tokens to this connection, which no signal
// subscription asks for (see Shown).
constexpr const char* token_rule =
    "type='signal',sender='org.freedesktop.Notifications',interface='org.freedesktop.Notifications',"
    "member='ActivationToken',path='/org/freedesktop/Notifications'";

// A bus that refuses the rule leaves clicks without their tokens (the window then shows without
// the desktop's leave to take focus): worth a line, never worth failing the notices for.
void tell_bus(GDBusConnection* bus, const char* method, const char* rule) {
  // Sent without a cancellable and with no pointer to the notifier, because RemoveMatch goes out
  // from the destructor and is answered after the notifier is gone. The callback's data is just
  // the method name, a string literal.
  g_dbus_connection_call(
      bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", method, g_variant_new("(s)", rule),
      nullptr, G_DBUS_CALL_FLAGS_NONE, -1, nullptr,
      [](GObject* source, GAsyncResult* result, gpointer method) {
        GError* error = nullptr;
        if (GVariant* answer = g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, &error))
          g_variant_unref(answer);
        if (!error) return;
        // A connection that closed meanwhile has no use for the rule, so that error is not
        // printed.
        if (!g_error_matches(error, G_IO_ERROR, G_IO_ERROR_CLOSED))
          std::fprintf(stderr, "the session bus refused %s for notification tokens: %s\n",
                       static_cast<const char*>(method), error->message);
        g_error_free(error);
      },
      const_cast<char*>(method));
}

// The notices this notifier showed and not closed since, each with the server that showed it, and
// the newest activation token each was given. Shared with the bus's own thread: GNOME's server
// sends a token before each click, and a storm of clicks would otherwise be twice the signals for
// the main loop to dispatch, one idle source each. The tokens are taken there, in order, before
// the click that follows each is queued for the main loop.
struct Shown {
  // Guards both maps: the filter uses them on the bus's thread, the other methods are called from
  // the main loop.
  std::mutex mutex;
  std::map<std::uint32_t, std::string> server;  // id -> the server's unique name
  // Holds ids that are also in `server`: the filter checks there before it stores, and forget()
  // erases from both. A newer token overwrites an unused older one.
  std::map<std::uint32_t, std::string> tokens;

  // The bus's thread: every message this connection receives passes here first.
  static GDBusMessage* filter(GDBusConnection*, GDBusMessage* message, gboolean incoming, gpointer data) {
    // Runs for outgoing messages and method replies too, so the cheap type test comes first. Every
    // path returns the message, as returning null would drop it for all other receivers.
    if (!incoming || g_dbus_message_get_message_type(message) != G_DBUS_MESSAGE_TYPE_SIGNAL) return message;
    if (g_strcmp0(g_dbus_message_get_member(message), "ActivationToken") != 0 ||
        g_strcmp0(g_dbus_message_get_interface(message), server_interface) != 0 ||
        g_strcmp0(g_dbus_message_get_path(message), server_path) != 0)
      return message;
    GVariant* body = g_dbus_message_get_body(message);
    const char* sender = g_dbus_message_get_sender(message);
    // The exact type has to be checked before unpacking, since g_variant_get requires a format
    // that fits the value.
    if (!body || !sender || !g_variant_is_of_type(body, G_VARIANT_TYPE("(us)"))) return message;
    guint32 id = 0;
    const char* token = nullptr;
    // "&s" borrows the text from the message body, so it is copied into the map before the message
    // is passed on.
    g_variant_get(body, "(u&s)", &id, &token);
    auto& shown = **static_cast<std::shared_ptr<Shown>*>(data);
    std::lock_guard lock(shown.mutex);
    // Only the server that showed the notice gives it a token.
    if (auto it = shown.server.find(id); it != shown.server.end() && it->second == sender) shown.tokens[id] = token;
    return message;
  }

  bool live(std::uint32_t id) {
    std::lock_guard lock(mutex);
    return server.contains(id);
  }
  void add(std::uint32_t id, std::string by) {
    std::lock_guard lock(mutex);
    server[id] = std::move(by);
  }
  // Tells whether the id was still known. The first caller to forget a notice gets true and a
  // later one false, which keeps a close from being reported twice.
  bool forget(std::uint32_t id) {
    std::lock_guard lock(mutex);
    tokens.erase(id);
    return server.erase(id) != 0;
  }
  // Hands a token out once and removes it, so a second click without a new token gets an empty
  // string and not the used one.
  std::string take_token(std::uint32_t id) {
    std::lock_guard lock(mutex);
    auto it = tokens.find(id);
    if (it == tokens.end()) return {};
    std::string token = std::move(it->second);
    tokens.erase(it);
    return token;
  }
};

// Runs `work` from the main loop, so that no callback runs inside the call that started it.
void later(std::function<void()> work) {
  // Default priority puts the work level with the D-Bus answers, ahead of ordinary idle work. The
  // last function frees the closure whether the source ran or was removed unrun.
  g_idle_add_full(
      G_PRIORITY_DEFAULT,
      [](gpointer data) {
        (*static_cast<std::function<void()>*>(data))();
        return G_SOURCE_REMOVE;
      },
      new std::function<void()>(std::move(work)),
      [](gpointer data) { delete static_cast<std::function<void()>*>(data); });
}

// Main thread only, apart from the filter, which works on Shown and never on the notifier itself.
// With a null bus the object still works, and each call reports its failure through the main loop.
class DesktopNotifier final : public Notifier {
 public:
  DesktopNotifier(GDBusConnection* bus, std::string app_name, std::string desktop_entry, NotifierEvents events)
      : bus_(bus ? G_DBUS_CONNECTION(g_object_ref(bus)) : nullptr),
        app_name_(std::move(app_name)),
        desktop_entry_(std::move(desktop_entry)),
        events_(std::move(events)),
        cancellable_(g_cancellable_new()) {
    if (!bus_) return;
    // The filter gets its own shared_ptr on the heap because it may still be running on the bus's
    // thread while the notifier is destroyed. The connection deletes that pointer when it lets go
    // of the filter, and Shown lives until then.
    filter_ = g_dbus_connection_add_filter(bus_, Shown::filter, new std::shared_ptr<Shown>(shown_),
                                           [](gpointer data) { delete static_cast<std::shared_ptr<Shown>*>(data); });
    tell_bus(bus_, "AddMatch", token_rule);
    for (const char* member : {"ActionInvoked", "NotificationClosed"})
      subscriptions_.push_back(g_dbus_connection_signal_subscribe(bus_, server_name, server_interface, member,
                                                                  server_path, nullptr, G_DBUS_SIGNAL_FLAGS_NONE,
                                                                  on_signal, this, nullptr));
  }

  ~DesktopNotifier() override {
    *alive_ = false;
    // The flag is cleared before this. Cancelled calls still complete later from the main loop,
    // where they find the flag false, free their records and leave the callbacks alone.
    g_cancellable_cancel(cancellable_);
    g_object_unref(cancellable_);
    if (!bus_) return;
    // The subscriptions hold a bare `this`, so they have to end before the object does.
    for (guint id : subscriptions_) g_dbus_connection_signal_unsubscribe(bus_, id);
    g_dbus_connection_remove_filter(bus_, filter_);
    if (!g_dbus_connection_is_closed(bus_)) tell_bus(bus_, "RemoveMatch", token_rule);
    g_object_unref(bus_);
  }

  void post(const Notice& notice, PostDone done) override {
    if (!bus_) return fail_later(std::move(done), "there is no session bus");
    GVariantBuilder actions;
    g_variant_builder_init(&actions, G_VARIANT_TYPE("as"));
    // The list alternates keys and labels. A notice titled "Build done" with a button "Open" gives
    // "default", "Build done", "run", "Open", and a click sends back the key.
    g_variant_builder_add(&actions, "s", body_click);
    g_variant_builder_add(&actions, "s", notice.title.c_str());
    if (notice.button) {
      g_variant_builder_add(&actions, "s", button_click);
      g_variant_builder_add(&actions, "s", notice.button->c_str());
    }
    GVariantBuilder hints;
    g_variant_builder_init(&hints, G_VARIANT_TYPE("a{sv}"));
    if (!desktop_entry_.empty())
      g_variant_builder_add(&hints, "{sv}", "desktop-entry", g_variant_new_string(desktop_entry_.c_str()));
    const char* body = notice.body ? notice.body->c_str() : "";
    GDBusMessage* message = g_dbus_message_new_method_call(server_name, server_path, server_interface, "Notify");
    // Building the value uses up both builders, so they need no clearing. A `replaces` of 0 asks
    // for a new notification, the empty string names no icon, and -1 leaves the display time to
    // the server.
    g_dbus_message_set_body(message, g_variant_new("(susssasa{sv}i)", app_name_.c_str(), notice.replaces, "",
                                                   notice.title.c_str(), body, &actions, &hints, -1));
    // The message form, not a plain call: its answer names the server that showed it.
    g_dbus_connection_send_message_with_reply(bus_, message, G_DBUS_SEND_MESSAGE_FLAGS_NONE, limit_ms(), nullptr,
                                              cancellable_, on_posted, new Posting{this, alive_, std::move(done)});
    g_object_unref(message);
  }

  void close(std::uint32_t id, CloseDone done) override {
    // Forgotten before the call goes out, so the server's NotificationClosed for this id finds
    // nothing and events_.closed stays quiet: the caller hears through `done` alone. The id stays
    // forgotten even if the call fails.
    shown_->forget(id);
    if (!bus_) return fail_later(std::move(done), "there is no session bus");
    g_dbus_connection_call(bus_, server_name, server_path, server_interface, "CloseNotification",
                           g_variant_new("(u)", id), nullptr, G_DBUS_CALL_FLAGS_NONE, limit_ms(), cancellable_,
                           on_closed_call, new Closing{alive_, std::move(done)});
  }

  void server(ServerDone done) override {
    if (!bus_) {
      later([alive = alive_, done = std::move(done)] {
        if (*alive) done(std::nullopt);
      });
      return;
    }
    // Asks the bus and not the notification server, so a stalled server can't delay the answer.
    g_dbus_connection_call(bus_, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
                           "GetNameOwner", g_variant_new("(s)", server_name), G_VARIANT_TYPE("(s)"),
                           G_DBUS_CALL_FLAGS_NONE, limit_ms(), cancellable_, on_owner,
                           new Asking{this, alive_, std::move(done)});
  }

 private:
  using Alive = std::shared_ptr<bool>;
  // Travels through the call as its user data and is owned by on_posted. `self` may be used only
  // after `alive` was found true.
  struct Posting {
    DesktopNotifier* self;
    Alive alive;
    PostDone done;
  };
  // Has no `self`, because the answer to a close needs nothing from the notifier but its flag.
  struct Closing {
    Alive alive;
    CloseDone done;
  };
  struct Asking {
    DesktopNotifier* self;
    Alive alive;
    ServerDone done;
  };

  template <class Done>
  void fail_later(Done done, std::string problem) {
    later([alive = alive_, done = std::move(done), problem = std::move(problem)] {
      if (*alive) done(std::unexpected(problem));
    });
  }

  // Unique names such as ":1.42" are handed out afresh by each bus, so the bus's guid is put in
  // front: guid "ab12" gives "ab12/:1.42". Ids kept from an earlier session then don't match a
  // server that happens to have the same name.
  std::string server_of(const char* owner) const {
    return std::string(g_dbus_connection_get_guid(bus_)) + "/" + (owner ? owner : "");
  }

  static void on_posted(GObject* source, GAsyncResult* result, gpointer data) {
    std::unique_ptr<Posting> posting(static_cast<Posting*>(data));
    GError* error = nullptr;
    // Null here means that no reply came: a timeout, a closed connection or a cancel. A refusal by
    // the server still arrives as a reply and is sorted out below.
    GDBusMessage* reply = g_dbus_connection_send_message_with_reply_finish(G_DBUS_CONNECTION(source), result, &error);
    if (!*posting->alive) {
      g_clear_error(&error);
      if (reply) g_object_unref(reply);
      return;
    }
    if (!reply) return posting->done(std::unexpected(take_error(error, "the notification server did not answer")));
    // Stands unless a branch below replaces it, which covers both a body of another type and an id
    // of 0, a value the server never gives to a notification.
    std::expected<ShownNotice, std::string> shown =
        std::unexpected(std::string("the notification server's answer is not an id"));
    GVariant* body = g_dbus_message_get_body(reply);
    // Turns an error reply into a GError. `error` is still null at this point, as the call
    // requires, because a reply was received.
    if (g_dbus_message_to_gerror(reply, &error)) {
      shown = std::unexpected(take_error(error, "the notification server refused it"));
    } else if (body && g_variant_is_of_type(body, G_VARIANT_TYPE("(u)"))) {
      guint32 id = 0;
      g_variant_get(body, "(u)", &id);
      if (id != 0) {
        shown = ShownNotice{id, posting->self->server_of(g_dbus_message_get_sender(reply))};
        const char* sender = g_dbus_message_get_sender(reply);
        // Keeps the plain unique name, without the guid, since the filter compares it with the
        // sender of a token signal.
        posting->self->shown_->add(id, sender ? sender : "");
      }
    }
    g_object_unref(reply);
    // Runs last, after the id is registered and the reply released, so a callback that closes the
    // notice or destroys the notifier finds nothing half done.
    posting->done(std::move(shown));
  }

  static void on_closed_call(GObject* source, GAsyncResult* result, gpointer data) {
    std::unique_ptr<Closing> closing(static_cast<Closing*>(data));
    GError* error = nullptr;
    GVariant* reply = g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, &error);
    if (reply) g_variant_unref(reply);
    if (!*closing->alive) {
      g_clear_error(&error);
      return;
    }
    if (!reply) return closing->done(std::unexpected(take_error(error, "the notification server did not close it")));
    closing->done({});
  }

  static void on_owner(GObject* source, GAsyncResult* result, gpointer data) {
    std::unique_ptr<Asking> asking(static_cast<Asking*>(data));
    // The error is not asked for, as each failure, a timeout included, gives the same answer: no
    // server.
    GVariant* reply = g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, nullptr);
    if (!*asking->alive) {
      if (reply) g_variant_unref(reply);
      return;
    }
    if (!reply) return asking->done(std::nullopt);  // nobody owns the name
    const char* owner = nullptr;
    g_variant_get(reply, "(&s)", &owner);
    std::string server = asking->self->server_of(owner);
    g_variant_unref(reply);
    asking->done(std::move(server));
  }

  static void on_signal(GDBusConnection*, const char*, const char*, const char*, const char* member,
                        GVariant* parameters, gpointer data) {
    auto* self = static_cast<DesktopNotifier*>(data);
    const std::string_view name(member);
    if (name == "ActionInvoked" && g_variant_is_of_type(parameters, G_VARIANT_TYPE("(us)"))) {
      guint32 id = 0;
      const char* text = nullptr;
      g_variant_get(parameters, "(u&s)", &id, &text);
      // Servers may tell every listener about every app's notifications.
      if (!self->shown_->live(id)) return;
      // The filter saw the token before this click was queued, so it is already stored. Without
      // one the click goes on with an empty token.
      std::string token = self->shown_->take_token(id);
      if (self->events_.clicked) self->events_.clicked(id, text, token);
    } else if (name == "NotificationClosed" && g_variant_is_of_type(parameters, G_VARIANT_TYPE("(uu)"))) {
      guint32 id = 0, reason = 0;
      g_variant_get(parameters, "(uu)", &id, &reason);
      // False for other apps' notices and for those closed through close(), so neither reaches
      // events_.closed.
      if (!self->shown_->forget(id)) return;
      if (self->events_.closed) self->events_.closed(id);
    }
  }

  // An owned reference, or null when there is no session bus; each public call tests it first or
  // before its first use of the bus.
  GDBusConnection* bus_;
  std::string app_name_;
  std::string desktop_entry_;
  NotifierEvents events_;
  GCancellable* cancellable_;
  // Shared with each pending call and queued callback, which can outlast the notifier. It is read
  // and written on the main thread, so a plain bool is enough.
  Alive alive_ = std::make_shared<bool>(true);
  std::vector<guint> subscriptions_;
  std::shared_ptr<Shown> shown_ = std::make_shared<Shown>();
  guint filter_ = 0;
};

}  // namespace

std::unique_ptr<Notifier> desktop_notifier(GDBusConnection* bus, const std::string& app_name,
                                           const std::string& desktop_entry, NotifierEvents events) {
  return std::make_unique<DesktopNotifier>(bus, app_name, desktop_entry, std::move(events));
}

}  // namespace platform
