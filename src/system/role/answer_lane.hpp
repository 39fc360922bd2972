#pragma once
// Answers of the "system" role on their way to the engine: each a "shell.answer" call on a fresh
// connection, a few at once, the rest waiting their turn in arrival order. Nothing waits unbounded:
// every request holds its bytes in the role's room (system/answer_room.hpp) until its answer has
// gone, and the role reads no more requests while the room is full. So an engine that takes its
// answers slowly gets every one of them, and one that takes none holds no more than the room.

#include "attach/attach.hpp"
#include "core/handle.hpp"
#include "system/answer_room.hpp"
#include "system/failure.hpp"

#include <asio.hpp>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>

namespace system_requests {

// How many answers may be on their way at once, a connection each. Most answers take well under a
// millisecond; the rest wait in the room.
inline constexpr std::size_t answers_sent_at_once = 16;

// A request's share of the room, shared by the steps that answer it; given back once its answer
// went (or failed to go).
using RequestLease = std::shared_ptr<AnswerRoom::Lease>;

// The role's room; `answer_room_bytes` unless set before its first use (tests, benchmarks), as is
// the longest answer line sent (the longest line the engine takes, as long as the shell's).
AnswerRoom& answer_room(const core::Handle& app);
void set_answer_room(const core::Handle& app, std::size_t bytes, std::size_t longest_line);

// A request just read, holding `bytes`.
RequestLease admit_request(const core::Handle& app, std::size_t bytes);
// What a request's params hold in memory, roughly: its texts and a little for every value.
std::size_t request_bytes(const json& params);

// For attach::serve_role: true while the role should read no more requests.
attach::Busy answers_waiting(const core::Handle& app);

// Requests read and not yet answered: being worked on, or their answers waiting or on their way
// (exit gives them a moment).
std::size_t answers_in_flight();

// The answer's line is written at once; the request then holds the line's bytes until the engine
// took it. An answer longer than the longest line the engine reads goes as the problem
// "The answer is too large to send ({} bytes)." instead. A failed call is written to standard
// error and not tried again.
asio::awaitable<void> send_answer(core::Handle app, std::uint64_t id, Answer answer, RequestLease lease);

inline const std::string too_large_problem = "The answer is too large to send ({} bytes).";

// How long the buffer of a large answer that went is kept for the next one.
inline constexpr std::chrono::seconds kept_buffer_idle{1};

}  // namespace system_requests
