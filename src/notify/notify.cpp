#include "notify/notify.hpp"

#include "app/main_pace.hpp"
#include "app/main_window.hpp"
#include "menu_bar/menu_bar.hpp"
#include "platform/shell.hpp"
#include "rpc/engine_client.hpp"
#include "words/words.hpp"

#include <cstdio>

namespace notify {

namespace {

using namespace std::chrono_literals;

void complain(const char* what, const std::string& problem) { std::fprintf(stderr, "%s: %s\n", what, problem.c_str()); }

// Shows the main window; a click from the server brings its activation token along, so the
// desktop lets the window take the focus. Main thread.
void present_main_window(const app::Handle& app, const std::string& token) {
  if (!token.empty())
    if (auto* shell = app.try_state<platform::Shell>())
      if (GtkWidget* window = shell->window("main")) gtk_window_set_startup_id(GTK_WINDOW(window), token.c_str());
  app::show_main_window(app);
}

asio::awaitable<void> follow_feed(app::Handle app, std::chrono::steady_clock::duration pause) {
  auto& state = app.state<Notifications>();
  for (;;) {
    // A poisoned lock sends no params. Worked out before the co_await: g++ 12 destroys a
    // conditional's temporary twice inside a co_await expression.
    std::optional<json> params =
        state.resume.with([](std::optional<Resume>& resume) { return subscribe_params(resume); }).value_or(std::nullopt);
    auto subscription = co_await app.state<rpc::EngineClient>().subscribe("notifications.subscribe", std::move(params));
    if (subscription) {
      receive(app, subscription->answer.result);
      auto pacer = std::make_shared<runtime::Pacer>(app::main_marks, 0);
      while (auto event = co_await subscription->next_event()) {
        receive(app, *event);
        if (!co_await app::main_caught_up(app, pacer)) co_return;
      }
    }
    if (!co_await runtime::sleep_for(pause)) co_return;
  }
}

asio::awaitable<void> clicked_then_carry_out(app::Handle app, json params, Click click, std::string label) {
  auto told = co_await app.state<rpc::EngineClient>().call("notifications.clicked", std::move(params));
  if (!told) complain("failed to take back a clicked notification", told.error());
  co_await carry_out(app, std::move(click), std::move(label));
}

}  // namespace

std::vector<std::string> apply(platform::Notifier& notifier, Delivered& delivered, bool void_all,
                               const std::vector<Posted>& withdraw, const std::vector<Posted>& show) {
  std::vector<std::string> failures;
  auto take_back = [&](const std::vector<std::uint32_t>& ids) {
    for (auto id : ids) {
      delivered.closed(id);
      if (auto closed = notifier.close(id); !closed) failures.push_back("failed to take back a notification: " + closed.error());
    }
  };
  if (void_all) take_back(delivered.all());
  if (!withdraw.empty()) take_back(delivered.matching(withdraw));
  for (const auto& posted : show) {
    platform::Notice notice{posted.title, posted.body, std::nullopt};
    if (posted.action) notice.button = posted.action->label;
    auto id = notifier.post(notice);
    if (!id) {
      failures.push_back("failed to post a notification: " + id.error());
      continue;
    }
    delivered.closed(*id);  // a server that reuses an id replaced that one
    delivered.add({*id, posted, posted.title, posted.body});
  }
  return failures;
}

void serve_notifications(const app::Handle& app, MakeNotifier make, SetBadge set_badge,
                         std::chrono::steady_clock::duration pause) {
  auto& state = app.manage(std::make_shared<Notifications>());
  platform::NotifierEvents events{
      [app](std::uint32_t id, const std::string& key, const std::string& token) { on_action(app, id, key, token); },
      [app](std::uint32_t id) {
        if (auto* notifications = app.try_state<Notifications>()) notifications->delivered.closed(id);
      },
  };
  state.notifier = make(std::move(events));
  state.set_badge = std::move(set_badge);
  // Notifications of an earlier run cannot be named here: the server's ids were that run's.
  runtime::spawn(app.executor(), follow_feed(app, pause));
}

void receive(const app::Handle& app, const json& value) {
  auto update = parse_update(value);
  if (!update) return;
  auto* state = app.try_state<Notifications>();
  if (!state) return;
  auto voided = state->resume.with([&](std::optional<Resume>& resume) {
    const bool changed = epoch_changed(resume, update->epoch);
    resume = Resume{update->epoch, update->up_to};
    return changed;
  });
  app.on_main([app, void_all = voided.value_or(false), withdraw = std::move(update->withdraw),
               show = std::move(update->show), badge = update->badge] {
    auto& notifications = app.state<Notifications>();
    if (notifications.notifier)
      for (const auto& failure : apply(*notifications.notifier, notifications.delivered, void_all, withdraw, show))
        std::fprintf(stderr, "%s\n", failure.c_str());
    auto* shell = app.try_state<platform::Shell>();
    if (shell && shell->window("main") && notifications.set_badge) notifications.set_badge(badge);
  });
  menu_bar::show(app, update->badge, std::move(update->menu_bar), std::move(update->recent));
}

void on_action(const app::Handle& app, std::uint32_t server_id, const std::string& key, const std::string& token) {
  auto* state = app.try_state<Notifications>();
  const DeliveredEntry* entry = state ? state->delivered.find(server_id) : nullptr;
  if (!entry || !entry->posted) {
    present_main_window(app, token);
    return;
  }
  // The body is "tap"; the button's fixed key runs the action.
  const std::string action_id = key == platform::body_click ? "tap" : key;
  follow(app, *entry->posted, action_id, token);
}

void follow(const app::Handle& app, const Posted& posted, std::string_view action_id, const std::string& token) {
  Click click = click_of(posted, action_id);
  if (!std::holds_alternative<ModuleClick>(click)) {
    if (token.empty())
      app::show_main_window(app);
    else
      app.on_main([app, token] { present_main_window(app, token); });
  }
  runtime::spawn(app.executor(), clicked_then_carry_out(app, clicked_params(posted), std::move(click), posted.title));
}

void go(const app::Handle& app, const Click& click, const std::string& label) {
  if (!std::holds_alternative<ModuleClick>(click)) app::show_main_window(app);
  runtime::spawn(app.executor(), carry_out(app, click, label));
}

asio::awaitable<void> carry_out(app::Handle app, Click click, std::string label) {
  auto& client = app.state<rpc::EngineClient>();
  if (auto* module = std::get_if<ModuleClick>(&click)) {
    auto done = co_await client.call_with_timeout("modules.runAction", module->params, 600s);
    if (!done) tell_it_failed(app, module->label, done.error());
  } else if (auto* shell = std::get_if<ShellClick>(&click)) {
    auto done = co_await client.call("shell.do", shell->params);
    if (!done) tell(app, with_label(app.state<words::Spoken>().current().could_not_open, label), done.error());
  }
}

void tell(const app::Handle& app, const std::string& title, const std::string& body) {
  app.on_main([app, title, body] {
    auto* state = app.try_state<Notifications>();
    if (!state || !state->notifier) {
      complain("failed to say an action did not work", "notifications are not served");
      return;
    }
    auto id = state->notifier->post({title, body, std::nullopt});
    if (!id) {
      complain("failed to say an action did not work", id.error());
      return;
    }
    state->delivered.closed(*id);
    state->delivered.add({*id, std::nullopt, title, body});
  });
}

void tell_it_failed(const app::Handle& app, const std::string& label, const std::string& problem) {
  tell(app, with_label(app.state<words::Spoken>().current().did_not_work, label), problem);
}

}  // namespace notify
