#include "rpc/engine_client.hpp"

#include "runtime/runtime.hpp"
#include "socket/socket.hpp"

#include <algorithm>

namespace rpc {

namespace {

// Cancels what a connection waits on when its time is up. The runtime's executors are single
// threads, so the timer's handler never races the operations it cancels.
class Deadline {
 public:
  Deadline(Stream& stream, Clock::duration timeout)
      : at_(Clock::now() + timeout), timer_(stream.get_executor(), timeout), alive_(std::make_shared<bool>(true)) {
    timer_.async_wait([alive = alive_, fired = fired_, &stream](const asio::error_code& ec) {
      if (ec || !*alive) return;
      *fired = true;
      stream.cancel();
    });
  }
  ~Deadline() {
    *alive_ = false;
    timer_.cancel();
  }
  Deadline(const Deadline&) = delete;
  Deadline& operator=(const Deadline&) = delete;
  // The timer fired (and cancelled what waited). A read that keeps getting data never waits, so the
  // reads also check `at()` themselves.
  bool fired() const { return *fired_; }
  Clock::time_point at() const { return at_; }

 private:
  Clock::time_point at_;
  asio::steady_timer timer_;
  std::shared_ptr<bool> alive_;
  std::shared_ptr<bool> fired_ = std::make_shared<bool>(false);
};

EngineFailure plain(std::string message) { return EngineFailure{std::move(message), std::nullopt, false}; }

// Reads one answer line and applies the answer rules; shared by calls and subscriptions. A read that
// ran out of time sets `timed_out`; the caller words that failure.
asio::awaitable<std::expected<Answered, EngineFailure>> read_answer(Connection& connection, Clock::time_point deadline,
                                                                    bool& timed_out) {
  auto line = co_await connection.read_line(deadline);
  if (!line) {
    timed_out = line.error().kind == ReadFailure::Kind::timed_out;
    if (line.error().kind == ReadFailure::Kind::too_long)
      co_return std::unexpected(plain("bad engine response: " + line.error().text));
    co_return std::unexpected(plain("engine read failed: " + line.error().text));
  }
  co_return parse_answer(line->value_or(""));
}

}  // namespace

asio::awaitable<std::expected<void, std::string>> Connection::write(std::string data) {
  // A request line nearly always fits the socket's buffer: write it now, and wait only for a rest.
  asio::error_code ec;
  if (!stream_.non_blocking()) stream_.non_blocking(true, ec);
  std::size_t done = ec ? 0 : stream_.write_some(asio::buffer(data), ec);
  if (ec && ec != asio::error::would_block) co_return std::unexpected(ec.message());
  if (done < data.size()) {
    auto [failed, written] = co_await asio::async_write(stream_, asio::buffer(data.data() + done, data.size() - done),
                                                        runtime::use_tuple);
    if (failed) co_return std::unexpected(failed.message());
  }
  co_return std::expected<void, std::string>{};
}

std::optional<std::string> Connection::take_line() {
  const auto end = pending_.find('\n', std::max(start_, scanned_));
  if (end == std::string::npos) {
    scanned_ = pending_.size();
    if (!ended_ || start_ == pending_.size()) return std::nullopt;
  }
  const std::size_t stop = end == std::string::npos ? pending_.size() : end;
  std::string line = pending_.substr(start_, stop - start_);
  start_ = end == std::string::npos ? pending_.size() : end + 1;
  if (start_ == pending_.size()) {
    pending_.clear();
    start_ = scanned_ = 0;
  } else if (start_ >= chunk_size && start_ >= pending_.size() / 2) {
    // Drop what was taken once it is most of the buffer, so many lines in one read stay linear.
    pending_.erase(0, start_);
    scanned_ = 0;
    start_ = 0;
  }
  return line;
}

asio::awaitable<std::expected<std::optional<std::string>, ReadFailure>> Connection::read_line(
    Clock::time_point deadline) {
  using Kind = ReadFailure::Kind;
  for (;;) {
    if (auto line = take_line()) {
      if (!valid_utf8(*line)) co_return std::unexpected(ReadFailure{Kind::not_utf8, "stream did not contain valid UTF-8"});
      co_return line;
    }
    if (ended_) co_return std::optional<std::string>();
    if (pending_.size() - start_ > max_line_)
      co_return std::unexpected(ReadFailure{Kind::too_long, "a line longer than " + std::to_string(max_line_) + " bytes"});
    if (Clock::now() >= deadline) co_return std::unexpected(ReadFailure{Kind::timed_out, "the time is up"});
    auto [ec, n] = co_await stream_.async_read_some(asio::buffer(chunk_.get(), chunk_size), runtime::use_tuple);
    if (ec == asio::error::eof) {
      ended_ = true;
      continue;
    }
    if (ec) co_return std::unexpected(ReadFailure{Kind::io, ec.message()});
    pending_.append(chunk_.get(), n);
  }
}

void Connection::close() {
  asio::error_code ignored;
  stream_.close(ignored);
}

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
      connect_wait_(connect_wait),
      call_timeout_(call_timeout),
      retry_every_(retry_every) {}

asio::awaitable<std::expected<Connection, std::string>> EngineClient::connect() const {
  auto executor = co_await asio::this_coro::executor;
  const auto deadline = Clock::now() + connect_wait_;
  const asio::local::stream_protocol::endpoint endpoint(socket_path_.native());
  for (int attempt = 0;; ++attempt) {
    if (auto folder = engine_socket::check_socket_folder(socket_path_); !folder)
      co_return std::unexpected(folder.error());
    // A local connect is done at once or refused at once (a full backlog counts as refused and is
    // retried like any other failure), so it needs no wait of its own.
    Stream stream(executor);
    asio::error_code ec;
    stream.open(asio::local::stream_protocol(), ec);
    if (!ec) stream.non_blocking(true, ec);
    if (!ec) stream.connect(endpoint, ec);
    if (!ec) {
      if (auto peer = engine_socket::check_peer(stream.native_handle(), socket_path_); !peer)
        co_return std::unexpected(peer.error());
      co_return Connection(std::move(stream));
    }
    if (ec == asio::error::operation_aborted || Clock::now() >= deadline)
      co_return std::unexpected("engine unreachable: " + ec.message());
    // An engine that was just started listens within milliseconds: the first retries come sooner
    // (5, 10, 20, 40 ms), then every `retry_every_`.
    const Clock::duration soon = std::chrono::milliseconds(5) * (1 << std::min(attempt, 4));
    asio::steady_timer pause(executor, std::min(retry_every_, soon));
    auto [waited] = co_await pause.async_wait(runtime::use_tuple);
    if (waited) co_return std::unexpected("engine unreachable: " + waited.message());
  }
}

asio::awaitable<std::expected<Answered, EngineFailure>> EngineClient::exchange_owned(std::string line,
                                                                                      Clock::duration timeout,
                                                                                      std::string method) const {
  auto connected = co_await connect();
  if (!connected) co_return std::unexpected(plain(connected.error()));
  Connection& connection = *connected;

  // The time-out starts once connected and covers the write and the answer.
  std::expected<Answered, EngineFailure> outcome;
  bool expired;
  bool timed_out = false;
  {
    Deadline deadline(connection.stream(), timeout);
    if (auto written = co_await connection.write(line); !written)
      outcome = std::unexpected(plain("engine write failed: " + written.error()));
    else
      outcome = co_await read_answer(connection, deadline.at(), timed_out);
    expired = !outcome && (timed_out || deadline.fired());
  }
  connection.close();
  if (expired) co_return std::unexpected(plain("engine did not answer " + method));
  co_return outcome;
}

asio::awaitable<std::expected<json, std::string>> EngineClient::call_owned(std::string method,
                                                                           std::optional<json> params,
                                                                           Clock::duration timeout) const {
  auto outcome = co_await exchange_owned(request_line(method, params, Flags{}), timeout, method);
  if (!outcome) co_return std::unexpected(std::move(outcome.error().message));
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
