/*
 * Turns path, wake and attach events into reports and sends them to the engine one by one. Each
 * event runs a change step on the shared state through `Reporter::report`, which queues the
 * outcome under the same lock. A single coroutine, `tell_in_order`, empties the queue and sleeps
 * on the channel when there is nothing left.
 */
#include "network/network.hpp"

#include "rpc/engine_client.hpp"

#include <asio/experimental/concurrent_channel.hpp>

#include <cstdio>
#include <deque>
#include <mutex>

namespace network {

using nlohmann::json;

// The reports wait in a deque guarded by the state's own mutex; the channel only wakes the sender.
// (A bare error-code signature does not build with this asio.) It holds at most one wake-up, so a producer never blocks
// and a wake-up is never lost.
struct ReportQueue {
  explicit ReportQueue(const asio::any_io_executor& executor) : wake(executor, 1) {}

  std::mutex mutex;
  Network state;
  std::deque<json> reports;
  asio::experimental::concurrent_channel<void(asio::error_code, bool)> wake;
};

std::optional<json> Network::attached() const {
  if (!online) return std::nullopt;
  json report = json::object();
  report["online"] = *online;
  return report;
}

std::optional<json> Network::path(bool now_online) {
  // The first update counts as a change even when it says offline; after that true, true, false
  // gives a report only for the false.
  const bool changed = !online || *online != now_online;
  online = now_online;
  if (!changed) return std::nullopt;
  json report = json::object();
  report["online"] = now_online;
  return report;
}

std::optional<json> Network::woke() const {
  if (!online) return std::nullopt;
  json report = json::object();
  report["online"] = *online;
  report["woke"] = true;
  return report;
}

void Reporter::report(const std::function<std::optional<json>(Network&)>& change) const {
  std::lock_guard lock(queue_->mutex);
  if (auto report = change(queue_->state)) {
    queue_->reports.push_back(std::move(*report));
    // The result can be ignored: when the channel is full a wake-up is already waiting, and the
    // sender looks through the whole deque before it sleeps again.
    queue_->wake.try_send(asio::error_code{}, true);
  }
}

void Reporter::attached() const {
  report([](Network& state) { return state.attached(); });
}

void Reporter::path(bool online) const {
  report([online](Network& state) { return state.path(online); });
}

void Reporter::woke() const {
  report([](Network& state) { return state.woke(); });
}

asio::awaitable<void> tell_in_order(core::Handle app, std::shared_ptr<ReportQueue> queue) {
  for (;;) {
    std::optional<json> next;
    {
      // The lock ends with this block, so it is not held across the awaits below and watchers can
      // go on queueing during a slow call.
      std::lock_guard lock(queue->mutex);
      if (!queue->reports.empty()) {
        next = std::move(queue->reports.front());
        queue->reports.pop_front();
      }
    }
    // A wake-up may be left over from a report already taken, so waking only leads to another look
    // at the deque.
    if (!next) {
      auto [ec, woken] = co_await queue->wake.async_receive(runtime::use_tuple);
      if (ec) co_return;
      continue;
    }
    auto told = co_await app.state<rpc::EngineClient>().call("shell.network", std::move(*next));
    // A failed report is not queued again; the loop goes on to the next one.
    if (!told) std::fprintf(stderr, "failed to tell the engine about the network: %s\n", told.error().c_str());
  }
}

attach::OnAttach watch_network_with(const core::Handle& app, const Sources& sources) {
  auto queue = std::make_shared<ReportQueue>(app.executor());
  runtime::spawn(app.executor(), tell_in_order(app, queue));
  Reporter reporter(queue);
  if (sources.watch_paths) sources.watch_paths(reporter);
  if (sources.watch_wakes) sources.watch_wakes(reporter);
  return [reporter] { reporter.attached(); };
}

}  // namespace network
