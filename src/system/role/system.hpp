#pragma once
// The "system" role: requests from the engine for the computer's own services (calendar, contacts,
// photos, messages, reminders, location, files), questions to the person and sign-in steps, each
// answered by one "shell.answer" call.
//
// The namespace is `system_requests`, not `system`: <cstdlib> declares `int system(const char*)` at
// global scope, and a namespace of the same name there does not compile.

#include "attach/attach.hpp"
#include "core/handle.hpp"
#include "system/confirm.hpp"
#include "system/role/answer_lane.hpp"
#include "system/role/request.hpp"
#include "system/services.hpp"

#include <asio.hpp>

#include <functional>
#include <memory>

namespace system_requests {

// What answering needs besides the app; tests put fakes in.
struct Context {
  ServiceTable services;
  confirm::AskPerson ask_person;  // runs on the main thread
  std::function<confirm::Clock::time_point()> now;
  // The sign-in windows' answer, holding no thread while it waits; without it sign-in steps are
  // answered unavailable.
  std::function<asio::awaitable<std::expected<json, std::string>>(core::Handle, SignIn)> sign_in;
};
Context default_context();

// Start-up step: keeps the app handle, starts the services' change watchers in table order,
// network reporting, then the "system" role. Returns at once.
void serve_system(const core::Handle& app);

// The role's own pace: `app` is the handle its requests are answered with, which counts what they
// post to the main thread; `busy` holds the role's reading while its answers fill their room or
// that work has not run. Nothing else on the main thread (a storm of window shows) holds it.
struct RolePace {
  core::Handle app;
  attach::Busy busy;
};
RolePace role_pace(const core::Handle& app);

// The role's event handler: reads each request and starts the task that answers it.
attach::Handler system_handler(const core::Handle& app, const std::shared_ptr<const Context>& context);

// Answers one request and sends the answer: questions and sign-in steps wait on the main thread
// holding no thread; the rest is worked out on the blocking pool. `lease` is the request's room,
// taken when it was read (a request costs `request_cost` when none is given).
asio::awaitable<void> answer(core::Handle app, SystemRequest request, std::shared_ptr<const Context> context,
                             RequestLease lease = nullptr);

// The answer object for a sign-in step.
asio::awaitable<Answer> answer_sign_in(core::Handle app, std::uint64_t id, SignIn step,
                                       std::shared_ptr<const Context> context);

// The answer object for a request; blocking. Sign-in steps are answered by answer_sign_in, never on
// a blocking thread: here they read as unavailable.
Answer answer_request(const core::Handle& app, confirm::Clock::time_point arrival, const SystemRequest& request,
                      const Context& context);

// The change callback of a service: each call reports "shell.systemChanged" once.
ChangeCallback report_changes(const core::Handle& app, std::string service);

}  // namespace system_requests
