/*
 * Carries the answers of system requests to the engine, with a bounded number being sent at once
 * and the rest queued in order. admit_request gives a request its lease, and send_answer writes
 * the line, sets the lease to that line's size and either queues both or starts a sender. A sender
 * takes queued answers until none is left and then ends. The lane, one per app, holds the queue,
 * the count of senders and the room that the leases draw on.
 */
#include "system/answer_lane.hpp"

#include "rpc/engine_client.hpp"
#include "system/request.hpp"

#include <atomic>
#include <cstdio>
#include <deque>
#include <mutex>
#include <optional>
#include <string>
#include <utility>

namespace system_requests {

namespace {

std::atomic<std::size_t> in_flight{0};

// `mutex` guards `waiting` and `sending`; the room has a lock of its own.
struct AnswerLane {
  AnswerLane(std::size_t room_bytes, std::size_t longest_line) : room(room_bytes), longest_line(longest_line) {}
  AnswerRoom room;
  const std::size_t longest_line;
  std::mutex mutex;
  struct Waiting {
    std::string line;
    RequestLease lease;
  };
  std::deque<Waiting> waiting;
  std::size_t sending = 0;
};

// Held over both the look-up and the making, so two first callers cannot each make a lane.
std::mutex making;

// The sizes count only for the call that makes the lane. Later calls get the existing one,
// whatever they pass, so set_answer_room has to come before any other use.
AnswerLane& lane_of(const core::Handle& app, std::size_t room_bytes = answer_room_bytes,
                    std::size_t longest_line = rpc::max_line_bytes) {
  std::lock_guard lock(making);
  if (auto* lane = app.try_state<AnswerLane>()) return *lane;
  return app.manage(std::make_shared<AnswerLane>(room_bytes, longest_line));
}

// The whole request line of the answer, its params written once straight after the head; the
// answer is let go meanwhile.
std::string line_of(Answer answer) {
  std::string line;
  if (const auto* text = answer.written())
    rpc::append_written_request_line(line, "shell.answer", text->text(), rpc::Flags{});
  else
    rpc::append_request_line(line, "shell.answer", std::move(answer).value(), rpc::Flags{});
  return line;
}

// Sends waiting answers one after another until none is left.
asio::awaitable<void> keep_sending(core::Handle app, AnswerLane::Waiting first) {
  auto& lane = lane_of(app);
  const auto& engine = app.state<rpc::EngineClient>();
  std::optional<AnswerLane::Waiting> next(std::move(first));
  while (next) {
    auto sent = co_await engine.call_line(std::move(next->line), "shell.answer");
    // A failed send is logged and the answer dropped; the sender goes on with the next one.
    if (!sent) std::fprintf(stderr, "failed to answer a system request: %s\n", sent.error().c_str());
    next.reset();  // the request's room is given back here
    std::lock_guard lock(lane.mutex);
    // Finding the queue empty and giving up the sender's place happen under one lock, the same one
    // send_answer holds to choose between queueing and starting. Otherwise an answer could be
    // queued just as the last sender ended, and stay there.
    if (lane.waiting.empty()) {
      --lane.sending;
    } else {
      next = std::move(lane.waiting.front());
      lane.waiting.pop_front();
    }
  }
}

// An estimate of memory, not the length of the written JSON. {"a":"bc"} counts 16 for the object,
// 1 + 16 for the key and 16 + 2 for the text: 51.
std::size_t text_bytes(const json& value) {
  // Each value's own node, besides what a text, an object's keys or a list hold.
  constexpr std::size_t node = 16;
  switch (value.type()) {
    case json::value_t::string:
      return node + value.get_ref<const std::string&>().size();
    case json::value_t::object: {
      std::size_t sum = node;
      for (const auto& [key, member] : value.items()) sum += key.size() + node + text_bytes(member);
      return sum;
    }
    case json::value_t::array: {
      std::size_t sum = node;
      for (const auto& element : value) sum += text_bytes(element);
      return sum;
    }
    default:
      return node;
  }
}

}  // namespace

AnswerRoom& answer_room(const core::Handle& app) { return lane_of(app).room; }

void set_answer_room(const core::Handle& app, std::size_t bytes, std::size_t longest_line) {
  (void)lane_of(app, bytes, longest_line);
}

RequestLease admit_request(const core::Handle& app, std::size_t bytes) {
  ++in_flight;
  auto* lease = new AnswerRoom::Lease(answer_room(app).admit(bytes));
  return RequestLease(lease, [](AnswerRoom::Lease* ended) {
    // The lease gives its bytes back before the count falls, so a request no longer counted holds
    // no room.
    delete ended;
    --in_flight;
  });
}

std::size_t request_bytes(const json& params) { return text_bytes(params); }

attach::Busy answers_waiting(const core::Handle& app) {
  // The function keeps a reference to the room, so it must not be called after the app's lane is
  // gone.
  return [&room = answer_room(app)] { return room.full(); };
}

std::size_t answers_in_flight() { return in_flight.load(); }

asio::awaitable<void> send_answer(core::Handle app, std::uint64_t id, Answer answer, RequestLease lease) {
  if (!lease) lease = admit_request(app, request_cost);
  auto& lane = lane_of(app);
  std::string line = line_of(std::move(answer));
  // An answer too long for one line is replaced by a problem naming its size, so the engine still
  // gets a reply to this id.
  if (line.size() > lane.longest_line) {
    const auto size = line.size();
    line = line_of(answer_params(id, std::unexpected(Failure::problem(fill(too_large_problem, std::to_string(size))))));
  }
  lease->hold_answer(line.size());
  AnswerLane::Waiting ready{std::move(line), std::move(lease)};
  {
    std::lock_guard lock(lane.mutex);
    if (lane.sending >= answers_sent_at_once) {
      lane.waiting.push_back(std::move(ready));
      co_return;
    }
    // The place is taken under the lock, before the sender is started, so calls arriving meanwhile
    // already count it.
    ++lane.sending;
  }
  runtime::spawn(app.executor(), keep_sending(app, std::move(ready)));
}

}  // namespace system_requests
