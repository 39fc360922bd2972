#include "rpc/engine_client.hpp"

#include "error_text/error_text.hpp"
#include "rpc/quick_call.hpp"
#include "runtime/runtime.hpp"
#include "unicode/text.hpp"

#include <sys/socket.h>
#include <sys/un.h>

#include <algorithm>
#include <cerrno>
#include <system_error>
#include <utility>

namespace rpc {

namespace {

// A connected descriptor as a stream of the reactor.
std::expected<Stream, std::string> adopt(quick::Descriptor fd, const asio::any_io_executor& executor) {
  Stream stream(executor);
  asio::error_code ec;
  stream.assign(asio::local::stream_protocol(), fd.get(), ec);
  if (ec) return std::unexpected(error_text::of(ec));
  fd.release();
  return stream;
}

// Cancels what a connection waits on when its time is up. The runtime's executors are single
// threads, so the timer's handler never races the operations it cancels.
class Deadline {
 public:
  Deadline(Stream& stream, Clock::duration timeout)
      : at_(Clock::now() + timeout), timer_(stream.get_executor(), timeout) {
    timer_.async_wait([state = state_, &stream](const asio::error_code& ec) {
      if (ec || !state->alive) return;
      state->fired = true;
      stream.cancel();
    });
  }
  ~Deadline() {
    state_->alive = false;
    // asio tells a failed cancel by throwing; a timer left running fires into `alive`, which is false.
    try {
      timer_.cancel();
    } catch (const std::exception&) {
    }
  }
  Deadline(const Deadline&) = delete;
  Deadline& operator=(const Deadline&) = delete;
  // The timer fired (and cancelled what waited). A read that keeps getting data never waits, so the
  // reads also check `at()` themselves.
  bool fired() const { return state_->fired; }
  Clock::time_point at() const { return at_; }

 private:
  // Shared with the timer's handler, which may run after the deadline is gone.
  struct State {
    bool alive = true;
    bool fired = false;
  };
  Clock::time_point at_;
  std::shared_ptr<State> state_ = std::make_shared<State>();
  asio::steady_timer timer_;
};

// "30 s", or "300 ms" for a time that is not whole seconds.
std::string duration_text(Clock::duration duration) {
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(duration).count();
  return ms % 1000 == 0 ? std::to_string(ms / 1000) + " s" : std::to_string(ms) + " ms";
}

EngineFailure plain(std::string message) { return EngineFailure{std::move(message), std::nullopt, false}; }

std::string cut_text(std::size_t came) {
  return std::string(answer_cut_text) + " (" + std::to_string(came) + " bytes came)";
}

// Reads one answer line and applies the answer rules; shared by calls and subscriptions. A read that
// ran out of time sets `timed_out`; the caller words that failure.
asio::awaitable<std::expected<Answered, EngineFailure>> read_answer(Connection& connection, Clock::time_point deadline,
                                                                    bool& timed_out, bool* line_came = nullptr) {
  auto line = co_await connection.read_line(deadline);
  if (line_came) *line_came = line && *line;
  if (!line) {
    timed_out = line.error().kind == ReadFailure::Kind::timed_out;
    if (line.error().kind == ReadFailure::Kind::too_long)
      co_return std::unexpected(plain("bad engine response: " + line.error().text));
    co_return std::unexpected(plain("engine read failed: " + line.error().text));
  }
  if (!*line) co_return std::unexpected(plain(std::string(no_answer_text)));
  const std::size_t came = (*line)->size();
  auto answered = parse_answer_taking(std::move(**line));
  // A line the stream's end cut off is no answer to read: said so, not the reader's words about it.
  if (!answered && connection.last_line_cut() && answered.error().message.starts_with(bad_response))
    co_return std::unexpected(plain(cut_text(came)));
  co_return answered;
}

// An answer line read in place, by the answer rules. The plain reader's lines are UTF-8 throughout;
// any other line is checked before the whole reader reads it, as a read through the connection does.
std::expected<Answered, EngineFailure> answer_of(std::string_view line) {
  if (auto answered = read_plain_answer(line)) return std::move(*answered);
  if (!unicode::valid_utf8(line)) return std::unexpected(plain(std::string("engine read failed: ") + not_utf8_text));
  return parse_answer(line);
}

// What a plain call keeps of an answer: only the result or the failure's message.
std::expected<json, std::string> plain_result(std::expected<Answered, EngineFailure> answered) {
  if (!answered) return std::unexpected(std::move(answered.error().message));
  return std::move(answered->result);
}

// The same for a plain call's answer line.
std::expected<json, std::string> result_of(std::string_view line) {
  if (auto answered = read_plain_answer(line)) return std::move(answered->result);
  return plain_result(answer_of(line));
}

}  // namespace

asio::awaitable<std::optional<json>> Subscription::next_event() {
  for (;;) {
    auto line = co_await connection_.read_line();
    if (!line || !*line) {
      connection_.close();
      co_return std::nullopt;
    }
    if (auto event = parse_notification(**line)) co_return event;
  }
}

asio::awaitable<void> Subscription::run(std::function<void(json)> on_event) {
  while (auto event = co_await next_event()) on_event(std::move(*event));
}

EngineClient::EngineClient(std::filesystem::path socket_path, Clock::duration connect_wait,
                           Clock::duration call_timeout, Clock::duration retry_every)
    : socket_path_(std::move(socket_path)),
      socket_folder_(socket_path_.parent_path()),
      connect_wait_(connect_wait),
      call_timeout_(call_timeout),
      retry_every_(retry_every) {
  // A path too long for a socket address fails each call, as it always did.
  if (socket_path_.native().size() < sizeof(sockaddr_un::sun_path)) endpoint_.emplace(socket_path_.native());
}

const asio::local::stream_protocol::endpoint& EngineClient::endpoint() const {
  if (!endpoint_) throw asio::system_error(asio::error::name_too_long);
  return *endpoint_;
}

asio::awaitable<std::expected<Connection, std::string>> EngineClient::connect() const {
  auto executor = co_await asio::this_coro::executor;
  const auto deadline = Clock::now() + connect_wait_;
  for (int attempts = 0;; ++attempts) {
    auto connected = quick::attempt(socket_folder_, socket_path_, endpoint());
    if (connected) {
      auto stream = adopt(std::move(*connected), executor);
      if (!stream) co_return std::unexpected("engine unreachable: " + stream.error());
      co_return Connection(std::move(*stream));
    }
    if (!connected.error().retry || Clock::now() >= deadline)
      co_return std::unexpected(std::move(connected.error().text));
    // An engine that was just started listens within milliseconds: the first retries come sooner
    // (5, 10, 20, 40 ms), then every `retry_every_`.
    const Clock::duration soon = std::chrono::milliseconds(5) * (1 << std::min(attempts, 4));
    asio::steady_timer pause(executor, std::min(retry_every_, soon));
    auto [waited] = co_await pause.async_wait(runtime::use_tuple);
    if (waited) co_return std::unexpected("engine unreachable: " + error_text::of(waited));
  }
}

// Either the call's outcome, or what the reactor needs to go on with it.
struct EngineClient::Started {
  Started() = default;
  Started(Started&& other) noexcept
      : outcome(std::move(other.outcome)),
        line(other.line),
        connect_again(other.connect_again),
        fd(std::exchange(other.fd, -1)),
        rest(std::move(other.rest)),
        kept_rest(other.kept_rest),
        read(std::move(other.read)),
        timeout(other.timeout),
        deadline(other.deadline) {}
  Started& operator=(Started&&) = delete;
  ~Started() {
    if (fd >= 0) quick::direct::close(fd);
  }

  std::optional<std::expected<Answered, EngineFailure>> outcome;
  // The answer line, in this thread's answer buffer: read it before anything else runs here.
  std::optional<std::string_view> line;
  bool connect_again = false;                 // the first attempt was refused in a way worth retrying
  bool sent_whole = false;                    // the whole request line went into the socket
  int fd = -1;                                // connected and checked
  std::string rest;                           // of the request line, still to write
  std::optional<std::string_view> kept_rest;  // the same in the caller's buffer, when it keeps it
  std::string_view rest_left() const { return kept_rest ? *kept_rest : std::string_view(rest); }
  std::string read;  // of the answer, read so far
  Clock::duration timeout{};
  Clock::time_point deadline;
};

// The line nearly always fits the socket's buffer and a quick answer comes at once: both are done
// here, without the reactor or a coroutine frame of their own.
EngineClient::Started EngineClient::start_exchange(std::string_view line, Clock::duration timeout,
                                                   const std::string& method, bool kept) const {
  Started started;
  // What is left of the line, for the reactor: sent from the caller's buffer when it keeps it.
  const auto keep_rest = [&] {
    if (kept)
      started.kept_rest = line;
    else
      started.rest.assign(line);
  };
  auto first = quick::attempt(socket_folder_, socket_path_, endpoint());
  if (!first) {
    if (first.error().retry) {
      started.connect_again = true;
      keep_rest();
      started.timeout = timeout;
    } else {
      started.outcome = std::unexpected(plain(std::move(first.error().text)));
    }
    return started;
  }
  started.fd = first->release();
  // The time-out starts once connected and covers the write and the answer.
  started.deadline = Clock::now() + timeout;
  const ssize_t sent = quick::direct::send(started.fd, line.data(), line.size(), MSG_DONTWAIT | MSG_NOSIGNAL);
  if (sent < 0 && errno != EAGAIN && errno != EWOULDBLOCK) {
    started.outcome = std::unexpected(plain("engine write failed: " + error_text::of_errno(errno)));
    return started;
  }
  line.remove_prefix(sent < 0 ? 0 : static_cast<std::size_t>(sent));
  if (!line.empty()) {
    keep_rest();
    return started;
  }
  started.sent_whole = true;
  if (timeout >= quick::wait_in_place && quick::answers_come_quickly()) {
    quick::Quick quick = quick::wait_for_answer(started.fd, started.deadline);
    if (quick.line)
      started.line = quick.line;
    else if (quick.failure)
      started.outcome = std::unexpected(plain(std::move(*quick.failure)));
    else if (quick.timed_out)
      started.outcome = std::unexpected(plain("engine did not answer " + method));
    else
      started.read = std::move(quick.read);
    if (!quick.line && !quick.failure) quick::answers_come_quickly() = false;
  }
  return started;
}

asio::awaitable<std::expected<Answered, EngineFailure>> EngineClient::go_on(Started started, std::string method,
                                                                            Progress* progress) const {
  if (started.connect_again) {
    auto connected = co_await connect();
    if (!connected) co_return std::unexpected(plain(connected.error()));
    co_return co_await finish_exchange(std::move(*connected), started.rest_left(), Clock::now() + started.timeout,
                                       std::move(method), progress);
  }
  auto stream = adopt(quick::Descriptor(std::exchange(started.fd, -1)), co_await asio::this_coro::executor);
  if (!stream) co_return std::unexpected(plain("engine read failed: " + stream.error()));
  const auto handed_over = Clock::now();
  auto outcome = co_await finish_exchange(Connection(std::move(*stream), std::move(started.read)), started.rest_left(),
                                          started.deadline, std::move(method), progress);
  if (Clock::now() - handed_over <= quick::wait_in_place) quick::answers_come_quickly() = true;
  co_return std::move(outcome);
}

asio::awaitable<std::expected<Answered, EngineFailure>> EngineClient::exchange_owned(std::string line,
                                                                                     Clock::duration timeout,
                                                                                     std::string method) const {
  Started started = start_exchange(line, timeout, method);
  if (started.line) co_return answer_of(*started.line);
  if (started.outcome) co_return std::move(*started.outcome);
  co_return co_await go_on(std::move(started), std::move(method));
}

asio::awaitable<std::expected<Answered, EngineFailure>> EngineClient::finish_exchange(
    Connection connection, std::string_view rest, Clock::time_point at, std::string method, Progress* progress) const {
  std::expected<Answered, EngineFailure> outcome;
  bool expired;
  bool timed_out = false;
  Progress made;
  {
    Deadline deadline(connection.stream(), at - Clock::now());
    if (!rest.empty()) {
      if (auto written = co_await connection.write(rest); !written)
        outcome = std::unexpected(plain("engine write failed: " + written.error()));
      else
        made.sent_whole = true;
    } else {
      made.sent_whole = true;
    }
    if (made.sent_whole) outcome = co_await read_answer(connection, at, timed_out, &made.answer_came);
    expired = !outcome && (timed_out || deadline.fired());
  }
  if (progress) {
    progress->sent_whole = progress->sent_whole || made.sent_whole;
    progress->answer_came = made.answer_came;
    progress->timed_out = expired;
  }
  connection.close();
  if (expired) co_return std::unexpected(plain("engine did not answer " + method));
  co_return outcome;
}

asio::awaitable<std::expected<json, std::string>> EngineClient::call_owned(std::string method,
                                                                           std::optional<json> params,
                                                                           Clock::duration timeout) const {
  // Not through exchange_owned: a quick call then needs no coroutine frame but this one.
  Started started = start_exchange(quick::RequestLine(method, params).text(), timeout, method);
  if (started.line) co_return result_of(*started.line);
  auto finished = std::move(started.outcome);
  if (!finished) finished = co_await go_on(std::move(started), method);
  co_return plain_result(std::move(*finished));
}

asio::awaitable<std::expected<json, std::string>> EngineClient::call_written(std::string method,
                                                                             std::string params) const {
  Started started = start_exchange(quick::RequestLine(method, std::string_view(params)).text(), call_timeout_, method);
  if (started.line) co_return result_of(*started.line);
  auto finished = std::move(started.outcome);
  if (!finished) finished = co_await go_on(std::move(started), method);
  co_return plain_result(std::move(*finished));
}

asio::awaitable<std::expected<json, LineFailure>> EngineClient::call_line(std::string line, std::string method) const {
  co_return co_await call_kept_line(line, std::move(method));
}

asio::awaitable<std::expected<json, LineFailure>> EngineClient::call_kept_line(std::string_view line,
                                                                               std::string method) const {
  Started started = start_exchange(line, call_timeout_, method, true);
  if (started.line) {
    auto result = result_of(*started.line);
    if (!result) co_return std::unexpected(LineFailure{std::move(result.error()), false});
    co_return std::move(*result);
  }
  Progress progress{.sent_whole = started.sent_whole};
  auto finished = std::move(started.outcome);
  if (!finished) finished = co_await go_on(std::move(started), method, &progress);
  auto& outcome = *finished;
  if (!outcome && progress.timed_out && !progress.sent_whole)
    co_return std::unexpected(LineFailure{
        "engine write failed: the engine did not take the whole line within " + duration_text(call_timeout_), false});
  if (!outcome)
    co_return std::unexpected(
        LineFailure{std::move(outcome.error().message), progress.sent_whole && !progress.answer_came});
  co_return std::move(outcome->result);
}

asio::awaitable<std::expected<Subscription, std::string>> EngineClient::subscribe_owned(std::string method,
                                                                                        std::optional<json> params,
                                                                                        Flags flags) const {
  auto connected = co_await connect();
  if (!connected) co_return std::unexpected(connected.error());
  Connection& connection = *connected;
  // No time-out on the write; the first answer must come within the call time-out.
  if (auto written = co_await connection.write(request_line(method, params, flags)); !written) {
    connection.close();
    co_return std::unexpected("engine write failed: " + written.error());
  }
  std::expected<Answered, EngineFailure> answered;
  bool expired;
  bool timed_out = false;
  {
    Deadline deadline(connection.stream(), call_timeout_);
    answered = co_await read_answer(connection, deadline.at(), timed_out);
    expired = !answered && (timed_out || deadline.fired());
  }
  if (expired) {
    connection.close();
    co_return std::unexpected("engine did not answer " + method);
  }
  if (!answered) {
    connection.close();
    co_return std::unexpected(std::move(answered.error().message));
  }
  co_return Subscription(std::move(*answered), std::move(connection));
}

}  // namespace rpc
