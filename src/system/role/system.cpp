/*
 * Reads the role's events, starts a task for each readable request and sends back what came of it.
 * The handler takes room for a request first, and that lease travels with the task into
 * send_answer, which is how a slow engine ends up holding back the reading. Confirmations and
 * sign-in steps wait as coroutines, while access checks and service calls run through
 * answer_request on the blocking pool. Context carries the services, the dialog, the clock and the
 * sign-in function, and the tasks share one.
 */
#include "system/role/system.hpp"

#include "core/main_pace.hpp"
#include "launch/launch.hpp"
#include "network/network.hpp"
#include "platform/confirm_dialog.hpp"
#include "platform/life_network.hpp"
#include "platform/sign_in_windows.hpp"
#include "rpc/engine_client.hpp"
#include "system/app_cell.hpp"
#include "system/confirm_waiting.hpp"
#include "system/own_files.hpp"
#include "system/role/table.hpp"

#include <cstdio>

namespace system_requests {

Context default_context() {
  return Context{system_services(), confirm_dialog::ask_person, [] { return confirm::Clock::now(); },
                 [](core::Handle app, SignIn request) -> asio::awaitable<std::expected<json, std::string>> {
                   auto step = sign_in::parse_sign_in(request.request);
                   if (!step) co_return std::unexpected(step.error());
                   auto windows = std::make_shared<platform::DesktopSignInWindows>(std::move(app));
                   co_return co_await sign_in::answer(std::move(windows), std::move(*step));
                 }};
}

RolePace role_pace(const core::Handle& app) {
  // Both halves hold the same share: the handle counts into it and busy reads it, stopping at
  // core::main_marks itself, not one past it.
  auto share = std::make_shared<core::MainShare>();
  return RolePace{app.counting_main(share),
                  [share, room = answers_waiting(app)] { return room() || share->waiting() >= core::main_marks; }};
}

void serve_system(const core::Handle& app) {
  // The services reach the main thread through the kept handle too (questions, the file manager,
  // location): that work is the role's own.
  auto pace = role_pace(app);
  auto context = std::make_shared<const Context>(default_context());
  pace.app.manage(std::make_shared<confirm::Dialog>(confirm::Dialog{context->ask_person}));
  keep_app(pace.app);
  // The app home is the app's own: the file tools leave it alone.
  if (const auto* life = app.try_state<launch::Life>()) own_files::keep_folder(life->home);
  // Given the plain app, not pace.app, so change reports stay out of the role's own main-thread
  // count.
  for (const auto& row : context->services) row.watch_changes(report_changes(app, row.name));
  auto on_attach = network::watch_network_with(
      app, network::Sources{.watch_paths = platform::life::watch_paths, .watch_wakes = platform::life::watch_wakes});
  attach::serve_role(app, "system", std::move(on_attach), system_handler(pace.app, context), std::chrono::seconds(1),
                     std::move(pace.busy));
}

attach::Handler system_handler(const core::Handle& app, const std::shared_ptr<const Context>& context) {
  return [app, context](std::optional<json> params) {
    if (!params) return;  // the stream ended; requests already started go on
    auto request = parse_system_request(*params);
    if (request) {
      // Taken before the task is spawned, so the room counts this request before the task has run
      // at all. By request_bytes, params of just id 7 and kind "confirm" hold 93: 16 for the
      // object, 34 for id (2 + 16 + 16) and 43 for kind (4 + 16 + 16 + 7).
      auto lease = admit_request(app, request_cost + request_bytes(*params));
      runtime::spawn(app.executor(), answer(app, std::move(*request), context, std::move(lease)));
      return;
    }
    // An answer needs an id, so {"id":7} without a kind gets a problem under 7, while params
    // without a usable id are only written to standard error.
    if (auto id = readable_id(*params)) {
      auto problem = Failure::problem(fill(unreadable_problem, request.error()));
      runtime::spawn(app.executor(), send_answer(app, *id, answer_params(*id, std::unexpected(std::move(problem))),
                                                 admit_request(app, request_cost)));
      return;
    }
    std::fprintf(stderr, "a system request could not be read: %s\n", request.error().c_str());
  };
}

asio::awaitable<void> answer(core::Handle app, SystemRequest request, std::shared_ptr<const Context> context,
                             RequestLease lease) {
  if (!lease) lease = admit_request(app, request_cost);
  const auto arrival = context->now();
  // Copied out because the request is moved into the pool's work below and the id is still needed
  // after it.
  const auto id = request.id;
  // The pointer looks into request, which lives in this coroutine's frame, so it stays valid
  // across the wait.
  if (auto* confirmation = std::get_if<confirm::Confirmation>(&request.ask)) {
    // A question waits for the person, maybe for minutes: it holds no pool thread meanwhile.
    auto heard = co_await confirm::confirm_waiting(app, *confirmation, arrival, context->ask_person, context->now);
    co_await send_answer(app, id, result_params(id, confirm::answer_of(*confirmation, heard)), std::move(lease));
    co_return;
  }
  if (auto* step = std::get_if<SignIn>(&request.ask)) {
    // A wait for the person's sign-in may last minutes: it holds no pool thread either.
    Answer reply = co_await answer_sign_in(app, id, std::move(*step), context);
    co_await send_answer(app, id, std::move(reply), std::move(lease));
    co_return;
  }
  // Built before the co_await: g++ 12 mishandles a lambda that is made inside the awaited expression.
  // The tools reach the request's room through this thread while they build its answer.
  auto work = [app, arrival, request = std::move(request), context, lease] {
    // Named so that it lasts until the answer is built; an unnamed temporary would end at its
    // semicolon.
    const RoomForThisThread room(*lease);
    return answer_request(app, arrival, request, *context);
  };
  // The work holds a copy of the lease, because send_answer needs this one afterwards, also when
  // the pool brings no answer back and the stopped problem is sent.
  auto worked = co_await runtime::on_blocking_pool(app.blocking(), std::move(work));
  Answer reply =
      worked ? std::move(*worked) : answer_params(id, std::unexpected(Failure::problem(confirm::stopped_problem)));
  co_await send_answer(app, id, std::move(reply), std::move(lease));
}

Answer answer_request(const core::Handle& app, confirm::Clock::time_point arrival, const SystemRequest& request,
                      const Context& context) {
  const auto id = request.id;
  const auto no_service = [id](const std::string& name) {
    return answer_params(id, std::unexpected(Failure::problem(fill("The app has no system service \"{}\".", name))));
  };
  if (const auto* access = std::get_if<Access>(&request.ask)) {
    const auto* row = service_named(context.services, access->service);
    if (!row) return no_service(access->service);
    auto state = row->access();
    // An absent store is a failure here, not a state: it goes out as {"unavailable":true} under
    // result, while "allowed" goes out as the bare text.
    if (state && *state == unavailable_state) return answer_params(id, std::unexpected(Failure::unavailable()));
    return state ? access_params(id, *state) : answer_params(id, std::unexpected(Failure::problem(state.error())));
  }
  if (const auto* call = std::get_if<Call>(&request.ask)) {
    const auto* row = service_named(context.services, call->service);
    return row ? answer_params(id, row->call(call->tool, call->args)) : no_service(call->service);
  }
  // The answer coroutine takes confirmations before it gets to the pool, so this branch serves
  // direct callers, whose thread is held until the question is settled.
  if (const auto* confirmation = std::get_if<confirm::Confirmation>(&request.ask)) {
    auto heard = confirm::confirm_on_main_thread(app, *confirmation, arrival, context.ask_person, context.now);
    return result_params(id, confirm::answer_of(*confirmation, heard));
  }
  return answer_params(id, std::unexpected(Failure::unavailable()));
}

asio::awaitable<Answer> answer_sign_in(core::Handle app, std::uint64_t id, SignIn step,
                                       std::shared_ptr<const Context> context) {
  if (!context->sign_in) co_return answer_params(id, std::unexpected(Failure::unavailable()));
  auto value = co_await context->sign_in(std::move(app), std::move(step));
  co_return result_params(id, value);
}

ChangeCallback report_changes(const core::Handle& app, std::string service) {
  return [app, service = std::move(service)] {
    // The app and service are parameters, not captures: the lambda object is gone once this
    // statement ends, and a coroutine reaches its captures through that object.
    runtime::spawn(app.executor(), [](core::Handle app, std::string service) -> asio::awaitable<void> {
      json params = json::object();
      params["service"] = service;
      std::optional<json> sent_params(std::move(params));
      auto reported = co_await app.state<rpc::EngineClient>().call("shell.systemChanged", std::move(sent_params));
      if (!reported)
        std::fprintf(stderr, "failed to report a %s change: %s\n", service.c_str(), reported.error().c_str());
    }(app, service));
  };
}

}  // namespace system_requests
