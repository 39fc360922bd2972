#pragma once
// The engine's notification feed on the desktop: the subscription, each update applied (epoch,
// withdrawals, posts, badge, menu-bar feed), clicks turned into engine calls, and failure notices.

#include "core/guarded.hpp"
#include "core/handle.hpp"
#include "notify/remembered.hpp"
#include "notify/update.hpp"
#include "platform/notifications.hpp"

#include <asio.hpp>

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace notify {

using MakeNotifier = std::function<std::unique_ptr<platform::Notifier>(platform::NotifierEvents)>;
using SetBadge = std::function<void(std::int64_t)>;
// Puts an update's menu-bar lines and recents into the menu-bar item (the app gives the item's).
using ShowMenu = std::function<void(const core::Handle& app, std::int64_t badge, std::vector<ModuleItems> items,
                                    std::vector<Posted> recent)>;

// Managed state. The resume point is shared with the subscription task; the rest is the main
// thread's.
class Notifications {
 public:
  core::Guarded<std::optional<Resume>> resume;
  std::unique_ptr<platform::Notifier> notifier;
  Delivered delivered;
  SetBadge set_badge;
  ShowMenu show_menu;  // none: no menu-bar item
  // Told what this app has on the desktop whenever that changes, to be kept for the next start.
  std::function<void(std::vector<Remembered>)> remember;
  // An earlier run's notifications, until they are taken back.
  std::vector<Remembered> earlier;
  std::function<void(const std::string& line)> complain;  // standard error when unset
};

// Takes back what the notifications voided, then what the withdrawn entries match, then posts
// `show` in order. A re-post of an engine id shown before takes its place. Failures come later,
// one line each through `complain`. Main thread.
void apply(Notifications& state, bool void_all, const std::vector<Posted>& withdraw, const std::vector<Posted>& show);
// Closes the earlier run's notifications that the server showing notifications now gave. Main thread.
void take_back_earlier(Notifications& state, std::vector<Remembered> earlier);
// What this app has on the desktop: the earlier run's not yet taken back, then this run's.
std::vector<Remembered> on_the_desktop(const Notifications& state);

// Takes back what the last run left (kept in `kept`, which then follows this run's) and starts
// the subscription task; returns at once. Main thread.
void serve_notifications(const core::Handle& app, const MakeNotifier& make, SetBadge set_badge, ShowMenu show_menu,
                         const std::filesystem::path& kept,
                         std::chrono::steady_clock::duration pause = std::chrono::seconds(1));
// Applies one update; an unreadable one changes nothing.
void receive(const core::Handle& app, const json& value);

// A click on a delivered notification, from the server (main thread).
void on_action(const core::Handle& app, std::uint32_t server_id, const std::string& key, const std::string& token);
// A click on a posted notification: "tap" opens, any other id runs its action. While a click on
// the same notice is carried out it is that click (the window still comes forward); past
// `max_clicks_under_way` clicks under way it is dropped and counted (notify/under_way.hpp).
void follow(const core::Handle& app, const Posted& posted, std::string_view action_id, const std::string& token = {});
// A click from the menu-bar menu; one per line at a time, as for notices.
void go(const core::Handle& app, const Click& click, const std::string& label);
asio::awaitable<void> carry_out(core::Handle app, Click click, std::string label);

void tell(const core::Handle& app, const std::string& title, const std::string& body);
void tell_it_failed(const core::Handle& app, const std::string& label, const std::string& problem);

}  // namespace notify
