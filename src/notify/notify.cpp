/*
 * Shows the engine's notifications on the desktop and carries clicks on them, or on menu lines,
 * back to the engine. `follow_feed` passes each update to `receive`, which moves the resume point
 * and hands the desktop work to the main thread, where `apply` closes and posts. The `delivered`
 * list ties each notice to the server's id, which arrives only in a later answer, so an entry may
 * exist before its id does. Clicks go through `follow` or `go`, take a place among those under
 * way, and end in `carry_out`. Ids on the desktop are also written to a file, so that a later run
 * can take them back.
 */
#include "notify/notify.hpp"

#include "core/main_pace.hpp"
#include "core/main_window.hpp"
#include "notify/under_way.hpp"
#include "platform/shell.hpp"
#include "rpc/engine_client.hpp"
#include "words/words.hpp"

#include <atomic>
#include <cstdio>
#include <mutex>

namespace notify {

namespace {

using namespace std::chrono_literals;

void complain(const char* what, const std::string& problem) { std::fprintf(stderr, "%s: %s\n", what, problem.c_str()); }

asio::awaitable<void> follow_feed(core::Handle app, std::chrono::steady_clock::duration pause) {
  auto& state = app.state<Notifications>();
  for (;;) {
    // A poisoned lock sends no params. Worked out before the co_await: g++ 12 destroys a
    // conditional's temporary twice inside a co_await expression.
    std::optional<json> params =
        state.resume.with([](std::optional<Resume>& resume) { return subscribe_params(resume); })
            .value_or(std::nullopt);
    auto subscription = co_await app.state<rpc::EngineClient>().subscribe("notifications.subscribe", std::move(params));
    if (subscription) {
      // The subscription's answer has the form of an update and is handled like the events after
      // it.
      receive(app, subscription->answer.result);
      auto pacer = std::make_shared<runtime::Pacer>(core::main_marks, 0);
      while (auto event = co_await subscription->next_event()) {
        receive(app, *event);
        // A false here ends the following altogether, not just this subscription, so no new one is
        // made.
        if (!co_await core::main_caught_up(app, pacer)) co_return;
      }
    }
    if (!co_await runtime::sleep_for(pause)) co_return;
  }
}

// `place` is the click's among those under way, let go when it is done.
asio::awaitable<void> clicked_then_carry_out(core::Handle app, json params, Click click, std::string label,
                                             [[maybe_unused]] std::shared_ptr<void> place) {
  // The engine hears of the click before the action runs, but a failure to tell it is only written
  // out and the action still goes ahead.
  auto told = co_await app.state<rpc::EngineClient>().call("notifications.clicked", std::move(params));
  if (!told) complain("failed to take back a clicked notification", told.error());
  co_await carry_out(app, std::move(click), std::move(label));
}

asio::awaitable<void> carry_out_in_place(core::Handle app, Click click, std::string label,
                                         [[maybe_unused]] std::shared_ptr<void> place) {
  co_await carry_out(std::move(app), std::move(click), std::move(label));
}

void say(Notifications& state, const std::string& line) {
  if (state.complain)
    state.complain(line);
  else
    std::fprintf(stderr, "%s\n", line.c_str());
}

// Managed state: the clicks under way, and whether a count of dropped ones is due.
struct Clicks {
  UnderWay under_way;
  // True from the first counted drop until `tell_dropped` wakes, so one teller at a time is
  // waiting.
  std::atomic<bool> telling{false};
};

Clicks& clicks_of(const core::Handle& app) {
  if (auto* clicks = app.try_state<Clicks>()) return *clicks;
  return app.manage(std::make_shared<Clicks>());
}

// Drops come by the thousand in a storm: their count is said once a second at most.
asio::awaitable<void> tell_dropped(core::Handle app) {
  auto& clicks = clicks_of(app);
  if (!co_await runtime::sleep_for(std::chrono::seconds(1))) co_return;
  // Cleared before the count is taken: a drop that comes in between is either in this count or
  // starts a new teller. The other way round, a drop between the two steps could go unsaid until
  // the next one.
  clicks.telling = false;
  const auto dropped = clicks.under_way.take_dropped();
  // Zero is possible when the previous teller already took the drop that started this one.
  if (dropped == 0) co_return;
  const std::string line = "dropped " + std::to_string(dropped) + " clicks beyond the " +
                           std::to_string(max_clicks_under_way) + " on their way to the engine";
  if (auto* state = app.try_state<Notifications>())
    say(*state, line);
  else
    std::fprintf(stderr, "%s\n", line.c_str());
}

// A place among the clicks under way for a click on `what`; none when it is the same click as one
// under way, or one too many (counted).
std::optional<std::shared_ptr<void>> place_for(const core::Handle& app, const std::string& what) {
  auto& clicks = clicks_of(app);
  auto place = clicks.under_way.take(what);
  if (place) return std::move(*place);
  // A repeat of a click under way is refused silently; only the too-many case starts a teller, and
  // `exchange` lets just the first such drop do so.
  if (place.error() == UnderWay::Refused::too_many && !clicks.telling.exchange(true))
    runtime::spawn(app.executor(), tell_dropped(app));
  return std::nullopt;
}

void remember_now(Notifications& state) {
  if (state.remember) state.remember(on_the_desktop(state));
}

void close_ids(Notifications& state, const std::vector<std::uint32_t>& ids) {
  // The answer refers to `state`, so the state has to outlive each close asked for here.
  for (auto id : ids)
    state.notifier->close(id, [&state](std::expected<void, std::string> closed) {
      if (!closed) say(state, "failed to take back a notification: " + closed.error());
    });
}

// Posts one notification; `posted` is none for the shell's own notices. `failure` begins the line
// of a failed post.
void post(Notifications& state, std::optional<Posted> posted, std::string title, std::optional<std::string> body,
          std::optional<std::string> button, std::string failure) {
  // Title and body are copied, because the originals are moved into the delivered entry below.
  platform::Notice notice{title, body, std::move(button), 0};
  if (posted)
    if (const DeliveredEntry* before = state.delivered.of_posted(posted->id)) {
      // With an id, the server is asked to replace the old notice in place. Without one there is
      // nothing to name, so the entry is removed, and its own answer will then find no entry and
      // close the notice.
      if (before->server_id)
        notice.replaces = *before->server_id;
      else
        state.delivered.take({before->local});  // still on its way: closed when its id comes
    }
  // The entry is added before the post so that the answer has something to find; `local` links the
  // two until the server's id is known.
  const std::uint64_t local =
      state.delivered.add({0, std::nullopt, std::move(posted), std::move(title), std::move(body), {}});
  state.notifier->post(notice, [&state, local, replaces = notice.replaces,
                                failure = std::move(failure)](std::expected<platform::ShownNotice, std::string> shown) {
    if (!shown) {
      // A notice that was never shown must not stay listed as delivered.
      state.delivered.take({local});
      say(state, failure + ": " + shown.error());
      return;
    }
    if (!state.delivered.shown(local, shown->id, shown->server)) {
      close_ids(state, {shown->id});  // taken back while it was on its way
    } else if (replaces != 0 && shown->id != replaces) {
      // The server showed it beside the one it was to replace.
      std::vector<std::uint64_t> old;
      // The matches are gathered first because `take` changes the list being walked. If notice 7
      // was to be replaced and the server answers 9, the entries with id 7 are taken and closed,
      // and 9 stays.
      for (const auto& entry : state.delivered.entries())
        if (entry.server_id == replaces) old.push_back(entry.local);
      close_ids(state, state.delivered.take(old));
    }
    remember_now(state);
  });
}

}  // namespace

// Closing comes before posting, so voiding everything does not remove the notices that arrive in
// the same update.
void apply(Notifications& state, bool void_all, const std::vector<Posted>& withdraw, const std::vector<Posted>& show) {
  const std::size_t before = state.delivered.entries().size();
  if (void_all) close_ids(state, state.delivered.take(state.delivered.all()));
  if (!withdraw.empty()) close_ids(state, state.delivered.take(state.delivered.matching(withdraw)));
  // Only removals have happened so far, so a different size means something was taken. Posts are
  // remembered later, when their ids come.
  if (state.delivered.entries().size() != before) remember_now(state);
  for (const auto& posted : show) {
    std::optional<std::string> button;
    if (posted.action) button = posted.action->label;
    post(state, posted, posted.title, posted.body, std::move(button), "failed to post a notification");
  }
}

std::vector<Remembered> on_the_desktop(const Notifications& state) {
  std::vector<Remembered> out = state.earlier;
  // Entries still waiting for an id are left out, as there is nothing yet by which a later run
  // could close them.
  for (const auto& entry : state.delivered.entries())
    if (entry.server_id) out.push_back({entry.server, *entry.server_id});
  return out;
}

void take_back_earlier(Notifications& state, std::vector<Remembered> earlier) {
  if (earlier.empty()) return;
  // Stored before the server is asked, so that a list written in the meantime still names these
  // ids.
  state.earlier = std::move(earlier);
  state.notifier->server([&state](std::optional<std::string> now) {
    std::vector<std::uint32_t> ids;
    // Another server's ids (it restarted, or this is another session) would name other apps'.
    for (const auto& entry : state.earlier)
      if (now && entry.server == *now) ids.push_back(entry.id);
    // All of them are forgotten, matching or not. With ids 4 from the current server and 9 from
    // another, only 4 is closed, and the list written next holds neither.
    state.earlier.clear();
    close_ids(state, ids);
    remember_now(state);
  });
}

void serve_notifications(const core::Handle& app, const MakeNotifier& make, SetBadge set_badge, ShowMenu show_menu,
                         const std::filesystem::path& kept, std::chrono::steady_clock::duration pause) {
  auto& state = app.manage(std::make_shared<Notifications>());
  // The handlers hold the app handle and look the state up when an event comes, because the
  // notifier they are made for is itself stored in that state.
  platform::NotifierEvents events{
      [app](std::uint32_t id, const std::string& key, const std::string& token) { on_action(app, id, key, token); },
      [app](std::uint32_t id) {
        auto* notifications = app.try_state<Notifications>();
        // A close for an id that is not in the list is ignored, which also saves rewriting the
        // file for it.
        if (!notifications || !notifications->delivered.find(id)) return;
        notifications->delivered.closed(id);
        remember_now(*notifications);
      },
  };
  // The notifier has to be in place before the earlier ids are taken back and before the feed
  // starts, since both use it.
  state.notifier = make(std::move(events));
  state.set_badge = std::move(set_badge);
  state.show_menu = std::move(show_menu);
  if (!kept.empty()) {
    // Written off the main thread, in order: a write that finds a later one done is dropped.
    struct Keeper {
      std::mutex mutex;
      std::uint64_t written = 0;
    };
    auto keeper = std::make_shared<Keeper>();
    // `asked` numbers the requests as they are made, and each job carries its own number, so the
    // order of asking counts and not the order in which jobs run.
    state.remember = [app, kept, keeper, asked = std::uint64_t{0}](std::vector<Remembered> entries) mutable {
      app.blocking().submit([kept, keeper, mine = ++asked, entries = std::move(entries)] {
        std::lock_guard lock(keeper->mutex);
        // If job 4 gets the lock before job 3, `written` is 4 and job 3 returns without touching
        // the file.
        if (mine < keeper->written) return;
        // Marked before the write, so an older list stays out even when this write fails.
        keeper->written = mine;
        if (auto written = write_remembered(kept, entries); !written)
          complain("failed to keep the notifications' ids", written.error());
      });
    };
    // Comes after `remember` is set, so the list without the earlier ids reaches the file.
    take_back_earlier(state, read_remembered(kept));
  }
  runtime::spawn(app.executor(), follow_feed(app, pause));
}

void receive(const core::Handle& app, const json& value) {
  auto update = parse_update(value);
  // An update that cannot be read is dropped whole and leaves the resume point where it was.
  if (!update) return;
  auto* state = app.try_state<Notifications>();
  if (!state) return;
  auto voided = state->resume.with([&](std::optional<Resume>& resume) {
    // The comparison needs the old epoch, so it comes before the overwrite. With a poisoned lock
    // the result is empty and counts as no change.
    const bool changed = epoch_changed(resume, update->epoch);
    resume = Resume{update->epoch, update->up_to};
    return changed;
  });
  // The delivered list is worked on in the main thread, so the lists are moved into the task and
  // the state is looked up again there.
  app.on_main([app, void_all = voided.value_or(false), withdraw = std::move(update->withdraw),
               show = std::move(update->show), badge = update->badge] {
    auto& notifications = app.state<Notifications>();
    if (notifications.notifier) apply(notifications, void_all, withdraw, show);
    auto* shell = app.try_state<platform::Shell>();
    if (shell && shell->window("main") && notifications.set_badge) notifications.set_badge(badge);
  });
  // Called directly on the caller's thread, without waiting for the main-thread work above.
  if (state->show_menu) state->show_menu(app, update->badge, std::move(update->menu_bar), std::move(update->recent));
}

void on_action(const core::Handle& app, std::uint32_t server_id, const std::string& key, const std::string& token) {
  auto* state = app.try_state<Notifications>();
  const DeliveredEntry* entry = state ? state->delivered.find(server_id) : nullptr;
  // An unknown id, or a notice of the shell's own that has no `posted`, has no action to follow
  // and just brings the window up.
  if (!entry || !entry->posted) {
    core::show_main_window(app, token);
    return;
  }
  // The body is "tap"; the button's fixed key runs the action.
  const std::string action_id = key == platform::body_click ? "tap" : key;
  follow(app, *entry->posted, action_id, token);
}

void follow(const core::Handle& app, const Posted& posted, std::string_view action_id, const std::string& token) {
  Click click = click_of(posted, action_id);
  // Every click brings the window forward, with the server's token for it (asks before the show
  // runs are one show, with the last token); only one at a time per notice goes on to the engine.
  if (!std::holds_alternative<ModuleClick>(click)) core::show_main_window(app, token);
  // The window was asked for before this, so a refused repeat still raises it. Writing the parts
  // as a JSON array keeps them apart: "ab", "c" and "a", "bc" give different texts. The leading
  // word separates notices from menu lines.
  auto place = place_for(app, "notice " + json::array({posted.id, posted.module, posted.key}).dump());
  if (!place) return;
  runtime::spawn(app.executor(), clicked_then_carry_out(app, clicked_params(posted), std::move(click), posted.title,
                                                        std::move(*place)));
}

void go(const core::Handle& app, const Click& click, const std::string& label) {
  if (!std::holds_alternative<ModuleClick>(click)) core::show_main_window(app);
  // Must leave before the `get` below, which throws when the click holds neither a module click
  // nor a shell click.
  if (std::holds_alternative<NoClick>(click)) return;
  const json& params = std::holds_alternative<ModuleClick>(click) ? std::get<ModuleClick>(click).params
                                                                  : std::get<ShellClick>(click).params;
  auto place = place_for(app, "line " + json::array({label, params}).dump());
  if (!place) return;
  runtime::spawn(app.executor(), carry_out_in_place(app, click, label, std::move(*place)));
}

asio::awaitable<void> carry_out(core::Handle app, Click click, std::string label) {
  auto& client = app.state<rpc::EngineClient>();
  if (auto* module = std::get_if<ModuleClick>(&click)) {
    // A module's action gets up to 600 seconds. The click keeps its place all that time, so
    // repeats of it are refused until the call ends.
    auto done = co_await client.call_with_timeout("modules.runAction", module->params, 600s);
    if (!done) tell_it_failed(app, module->label, done.error());
  } else if (auto* shell = std::get_if<ShellClick>(&click)) {
    // A click that holds neither kind passes both branches and does nothing.
    auto done = co_await client.call("shell.do", shell->params);
    if (!done) tell(app, with_label(app.state<words::Spoken>().current().could_not_open, label), done.error());
  }
}

void tell(const core::Handle& app, const std::string& title, const std::string& body) {
  // Posting changes the delivered list, so it is moved to the main thread; the texts are captured
  // by copy because the caller may be gone by then.
  app.on_main([app, title, body] {
    auto* state = app.try_state<Notifications>();
    if (!state || !state->notifier) {
      complain("failed to say an action did not work", "notifications are not served");
      return;
    }
    // Posted without a `posted`, so a click on this notice only opens the main window and sends
    // nothing to the engine.
    post(*state, std::nullopt, title, body, std::nullopt, "failed to say an action did not work");
  });
}

void tell_it_failed(const core::Handle& app, const std::string& label, const std::string& problem) {
  tell(app, with_label(app.state<words::Spoken>().current().did_not_work, label), problem);
}

}  // namespace notify
