#pragma once
// The engine's notification feed on the desktop: the subscription, each update applied (epoch,
// withdrawals, posts, badge, menu-bar feed), clicks turned into engine calls, and failure notices.

#include "app/guarded.hpp"
#include "app/handle.hpp"
#include "notify/update.hpp"
#include "platform/notifications.hpp"

#include <asio.hpp>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace notify {

using MakeNotifier = std::function<std::unique_ptr<platform::Notifier>(platform::NotifierEvents)>;
using SetBadge = std::function<void(std::int64_t)>;

// Managed state. The resume point is shared with the subscription task; the rest is the main
// thread's.
class Notifications {
 public:
  app::Guarded<std::optional<Resume>> resume;
  std::unique_ptr<platform::Notifier> notifier;
  Delivered delivered;
  SetBadge set_badge;
};

// Takes back what the notifications voided, then what the withdrawn entries match, then posts
// `show` in order. A failed post goes on with the next; each failure is one line in the result.
// Main thread.
std::vector<std::string> apply(platform::Notifier& notifier, Delivered& delivered, bool void_all,
                               const std::vector<Posted>& withdraw, const std::vector<Posted>& show);

// Starts the subscription task; returns at once.
void serve_notifications(const app::Handle& app, MakeNotifier make, SetBadge set_badge,
                         std::chrono::steady_clock::duration pause = std::chrono::seconds(1));
// Applies one update; an unreadable one changes nothing.
void receive(const app::Handle& app, const json& value);

// A click on a delivered notification, from the server (main thread).
void on_action(const app::Handle& app, std::uint32_t server_id, const std::string& key, const std::string& token);
// A click on a posted notification: "tap" opens, any other id runs its action.
void follow(const app::Handle& app, const Posted& posted, std::string_view action_id, const std::string& token = {});
// A click from the menu-bar menu.
void go(const app::Handle& app, const Click& click, const std::string& label);
asio::awaitable<void> carry_out(app::Handle app, Click click, std::string label);

void tell(const app::Handle& app, const std::string& title, const std::string& body);
void tell_it_failed(const app::Handle& app, const std::string& label, const std::string& problem);

}  // namespace notify
