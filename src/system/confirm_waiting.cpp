/*
 * Asks the person a question from a coroutine, which stays suspended while the dialog is open. The
 * question is posted to the main thread, and the reply, a refused post or a dropped question all
 * end in Waiting::finish, which resumes the coroutine once.
 */
#include "system/confirm_waiting.hpp"

#include <atomic>
#include <memory>

namespace system_requests::confirm {

namespace {

// Hands the person's answer to the waiting coroutine once: the first reply wins, and a question
// whose closure or reply is dropped unanswered reads as "stopped before answering".
template <class Handler>
struct Waiting {
  Waiting(Handler h, asio::any_io_executor ex) : resume(std::move(h)), executor(std::move(ex)) {}
  Handler resume;
  asio::any_io_executor executor;
  std::atomic<bool> done{false};
  void finish(Heard heard) {
    if (done.exchange(true)) return;
    // Posted, not called, so the coroutine goes on in its own executor and not inside the dialog's
    // reply on the main thread.
    asio::post(executor, [resume = std::move(resume), heard = std::move(heard)]() mutable {
      std::move(resume)(std::move(heard));
    });
  }
  // Runs when the last holder lets go; after an answer `done` is already set and this does
  // nothing.
  ~Waiting() { finish(std::unexpected(stopped_problem)); }
};

asio::awaitable<Heard> ask_on_main(core::Handle app, Question question, std::chrono::milliseconds limit,
                                   AskPerson ask) {
  auto executor = co_await asio::this_coro::executor;
  co_return co_await asio::async_initiate<decltype(asio::use_awaitable), void(Heard)>(
      [&app, &question, &ask, limit, executor](auto handler) {
        // Shared because the reply is a std::function, which must be copyable, while the handler
        // is only moved.
        auto waiting = std::make_shared<Waiting<decltype(handler)>>(std::move(handler), executor);
        const bool taken =
            app.try_on_main([waiting, question = std::move(question), limit, ask = std::move(ask)]() mutable {
              ask(question, limit, [waiting](Heard outcome) { waiting->finish(std::move(outcome)); });
            });
        if (!taken) waiting->finish(std::unexpected(not_shown_problem));
      },
      asio::use_awaitable);
}

}  // namespace

asio::awaitable<Heard> confirm_waiting(core::Handle app, Confirmation confirmation, Clock::time_point arrival,
                                       AskPerson ask, std::function<Clock::time_point()> now) {
  auto left = time_left_to_answer(confirmation.within, now() - arrival);
  if (!left) co_return Said::no;
  Heard heard = co_await ask_on_main(app, question_of(confirmation), *left, std::move(ask));
  // The clock is read again after the wait: a yes, or even a problem, that arrives past the budget
  // becomes a no.
  if (!time_left_to_answer(confirmation.within, now() - arrival)) co_return Said::no;
  co_return heard;
}

}  // namespace system_requests::confirm
