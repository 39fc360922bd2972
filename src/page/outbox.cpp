/*
 * Gathers channel messages into JSON list batches, one queue per web view label and load, and
 * limits how many batches are on their way to the page. A put appends under the lock and may ask
 * for a hop to the main thread; the hop passes batches to `hand`, and the callback given along
 * frees a place and may ask for the next hop. The lock is released before `hand`, the messages'
 * callbacks and on_main are called.
 */
#include "page/outbox.hpp"

#include <deque>
#include <map>
#include <mutex>
#include <utility>
#include <vector>

namespace page {

namespace {

struct Batch {
  std::string text;  // "[" and the pairs so far; the closing bracket goes on when it is handed over
  std::size_t messages = 0;
  std::vector<std::function<void()>> taken;
};

struct Queue {
  std::deque<Batch> waiting;  // gathered, not yet handed over; only the last one still grows
  std::size_t in_flight = 0;
  // Set when a hop is asked for and cleared as it starts, so many puts in a row share one hop.
  bool hop_asked = false;
};

using Key = std::pair<std::string, std::uint64_t>;

}  // namespace

// Shared, because pending hops and callbacks hold it and may outlive the Outbox.
struct Outbox::State : std::enable_shared_from_this<Outbox::State> {
  State(core::Handle app, Hand hand, BatchBounds bounds) : app(std::move(app)), hand(std::move(hand)), bounds(bounds) {}

  core::Handle app;
  Hand hand;
  BatchBounds bounds;
  std::mutex mutex;
  std::map<Key, Queue> queues;

  // Under the lock: whether the queue should ask the main thread for a hop now.
  bool wants_hop(Queue& queue) {
    if (queue.hop_asked || queue.waiting.empty() || queue.in_flight >= bounds.in_flight) return false;
    queue.hop_asked = true;
    return true;
  }

  void ask_hop(const Key& key) {
    app.on_main([self = shared_from_this(), key] { self->hop(key); });
  }

  // Main thread: hands over what waits, as far as the bound on batches in flight allows.
  void hop(const Key& key) {
    std::vector<Batch> handing;
    {
      std::lock_guard lock(mutex);
      auto it = queues.find(key);
      if (it == queues.end()) return;
      Queue& queue = it->second;
      queue.hop_asked = false;
      // With a bound of 2 and three batches waiting, two go now and the third stays until a
      // callback frees a place. The batch still growing may go too; the next put then opens a new
      // one.
      while (!queue.waiting.empty() && queue.in_flight < bounds.in_flight) {
        handing.push_back(std::move(queue.waiting.front()));
        queue.waiting.pop_front();
        ++queue.in_flight;
      }
    }
    const Caller caller{key.first, key.second};
    for (auto& batch : handing) {
      batch.text += ']';
      hand(caller, std::move(batch.text), [self = shared_from_this(), key, taken = std::move(batch.taken)]() mutable {
        for (auto& each : taken)
          if (each) each();
        self->taken(key);
      });
    }
  }

  void taken(const Key& key) {
    bool hop_now = false;
    {
      std::lock_guard lock(mutex);
      auto it = queues.find(key);
      if (it == queues.end()) return;
      Queue& queue = it->second;
      // The count is unsigned: going below zero would wrap it and block every later hop.
      if (queue.in_flight > 0) --queue.in_flight;
      hop_now = wants_hop(queue);
      // A queue is dropped only when idle, since a new one under the same key would start again
      // with nothing in flight.
      if (!hop_now && !queue.hop_asked && queue.in_flight == 0 && queue.waiting.empty()) queues.erase(it);
    }
    if (hop_now) ask_hop(key);
  }
};

Outbox::Outbox(core::Handle app, Hand hand, BatchBounds bounds)
    : state_(std::make_shared<State>(std::move(app), std::move(hand), bounds)) {}

// Both texts are pasted in unparsed, so each must already be valid JSON.
void Outbox::put(const Caller& caller, std::string_view channel, std::string_view message,
                 std::function<void()> taken) {
  Key key{caller.label, caller.load};
  bool hop_now = false;
  {
    std::lock_guard lock(state_->mutex);
    Queue& queue = state_->queues[key];
    // The 4 is the pair's two brackets, its inner comma and the comma before it: channel 7 with
    // {"a":1} counts 1 + 7 + 4 = 12.
    const std::size_t size = channel.size() + message.size() + 4;
    const auto& bounds = state_->bounds;
    // The size is not checked again for a new batch, so a message over the bound still goes, in a
    // batch of its own.
    if (queue.waiting.empty() || queue.waiting.back().messages >= bounds.messages ||
        queue.waiting.back().text.size() + size > bounds.bytes)
      queue.waiting.emplace_back().text.push_back('[');
    Batch& batch = queue.waiting.back();
    if (batch.messages > 0) batch.text += ',';
    batch.text += '[';
    batch.text += channel;
    batch.text += ',';
    batch.text += message;
    batch.text += ']';
    ++batch.messages;
    if (taken) batch.taken.push_back(std::move(taken));
    hop_now = state_->wants_hop(queue);
  }
  if (hop_now) state_->ask_hop(key);
}

}  // namespace page
