#pragma once
// The one client through which the shell calls and subscribes to the engine: one connection per
// call or subscription, no multiplexing.

#include "rpc/connection.hpp"
#include "rpc/protocol.hpp"

#include <asio.hpp>

#include <chrono>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>

namespace rpc {

class Subscription {
 public:
  Subscription(Answered answer, Connection connection)
      : answer(std::move(answer)), connection_(std::move(connection)) {}

  Answered answer;

  // The next event, skipping lines that carry none; nothing once the stream has ended (the engine
  // closed it, a read failed, or a line was not UTF-8).
  asio::awaitable<std::optional<json>> next_event();
  // Hands every event to `on_event` in arrival order until the stream ends.
  asio::awaitable<void> run(std::function<void(json)> on_event);

 private:
  Connection connection_;
};

// A failed call whose request line the caller wrote.
struct LineFailure {
  std::string message;
  // The whole line went to the engine, but no answer came back in time (or the connection ended
  // first): the engine may have taken it all the same.
  bool unconfirmed = false;
};

class EngineClient {
 public:
  explicit EngineClient(std::filesystem::path socket_path, Clock::duration connect_wait = std::chrono::seconds(5),
                        Clock::duration call_timeout = std::chrono::seconds(30),
                        Clock::duration retry_every = std::chrono::milliseconds(50));

  const std::filesystem::path& socket_path() const { return socket_path_; }
  Clock::duration call_timeout() const { return call_timeout_; }

  asio::awaitable<std::expected<Connection, std::string>> connect() const;

  // The calls take their texts by view and copy them into the coroutine, so string literals are
  // fine to pass and nothing the caller owns needs to outlive the call.
  asio::awaitable<std::expected<Answered, EngineFailure>> exchange(std::string_view line, Clock::duration timeout,
                                                                   std::string_view method) const {
    return exchange_owned(std::string(line), timeout, std::string(method));
  }
  asio::awaitable<std::expected<json, std::string>> call(std::string_view method,
                                                         std::optional<json> params = std::nullopt) const {
    return call_owned(std::string(method), std::move(params), call_timeout_);
  }
  asio::awaitable<std::expected<json, std::string>> call_with_timeout(std::string_view method,
                                                                      std::optional<json> params,
                                                                      Clock::duration timeout) const {
    return call_owned(std::string(method), std::move(params), timeout);
  }
  // A call whose params the caller already wrote as compact JSON text with its keys in byte order;
  // the text goes into the request line as it stands.
  asio::awaitable<std::expected<json, std::string>> call_written(std::string method, std::string params) const;
  // A call whose whole request line (`request_line` and the like, with its line feed) the caller
  // wrote; the line is sent from the caller's buffer as it stands, never copied. Its failure says
  // whether the engine may have the line all the same.
  asio::awaitable<std::expected<json, LineFailure>> call_line(std::string line, std::string method) const;
  // The same, the caller keeping the line until the call ends (and its buffer afterwards).
  asio::awaitable<std::expected<json, LineFailure>> call_kept_line(std::string_view line, std::string method) const;
  asio::awaitable<std::expected<Answered, EngineFailure>> call_from_window(std::string_view method,
                                                                           const std::optional<json>& params,
                                                                           Clock::duration timeout) const {
    return exchange_owned(request_line(method, params, Flags{.from_window = true, .timed = true}), timeout,
                          std::string(method));
  }
  asio::awaitable<std::expected<Subscription, std::string>> subscribe(std::string_view method,
                                                                      std::optional<json> params = std::nullopt) const {
    return subscribe_owned(std::string(method), std::move(params), Flags{});
  }
  asio::awaitable<std::expected<Subscription, std::string>> subscribe_timed(
      std::string_view method, std::optional<json> params = std::nullopt) const {
    return subscribe_owned(std::string(method), std::move(params), Flags{.timed = true});
  }
  asio::awaitable<std::expected<Subscription, std::string>> subscribe_as(std::string_view method,
                                                                         std::optional<json> params,
                                                                         Flags flags) const {
    return subscribe_owned(std::string(method), std::move(params), flags);
  }

 private:
  asio::awaitable<std::expected<Answered, EngineFailure>> exchange_owned(std::string line, Clock::duration timeout,
                                                                         std::string method) const;
  asio::awaitable<std::expected<json, std::string>> call_owned(std::string method, std::optional<json> params,
                                                               Clock::duration timeout) const;
  asio::awaitable<std::expected<Subscription, std::string>> subscribe_owned(std::string method,
                                                                            std::optional<json> params,
                                                                            Flags flags) const;
  // An exchange as far as it goes without the reactor (`quick_call`), and the rest of it on the
  // reactor when it is not done.
  struct Started;
  // How far an exchange came before it failed.
  struct Progress {
    bool sent_whole = false;   // the whole request line was written
    bool answer_came = false;  // an answer line was read (it may have been unreadable)
    bool timed_out = false;
  };
  // `kept`: the caller keeps `line` until the exchange ends, so what the socket did not take at once
  // is sent from there; else it is copied.
  Started start_exchange(std::string_view line, Clock::duration timeout, const std::string& method,
                         bool kept = false) const;
  asio::awaitable<std::expected<Answered, EngineFailure>> go_on(Started started, std::string method,
                                                                Progress* progress = nullptr) const;
  // The rest of an exchange on the reactor: what is left of the request line, then the answer, by
  // `deadline`.
  asio::awaitable<std::expected<Answered, EngineFailure>> finish_exchange(Connection connection, std::string_view rest,
                                                                          Clock::time_point deadline,
                                                                          std::string method,
                                                                          Progress* progress = nullptr) const;
  const asio::local::stream_protocol::endpoint& endpoint() const;

  std::filesystem::path socket_path_;
  // Worked out once, not on every call.
  std::filesystem::path socket_folder_;
  std::optional<asio::local::stream_protocol::endpoint> endpoint_;
  Clock::duration connect_wait_;
  Clock::duration call_timeout_;
  Clock::duration retry_every_;
};

}  // namespace rpc
