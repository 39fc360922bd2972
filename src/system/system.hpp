#pragma once
// The "system" role: requests from the engine for the computer's own services (calendar, contacts,
// photos, messages, reminders, location, files), questions to the person and sign-in steps, each
// answered by one "shell.answer" call.
//
// The namespace is `system_requests`, not `system`: <cstdlib> declares `int system(const char*)` at
// global scope, and a namespace of the same name there does not compile.

#include "app/handle.hpp"
#include "attach/attach.hpp"
#include "system/confirm.hpp"
#include "system/request.hpp"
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
  // The sign-in windows' answer; without it sign-in steps are answered unavailable.
  std::function<std::expected<json, std::string>(const app::Handle&, const SignIn&)> sign_in;
};
Context default_context();

// Start-up step: keeps the app handle, starts the services' change watchers in table order,
// network reporting, then the "system" role. Returns at once.
void serve_system(const app::Handle& app);

// The role's event handler: reads each request and starts the task that answers it.
attach::Handler system_handler(const app::Handle& app, std::shared_ptr<const Context> context);

// Answers one request: works the answer out on the blocking pool and sends it.
asio::awaitable<void> answer(app::Handle app, SystemRequest request, std::shared_ptr<const Context> context);

// The answer object for a request; blocking.
Answer answer_request(const app::Handle& app, confirm::Clock::time_point arrival, const SystemRequest& request,
                    const Context& context);

// Requests whose answer task has started and not yet sent its answer (exit waits a moment for them).
std::size_t answers_in_flight();

// Sends an answer as "shell.answer" (written text goes into the line as it stands); a failure is
// written to standard error, not retried.
asio::awaitable<void> send_answer(app::Handle app, Answer answer);

// The change callback of a service: each call reports "shell.systemChanged" once.
ChangeCallback report_changes(const app::Handle& app, std::string service);

}  // namespace system_requests
