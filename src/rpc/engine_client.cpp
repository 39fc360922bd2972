#include "rpc/engine_client.hpp"

#include "runtime/runtime.hpp"
#include "socket/socket.hpp"

#include <asio/experimental/awaitable_operators.hpp>

namespace rpc {

using namespace asio::experimental::awaitable_operators;

namespace {

asio::awaitable<void> expire(Clock::duration timeout) {
  asio::steady_timer timer(co_await asio::this_coro::executor, timeout);
  co_await timer.async_wait(runtime::use_tuple);
}

// Reads one answer line and applies the answer rules; shared by calls and subscriptions.
asio::awaitable<std::expected<Answered, EngineFailure>> read_answer(Connection& connection) {
  auto line = co_await connection.read_line();
  if (!line) co_return std::unexpected(EngineFailure{"engine read failed: " + line.error(), std::nullopt, false});
  co_return parse_answer(line->value_or(""));
}

EngineFailure plain(std::string message) { return EngineFailure{std::move(message), std::nullopt, false}; }

}  // namespace

asio::awaitable<std::expected<void, std::string>> Connection::write(std::string data) {
  auto [ec, written] = co_await asio::async_write(stream_, asio::buffer(data), runtime::use_tuple);
  if (ec) co_return std::unexpected(ec.message());
  co_return std::expected<void, std::string>{};
}

asio::awaitable<std::expected<std::optional<std::string>, std::string>> Connection::read_line() {
  for (;;) {
    if (auto end = pending_.find('\n'); end != std::string::npos) {
      std::string line = pending_.substr(0, end);
      pending_.erase(0, end + 1);
      if (!valid_utf8(line)) co_return std::unexpected(std::string("stream did not contain valid UTF-8"));
      co_return std::optional<std::string>(std::move(line));
    }
    if (ended_) {
      if (pending_.empty()) co_return std::optional<std::string>();
      std::string line = std::move(pending_);
      pending_.clear();
      if (!valid_utf8(line)) co_return std::unexpected(std::string("stream did not contain valid UTF-8"));
      co_return std::optional<std::string>(std::move(line));
    }
    auto [ec, n] = co_await stream_.async_read_some(asio::buffer(chunk_), runtime::use_tuple);
    if (ec == asio::error::eof) {
      ended_ = true;
      continue;
    }
    if (ec) co_return std::unexpected(ec.message());
    pending_.append(chunk_.data(), n);
  }
}

void Connection::close() {
  asio::error_code ignored;
  stream_.shutdown(Stream::shutdown_both, ignored);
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
  for (;;) {
    if (auto folder = engine_socket::check_socket_folder(socket_path_); !folder)
      co_return std::unexpected(folder.error());
    Stream stream(executor);
    auto [ec] = co_await stream.async_connect(endpoint, runtime::use_tuple);
    if (!ec) {
      if (auto peer = engine_socket::check_peer(stream.native_handle(), socket_path_); !peer)
        co_return std::unexpected(peer.error());
      co_return Connection(std::move(stream));
    }
    if (ec == asio::error::operation_aborted || Clock::now() >= deadline)
      co_return std::unexpected("engine unreachable: " + ec.message());
    asio::steady_timer pause(executor, retry_every_);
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
  auto talk = [&]() -> asio::awaitable<std::expected<Answered, EngineFailure>> {
    if (auto written = co_await connection.write(line); !written)
      co_return std::unexpected(plain("engine write failed: " + written.error()));
    co_return co_await read_answer(connection);
  };
  auto outcome = co_await (talk() || expire(timeout));
  connection.close();
  if (outcome.index() == 1) co_return std::unexpected(plain("engine did not answer " + method));
  co_return std::get<0>(std::move(outcome));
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
  auto outcome = co_await (read_answer(connection) || expire(call_timeout_));
  if (outcome.index() == 1) {
    connection.close();
    co_return std::unexpected("engine did not answer " + method);
  }
  auto answered = std::get<0>(std::move(outcome));
  if (!answered) {
    connection.close();
    co_return std::unexpected(std::move(answered.error().message));
  }
  co_return Subscription(std::move(*answered), std::move(connection));
}

}  // namespace rpc
