#include "system/role/answer_lane.hpp"

#include "rpc/engine_client.hpp"
#include "system/role/request.hpp"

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

struct AnswerLane {
  AnswerLane(std::size_t room_bytes, std::size_t longest_line) : room(room_bytes), longest_line(longest_line) {}
  AnswerRoom room;
  const std::size_t longest_line;
  std::mutex mutex;
  struct Waiting {
    std::uint64_t id = 0;
    Framed line;
    RequestLease lease;
  };
  std::deque<Waiting> waiting;
  std::size_t sending = 0;
};

std::mutex making;

AnswerLane& lane_of(const core::Handle& app, std::size_t room_bytes = answer_room_bytes,
                    std::size_t longest_line = rpc::max_line_bytes) {
  std::lock_guard lock(making);
  if (auto* lane = app.try_state<AnswerLane>()) return *lane;
  return app.manage(std::make_shared<AnswerLane>(room_bytes, longest_line));
}

// What the request line puts before and after its params.
struct LineFrame {
  std::string before, after;
};
const LineFrame& answer_frame() {
  static const LineFrame frame = [] {
    std::string line;
    rpc::append_written_request_line(line, "shell.answer", "", rpc::Flags{});
    // The params are the line's last member: what follows them is its end.
    constexpr std::string_view end = "}\n";
    return LineFrame{line.substr(0, line.size() - end.size()), std::string(end)};
  }();
  return frame;
}

// The whole request line of the answer: an answer written as text gets the line around it where it
// was written (with room kept there), else its params are written once straight after the head.
Framed line_of(Answer answer) {
  if (auto* text = answer.written()) {
    const auto& frame = answer_frame();
    return std::move(*text).framed(frame.before, frame.after);
  }
  Framed line;
  rpc::append_request_line(line.buffer, "shell.answer", std::move(answer).value(), rpc::Flags{});
  return line;
}

// Lets go of kept answer buffers no answer took for a second, until none is kept.
asio::awaitable<void> let_kept_buffers_go(core::Handle app) {
  auto& kept = lane_of(app).room.buffers();
  asio::steady_timer timer(co_await asio::this_coro::executor);
  do {
    timer.expires_after(kept_buffer_idle);
    co_await timer.async_wait(runtime::use_tuple);
  } while (kept.let_go(kept_buffer_idle));
}

// Sends waiting answers one after another until none is left.
asio::awaitable<void> keep_sending(core::Handle app, AnswerLane::Waiting first) {
  auto& lane = lane_of(app);
  const auto& engine = app.state<rpc::EngineClient>();
  std::optional<AnswerLane::Waiting> next(std::move(first));
  while (next) {
    // Sent from its own buffer, which is kept afterwards for the next large answer.
    auto sent = co_await engine.call_kept_line(next->line.bytes(), "shell.answer");
    if (lane.room.keep(std::move(next->line.buffer))) runtime::spawn(app.executor(), let_kept_buffers_go(app));
    // Said as it happened: an answer written whole that the engine did not confirm may have reached
    // it all the same (an engine that stopped reading for a while reads it later).
    if (!sent && sent.error().unconfirmed)
      std::fprintf(stderr,
                   "the engine did not confirm the answer to system request %llu, which was written to it whole and "
                   "may have arrived: %s\n",
                   static_cast<unsigned long long>(next->id), sent.error().message.c_str());
    else if (!sent)
      std::fprintf(stderr, "failed to answer a system request: %s\n", sent.error().message.c_str());
    next.reset();  // the request's room is given back here
    std::lock_guard lock(lane.mutex);
    if (lane.waiting.empty()) {
      --lane.sending;
    } else {
      next = std::move(lane.waiting.front());
      lane.waiting.pop_front();
    }
  }
}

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
    delete ended;
    --in_flight;
  });
}

std::size_t request_bytes(const json& params) { return text_bytes(params); }

attach::Busy answers_waiting(const core::Handle& app) {
  return [&room = answer_room(app)] { return room.full(); };
}

std::size_t answers_in_flight() { return in_flight.load(); }

asio::awaitable<void> send_answer(core::Handle app, std::uint64_t id, Answer answer, RequestLease lease) {
  if (!lease) lease = admit_request(app, request_cost);
  auto& lane = lane_of(app);
  Framed line = line_of(std::move(answer));
  if (line.bytes().size() > lane.longest_line) {
    const auto size = line.bytes().size();
    line = line_of(answer_params(id, std::unexpected(Failure::problem(fill(too_large_problem, std::to_string(size))))));
  }
  // What the answer holds is its buffer, the room kept around the line included.
  lease->hold_answer(line.buffer.capacity());
  AnswerLane::Waiting ready{id, std::move(line), std::move(lease)};
  {
    std::lock_guard lock(lane.mutex);
    if (lane.sending >= answers_sent_at_once) {
      lane.waiting.push_back(std::move(ready));
      co_return;
    }
    ++lane.sending;
  }
  runtime::spawn(app.executor(), keep_sending(app, std::move(ready)));
}

}  // namespace system_requests
