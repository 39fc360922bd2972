/*
 * Takes requests from the engine, works each out in its own coroutine and sends the result back
 * over a bounded lane. The handler parses a request and spawns answer(), which awaits questions
 * and sign-in steps and hands service calls to the blocking pool. Results then go through
 * send_answer(), which either starts a sender or queues the text for one already running. Two
 * process-wide counters follow an answer from work to sending; the first also holds back the
 * role's stream when too much is in work.
 */
#include "system/system.hpp"

#include "network/network.hpp"
#include "platform/confirm_dialog.hpp"
#include "platform/sign_in_windows.hpp"
#include "rpc/engine_client.hpp"
#include "system/app_cell.hpp"
#include "system/confirm_waiting.hpp"

#include <atomic>
#include <cstdio>
#include <deque>
#include <mutex>

namespace system_requests {

namespace {

std::atomic<std::size_t> in_flight{0};
// Answers handed to the lane and neither sent nor dropped yet.
std::atomic<std::size_t> unsent{0};

// Counts a request for as long as the object lives. It cannot be copied, since a copy would
// subtract without having added.
struct InFlight {
  InFlight() { ++in_flight; }
  ~InFlight() { --in_flight; }
  InFlight(const InFlight&) = delete;
  InFlight& operator=(const InFlight&) = delete;
};

}  // namespace

std::size_t answers_in_flight() { return in_flight.load(); }
// send_answer() adds to unsent while answer() still holds its InFlight, so an answer changing over
// is counted twice for a moment rather than missed.
std::size_t answers_not_sent() { return in_flight.load() + unsent.load(); }

Context default_context() {
  return Context{system_services(), confirm_dialog::ask_person, [] { return confirm::Clock::now(); },
                 [](core::Handle app, SignIn request) -> asio::awaitable<std::expected<json, std::string>> {
                   // Parsed before the windows object is made, so a step that cannot be read ends
                   // with its error and makes none.
                   auto step = sign_in::parse_sign_in(request.request);
                   if (!step) co_return std::unexpected(step.error());
                   auto windows = std::make_shared<platform::DesktopSignInWindows>(std::move(app));
                   co_return co_await sign_in::answer(std::move(windows), std::move(*step));
                 }};
}

void serve_system(const core::Handle& app) {
  keep_app(app);
  auto context = std::make_shared<const Context>(default_context());
  for (const auto& row : context->services) row.watch_changes(report_changes(app, row.name));
  auto on_attach = network::watch_network(app);
  attach::serve_role(app, "system", std::move(on_attach), system_handler(app, context), std::chrono::seconds(1),
                     [] { return answers_in_flight() >= max_requests_in_work; });
}

attach::Handler system_handler(const core::Handle& app, std::shared_ptr<const Context> context) {
  return [app, context](std::optional<json> params) {
    if (!params) return;  // the stream ended; requests already started go on
    auto request = parse_system_request(*params);
    if (request) {
      runtime::spawn(app.executor(), answer(app, std::move(*request), context));
      return;
    }
    // With an id the engine gets the reason as its answer; without one there is nothing to address
    // it to, so it goes to standard error.
    if (auto id = readable_id(*params)) {
      auto problem = Failure::problem(fill(unreadable_problem, request.error()));
      runtime::spawn(app.executor(), send_answer(app, answer_params(*id, std::unexpected(std::move(problem)))));
      return;
    }
    std::fprintf(stderr, "a system request could not be read: %s\n", request.error().c_str());
  };
}

asio::awaitable<void> answer(core::Handle app, SystemRequest request, std::shared_ptr<const Context> context) {
  // Lives in the coroutine's frame, so the request counts through each wait and up to whichever
  // return is taken below.
  const InFlight counted;
  const auto arrival = context->now();
  // Copied now because the request is moved into the pool's work below, and the failure answer
  // still needs the id.
  const auto id = request.id;
  if (auto* confirmation = std::get_if<confirm::Confirmation>(&request.ask)) {
    // A question waits for the person, maybe for minutes: it holds no pool thread meanwhile.
    auto heard = co_await confirm::confirm_waiting(app, *confirmation, arrival, context->ask_person, context->now);
    co_await send_answer(app, result_params(id, confirm::answer_of(*confirmation, heard)));
    co_return;
  }
  if (auto* step = std::get_if<SignIn>(&request.ask)) {
    // A wait for the person's sign-in may last minutes: it holds no pool thread either.
    Answer reply = co_await answer_sign_in(app, id, std::move(*step), context);
    co_await send_answer(app, std::move(reply));
    co_return;
  }
  // Built before the co_await: g++ 12 mishandles a lambda that is made inside the awaited expression.
  auto work = [app, arrival, request = std::move(request), context] {
    return answer_request(app, arrival, request, *context);
  };
  auto worked = co_await runtime::on_blocking_pool(app.blocking(), std::move(work));
  Answer reply = worked ? std::move(*worked)
                      : answer_params(id, std::unexpected(Failure::problem(confirm::stopped_problem)));
  co_await send_answer(app, std::move(reply));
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
    // The unavailable state becomes a failure of that kind, another state is sent as it is, and an
    // error becomes a problem with its text.
    auto state = row->access();
    if (state && *state == unavailable_state) return answer_params(id, std::unexpected(Failure::unavailable()));
    return state ? access_params(id, *state) : answer_params(id, std::unexpected(Failure::problem(state.error())));
  }
  if (const auto* call = std::get_if<Call>(&request.ask)) {
    const auto* row = service_named(context.services, call->service);
    return row ? answer_params(id, row->call(call->tool, call->args)) : no_service(call->service);
  }
  // answer() takes questions itself before it gets here, so this serves a direct caller, whose
  // thread is held during the wait.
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

namespace {

// Answers on their way to the engine. An engine that does not take them must not cost a connection
// each: a few go at once and the rest wait in a bounded queue; past the bound they are dropped, as
// an answer the engine does not take within its time-out is.
struct AnswerLane {
  std::mutex mutex;
  std::deque<std::string> waiting;  // the answers' params, written
  std::size_t waiting_bytes = 0;
  // Slots taken by keep_sending tasks. While texts wait, this stands at answer_bounds.sending,
  // because a sender leaves only when the queue is empty.
  std::size_t sending = 0;
  std::size_t dropped = 0;
  bool told = false;
};

AnswerLane& lane_of(const core::Handle& app) {
  if (auto* lane = app.try_state<AnswerLane>()) return *lane;
  return app.manage(std::make_shared<AnswerLane>());
}

// Sends waiting answers one after another until none is left.
asio::awaitable<void> keep_sending(core::Handle app, std::string first) {
  auto& lane = lane_of(app);
  const auto& engine = app.state<rpc::EngineClient>();
  std::optional<std::string> next(std::move(first));
  while (next) {
    auto sent = co_await engine.call_written("shell.answer", std::move(*next));
    --unsent;
    if (!sent) std::fprintf(stderr, "failed to answer a system request: %s\n", sent.error().c_str());
    // Taken after the await and released before the next one: the coroutine may resume on another
    // thread, and a mutex must be unlocked by the thread that locked it.
    std::lock_guard lock(lane.mutex);
    // A moved-from optional still holds a value, so without this the loop would go on to send an
    // emptied text.
    next.reset();
    // The slot is given up under the same lock that found the queue empty, so no text can be
    // queued in between with no sender left for it.
    if (lane.waiting.empty()) {
      --lane.sending;
    } else {
      next = std::move(lane.waiting.front());
      lane.waiting.pop_front();
      lane.waiting_bytes -= next->size();
      // Half of both bounds, 2048 texts and 32 MiB, so a queue hovering near its limit does not
      // log a jam and its end again and again.
      if (lane.told && lane.waiting.size() <= answer_bounds.waiting / 2 &&
          lane.waiting_bytes <= answer_bounds.waiting_bytes / 2) {
        std::fprintf(stderr, "the engine takes answers again (%zu were dropped)\n", lane.dropped);
        lane.told = false;
        lane.dropped = 0;
      }
    }
  }
}

}  // namespace

asio::awaitable<void> send_answer(core::Handle app, Answer answer) {
  std::string params = answer.written() ? std::move(*answer.written()).text() : rpc::dump(std::move(answer).value());
  auto& lane = lane_of(app);
  ++unsent;
  {
    std::lock_guard lock(lane.mutex);
    // The queue's bounds count only when all 16 slots are taken; with a slot free, a text of
    // whatever size is sent at once.
    if (lane.sending >= answer_bounds.sending) {
      if (lane.waiting.size() >= answer_bounds.waiting ||
          lane.waiting_bytes + params.size() > answer_bounds.waiting_bytes) {
        --unsent;
        ++lane.dropped;
        if (!std::exchange(lane.told, true))
          std::fprintf(stderr,
                       "failed to answer a system request: the engine is not taking answers (%zu wait); "
                       "more are dropped until it takes some\n",
                       lane.waiting.size());
        co_return;
      }
      lane.waiting_bytes += params.size();
      lane.waiting.push_back(std::move(params));
      co_return;
    }
    ++lane.sending;
  }
  runtime::spawn(app.executor(), keep_sending(app, std::move(params)));
}

ChangeCallback report_changes(const core::Handle& app, std::string service) {
  return [app, service = std::move(service)] {
    // This lambda captures nothing and takes both values as parameters, which are kept in the
    // coroutine's frame; captures would be gone with the lambda while the call is awaited.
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
