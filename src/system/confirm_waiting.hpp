#pragma once
// Waiting for the person's answer to a question without a thread of its own.

#include "system/confirm.hpp"

#include <asio.hpp>

namespace system_requests::confirm {

// Asks on the main thread through `app.on_main`, as confirm_on_main_thread does, without holding a
// thread while the person thinks: the main thread's reply resumes the caller on its own executor.
// A question that is never answered holds only its coroutine.
asio::awaitable<Heard> confirm_waiting(core::Handle app, Confirmation confirmation, Clock::time_point arrival,
                                       AskPerson ask, std::function<Clock::time_point()> now);

}  // namespace system_requests::confirm
