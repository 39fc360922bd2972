#include "page/commands.hpp"

#include "error_text/error_text.hpp"
#include "navigation/web_pages.hpp"
#include "page/subscriptions.hpp"
#include "rpc/engine_client.hpp"
#include "runtime/pacer.hpp"
#include "runtime/runtime.hpp"
#include "window_state/store.hpp"

#include <malloc.h>

#include <cstdio>

namespace page {

using nlohmann::json;
using nlohmann::ordered_json;

namespace {

Outcome refused(std::string text) { return {false, ordered_json(std::move(text))}; }

// Argument readers: a text naming the command and the key when the argument does not fit.
std::expected<std::string, std::string> text_arg(std::string_view command, const json& args, const char* key) {
  auto it = args.find(key);
  if (it == args.end() || it->is_null()) return std::unexpected(std::string(command) + ": " + key + " is required.");
  if (!it->is_string()) return std::unexpected(std::string(command) + ": " + key + " must be a text.");
  return it->get<std::string>();
}

// A missing or null optional argument is no argument. Moved out of `args`: a page's arguments may
// be large, and they are not copied on the main thread.
std::optional<json> take_arg(json& args, const char* key) {
  auto it = args.find(key);
  if (it == args.end() || it->is_null()) return std::nullopt;
  return std::move(*it);
}

std::expected<std::uint64_t, std::string> id_arg(std::string_view command, const json& args) {
  auto it = args.find("id");
  if (it == args.end() || it->is_null()) return std::unexpected(std::string(command) + ": id is required.");
  if (it->is_number_unsigned()) return it->get<std::uint64_t>();
  if (it->is_number_integer() && it->get<std::int64_t>() >= 0)
    return static_cast<std::uint64_t>(it->get<std::int64_t>());
  return std::unexpected(std::string(command) + ": id must be an unsigned whole number.");
}

rpc::EngineClient* client_of(const core::Handle& app, const Reply& reply) {
  auto* client = app.try_state<rpc::EngineClient>();
  if (!client) reply(refused("The engine link is not ready yet."));
  return client;
}

// A command task that fails still answers the page: with a failure naming what went wrong.
std::string failed_text(const std::exception& e) { return "the shell failed: " + error_text::of(e); }

// `place` is the call's place among its web view's calls, given back once it is answered.
asio::awaitable<void> call_engine(rpc::EngineClient* client, std::string method, std::optional<json> params,
                                  std::chrono::seconds timeout, Reply reply, std::shared_ptr<Places::Place> place) {
  Outcome answer;
  try {
    auto outcome = co_await client->call_from_window(method, params, timeout);
    answer = outcome ? Outcome{true, answer_json(*outcome)} : Outcome{false, failure_json(outcome.error())};
  } catch (const std::exception& e) {
    answer = {false, failure_json(rpc::EngineFailure{failed_text(e), std::nullopt, false})};
  }
  place.reset();
  reply(std::move(answer));
}

// A place for one more engine call of the caller's web view; refused (and answered) past the bound.
std::shared_ptr<Places::Place> call_place(const core::Handle& app, const Caller& caller, const Reply& reply) {
  auto place = app.state<Calls>().take(caller.label);
  if (!place) {
    reply(refused(place.error()));
    return nullptr;
  }
  return std::move(*place);
}

// Starts an engine call of the caller's web view, answered once the engine answers; refused (and
// answered) when the engine link is not ready or the web view has too many calls waiting.
void start_call(const core::Handle& app, const Caller& caller, std::string method, std::optional<json> params,
                std::chrono::seconds timeout, Reply reply) {
  auto* client = client_of(app, reply);
  if (!client) return;
  auto place = call_place(app, caller, reply);
  if (!place) return;
  runtime::spawn(app.executor(), call_engine(client, std::move(method), std::move(params), timeout, std::move(reply),
                                             std::move(place)));
}

void report(const char* what, const std::string& problem) { std::fprintf(stderr, "%s: %s\n", what, problem.c_str()); }

asio::awaitable<void> forward_events(core::Handle app, rpc::Subscription subscription, Caller caller, json channel,
                                     std::string method, std::uint64_t id, std::shared_ptr<std::atomic<bool>> stopped,
                                     [[maybe_unused]] std::shared_ptr<Subscriptions::Place> place) {
  auto& views = app.state<Views>();
  // Whatever fails while forwarding ends the stream as the engine ending it would: the page hears
  // "close" and subscribes again.
  const auto bound = app.state<Subscriptions>().events;
  auto pacer = std::make_shared<runtime::Pacer>(bound.items, bound.bytes);
  try {
    while (auto event = co_await subscription.next_event()) {
      if (stopped->load()) co_return;
      navigation::learn_allowed(app, method, *event);
      std::string message = message_event(rpc::dump(*event));
      const std::size_t size = message.size();
      // While the page has not taken enough of what came before, the stream is not read: the
      // engine's writes wait in the socket instead of in the shell's memory.
      if (!co_await pacer->enter(size)) co_return;
      if (auto sent = views.deliver(caller, channel, std::move(message), [pacer, size] { pacer->leave(size); });
          !sent) {
        pacer->leave(size);
        report("failed to forward engine event", sent.error());
      }
    }
  } catch (const std::exception& e) {
    report("failed to forward engine event", error_text::of(e));
  }
  // Stopped by the page or its web view: silent. Ended by the engine: the page hears "close".
  auto cancelled = (co_await asio::this_coro::cancellation_state).cancelled();
  if (stopped->load() || cancelled != asio::cancellation_type::none) co_return;
  if (auto sent = views.deliver(caller, channel, close_event()); !sent)
    report("failed to forward engine event", sent.error());
  if (auto removed = app.state<Subscriptions>().untrack(id); !removed)
    report("failed to forget engine subscription", removed.error());
}

// Past this many bytes of state, what a write's arguments left in the heap goes back to the system.
constexpr std::size_t give_back_from = std::size_t{1} << 20;

// window_state_read and window_state_write on the store.
Outcome window_state_command(window_state::WindowStore& store, bool write, json args) {
  if (!write) {
    // The page may take its state in parts: what its window draws first, the rest after.
    auto members = window_state::Members::all();
    if (auto given = args.find("members"); args.is_object() && given != args.end()) {
      auto chosen = window_state::Members::of(*given);
      if (!chosen) return refused("window_state_read: " + chosen.error() + ".");
      members = *chosen;
    }
    auto state = store.shell_text(members);
    if (!state) return refused(state.error());
    return {true, nullptr, std::move(*state)};
  }
  auto given = args.find("state");
  if (given == args.end() || given->is_null()) return refused("window_state_write: state is required.");
  auto state = window_state::read_shell_state(*given);
  if (!state) return refused("window_state_write: state is not a window state: " + state.error());
  const std::size_t size = state->size();
  // The arguments' tree is many small pieces of heap: gone before the file is written.
  args = json();
  auto written = store.set_shell(std::move(*state));
  if (size >= give_back_from) ::malloc_trim(0);
  if (!written) return refused(written.error());
  return {true, nullptr};
}

asio::awaitable<void> open_subscription(core::Handle app, rpc::EngineClient* client, Caller caller, std::string method,
                                        std::optional<json> params, json channel, Reply reply);

asio::awaitable<void> subscribe_engine(core::Handle app, rpc::EngineClient* client, Caller caller, std::string method,
                                       std::optional<json> params, json channel, Reply reply) {
  auto answered = std::make_shared<bool>(false);
  Reply once = [reply, answered](Outcome outcome) {
    if (!std::exchange(*answered, true)) reply(std::move(outcome));
  };
  std::optional<std::string> failed;
  try {
    co_await open_subscription(app, client, std::move(caller), std::move(method), std::move(params), std::move(channel),
                               once);
  } catch (const std::exception& e) {
    failed = failed_text(e);
  }
  if (failed) once(refused(*failed));
}

asio::awaitable<void> open_subscription(core::Handle app, rpc::EngineClient* client, Caller caller, std::string method,
                                        std::optional<json> params, json channel, Reply reply) {
  auto& subscriptions = app.state<Subscriptions>();
  // Taken before any connection is made, and held by the forwarding task while it runs.
  auto place = subscriptions.take_place(caller.label);
  if (!place) {
    reply(refused(place.error()));
    co_return;
  }
  auto opened = co_await client->subscribe_timed(method, std::move(params));
  if (!opened) {
    reply(refused(opened.error()));
    co_return;
  }
  navigation::learn_allowed(app, method, opened->answer.result);
  const rpc::Answered answer = opened->answer;
  const std::uint64_t id = subscriptions.next_id();
  auto tracked = subscriptions.track(id, [&]() -> std::expected<Pump, std::string> {
    if (!app.state<Views>().showing(caller)) return std::unexpected(window_closed);
    Pump pump{caller.label, {}};
    pump.task = runtime::spawn(app.executor(), forward_events(app, std::move(*opened), caller, channel, method, id,
                                                              pump.stopped, std::move(*place)));
    return pump;
  });
  if (!tracked) {
    reply(refused(tracked.error()));  // the connection closes with `opened`
    co_return;
  }
  ordered_json result = ordered_json::object();
  result["id"] = id;
  const ordered_json body = answer_json(answer);
  result["result"] = body["result"];
  result["took"] = body["took"];
  reply({true, std::move(result)});
}

}  // namespace

std::chrono::seconds call_timeout(std::string_view method) {
  if (method == "connectors.setPermission" || method == "connectors.call") return std::chrono::seconds(200);
  return std::chrono::seconds(30);
}

ordered_json answer_json(const rpc::Answered& answered) {
  ordered_json out = ordered_json::object();
  out["result"] = ordered_json::parse(rpc::dump(answered.result));
  out["took"] = answered.took ? ordered_json::parse(rpc::dump(*answered.took)) : ordered_json(nullptr);
  return out;
}

std::string message_event(std::string_view params) {
  std::string text = R"({"event":"message","params":)";
  text.reserve(text.size() + params.size() + 1);
  text += params;
  text += '}';
  return text;
}

std::string close_event() { return R"({"event":"close"})"; }

ordered_json failure_json(const rpc::EngineFailure& failure) {
  ordered_json out = ordered_json::object();
  out["message"] = failure.message;
  if (failure.reason) out["reason"] = *failure.reason;
  if (failure.spoken) out["spoken"] = true;
  return out;
}

std::optional<std::string> role_refusal(std::string_view method, const std::optional<json>& params) {
  if (method != "shell.attach") return std::nullopt;
  if (params && params->is_object()) {
    auto role = params->find("role");
    if (role != params->end() && role->is_string() && role->get<std::string>() == "window") return std::nullopt;
  }
  return only_window_role;
}

bool command_handler(const core::Handle& app, const Caller& caller, std::string_view command, json args, Reply reply) {
  if (command == "engine_call") {
    auto method = text_arg(command, args, "method");
    if (!method) return reply(refused(method.error())), true;
    const auto timeout = call_timeout(*method);
    start_call(app, caller, *method, take_arg(args, "params"), timeout, std::move(reply));
    return true;
  }
  if (command == "engine_run_action") {
    auto module = text_arg(command, args, "module");
    if (!module) return reply(refused(module.error())), true;
    auto action = text_arg(command, args, "action");
    if (!action) return reply(refused(action.error())), true;
    json params = json::object();
    params["action"] = *action;
    params["args"] = take_arg(args, "args").value_or(nullptr);
    params["module"] = *module;
    start_call(app, caller, "modules.runAction", std::move(params), run_action_timeout, std::move(reply));
    return true;
  }
  if (command == "engine_subscribe") {
    auto method = text_arg(command, args, "method");
    if (!method) return reply(refused(method.error())), true;
    auto channel = args.find("channel");
    if (channel == args.end() || !channel->is_number())
      return reply(refused("engine_subscribe: channel must be a number.")), true;
    auto params = take_arg(args, "params");
    if (auto refusal = role_refusal(*method, params)) return reply(refused(*refusal)), true;
    auto* client = client_of(app, reply);
    if (!client) return true;
    runtime::spawn(app.executor(),
                   subscribe_engine(app, client, caller, *method, std::move(params), *channel, std::move(reply)));
    return true;
  }
  if (command == "engine_unsubscribe") {
    auto id = id_arg(command, args);
    if (!id) return reply(refused(id.error())), true;
    auto removed = app.state<Subscriptions>().untrack(*id);
    if (!removed) return reply(refused(removed.error())), true;
    if (*removed) (*removed)->stop();
    reply({true, nullptr});
    return true;
  }
  if (command == "window_state_read" || command == "window_state_write") {
    auto* store = app.try_state<window_state::WindowStore>();
    if (!store) return reply(refused("The window state is not ready yet.")), true;
    auto job = [store, write = command == "window_state_write", args = std::move(args), reply]() mutable {
      reply(window_state_command(*store, write, std::move(args)));
    };
    if (auto* lane = app.try_state<WindowStateLane>())
      lane->lane.run(std::move(job));
    else
      job();
    return true;
  }
  return false;
}

}  // namespace page
