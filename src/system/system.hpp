#pragma once
// The "system" role: requests from the engine for the computer's own services (calendar, contacts,
// photos, messages, reminders, location, files), questions to the person and sign-in steps, each
// answered by one "shell.answer" call.
//
// The namespace is `system_requests`, not `system`: <cstdlib> declares `int system(const char*)` at
// global scope, and a namespace of the same name there does not compile.

#include "core/handle.hpp"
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
  // The sign-in windows' answer, holding no thread while it waits; without it sign-in steps are
  // answered unavailable.
  std::function<asio::awaitable<std::expected<json, std::string>>(core::Handle, SignIn)> sign_in;
};
Context default_context();

// Start-up step: keeps the app handle, starts the services' change watchers in table order,
// network reporting, then the "system" role. Returns at once.
void serve_system(const core::Handle& app);

// The role's event handler: reads each request and starts the task that answers it.
attach::Handler system_handler(const core::Handle& app, std::shared_ptr<const Context> context);

// Answers one request and sends the answer: questions and sign-in steps wait on the main thread
// holding no thread; the rest is worked out on the blocking pool.
asio::awaitable<void> answer(core::Handle app, SystemRequest request, std::shared_ptr<const Context> context);

// The answer object for a sign-in step.
asio::awaitable<Answer> answer_sign_in(core::Handle app, std::uint64_t id, SignIn step,
                                       std::shared_ptr<const Context> context);

// The answer object for a request; blocking. Sign-in steps are answered by answer_sign_in, never on
// a blocking thread: here they read as unavailable.
Answer answer_request(const core::Handle& app, confirm::Clock::time_point arrival, const SystemRequest& request,
                    const Context& context);

// Requests whose answer task has started and not yet handed its answer to be sent.
std::size_t answers_in_flight();
// Those and the answers handed over and not sent yet: the exit waits a moment for all of them, so
// every request that was answered reaches the engine before the process ends.
std::size_t answers_not_sent();

// How many answers may be on their way to the engine at once (a connection each), and how many
// (and how many bytes of them) may wait for their turn. Most answers take well under a millisecond,
// so the queue only fills when the engine stops taking them; its bytes match the longest line.
struct AnswerBounds {
  std::size_t sending = 16;
  std::size_t waiting = 4096;
  std::size_t waiting_bytes = std::size_t{64} << 20;
};
inline constexpr AnswerBounds answer_bounds{};

// Requests being worked on (questions to the person included) past which the role's stream is not
// read until some are answered: each costs a task and its request's memory.
inline constexpr std::size_t max_requests_in_work = 4096;

// Sends an answer as "shell.answer" (written text goes into the line as it stands), in turn with
// the others on their way: it only queues it. A failure is written to standard error, not retried;
// an answer that finds the queue full is dropped, with one line on standard error until the engine
// takes answers again.
asio::awaitable<void> send_answer(core::Handle app, Answer answer);

// The change callback of a service: each call reports "shell.systemChanged" once.
ChangeCallback report_changes(const core::Handle& app, std::string service);

}  // namespace system_requests
