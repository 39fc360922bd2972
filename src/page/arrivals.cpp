#include "page/arrivals.hpp"

#include "json_bounds/json_bounds.hpp"
#include "runtime/runtime.hpp"

#include <deque>
#include <vector>

namespace page {

using nlohmann::json;

std::string too_large(std::string_view command) {
  return std::string(command) + ": the arguments are larger than " + std::to_string(max_arguments_bytes >> 20) +
         " MiB.";
}

std::string too_much_at_once(std::string_view command) {
  return std::string(command) + ": the window sent more than " + std::to_string(max_arriving_bytes >> 20) +
         " MiB of commands at once.";
}

std::string unreadable_arguments(std::string_view command) {
  return std::string(command) + ": the arguments could not be read: ";
}

std::expected<json, std::string> read_arguments(std::string_view command, std::string_view text) {
  if (text.size() > max_arguments_bytes) return std::unexpected(too_large(command));
  auto read = json_bounds::read(text, {.bytes = max_arguments_bytes});
  if (!read) return std::unexpected(unreadable_arguments(command) + read.error());
  if (!read->is_object()) return json::object();
  return std::move(*read);
}

namespace {

struct Item {
  Arrivals::Message message;
  // A long text's pieces as they were read, each in its own small block: joined off the main
  // thread, so the main thread never copies or grows the whole text (fresh memory for 32 MiB costs
  // it about as much as parsing it).
  std::vector<std::string> pieces;
  std::size_t bytes = 0;
  std::optional<std::expected<json, std::string>> read;
  bool started = false;
};

std::string joined(std::vector<std::string> pieces, std::size_t bytes) {
  std::string text;
  text.reserve(bytes);
  for (auto& piece : pieces) {
    text += piece;
    piece = {};
  }
  return text;
}

}  // namespace

struct Arrivals::State : std::enable_shared_from_this<Arrivals::State> {
  explicit State(core::Handle app) : app(std::move(app)) {}
  core::Handle app;
  std::deque<std::shared_ptr<Item>> queue;
  std::size_t arriving = 0;

  // Runs what is read at the front, in order, then starts reading the next one.
  void drain() {
    while (!queue.empty() && queue.front()->read) {
      auto item = std::move(queue.front());
      queue.pop_front();
      arriving -= item->message.at_least_bytes;
      item->message.run(std::move(*item->read));
    }
    if (!queue.empty() && !queue.front()->started) start(queue.front());
  }

  void start(const std::shared_ptr<Item>& item) {
    item->started = true;
    app.on_main([self = shared_from_this(), item] { self->step(item); });
  }

  // One piece per turn of the main loop.
  void step(const std::shared_ptr<Item>& item) {
    std::string piece;
    if (item->message.next(piece)) {
      item->bytes += piece.size();
      if (item->bytes > max_arguments_bytes) {
        item->pieces.clear();
        return done(item, std::unexpected(too_large(item->message.command)));
      }
      item->pieces.push_back(std::move(piece));
      app.on_main([self = shared_from_this(), item] { self->step(item); });
      return;
    }
    item->message.next = nullptr;  // the web view's values go on the main thread
    if (item->bytes <= read_at_once_bytes)
      return done(item, read_arguments(item->message.command, joined(std::move(item->pieces), item->bytes)));
    // Held weakly off the main thread, so the queue (and the web view's values in it) always
    // goes on the main thread.
    app.blocking().submit([app = app, weak = weak_from_this(), item] {
      auto read = read_arguments(item->message.command, joined(std::move(item->pieces), item->bytes));
      item->pieces = {};
      app.on_main([weak, item, read = std::move(read)]() mutable {
        if (auto self = weak.lock()) self->done(item, std::move(read));
      });
    });
  }

  void done(const std::shared_ptr<Item>& item, std::expected<json, std::string> read) {
    item->message.next = nullptr;
    item->read = std::move(read);
    drain();
  }
};

Arrivals::Arrivals(core::Handle app) : state_(std::make_shared<State>(std::move(app))) {}

std::optional<std::string> Arrivals::arrive(Message message) {
  if (message.at_least_bytes > max_arguments_bytes) return too_large(message.command);
  auto& state = *state_;
  // A short message with nothing before it runs at once.
  if (state.queue.empty() && message.at_least_bytes <= read_at_once_bytes) {
    std::string text;
    while (message.next(text) && text.size() <= max_arguments_bytes) {
    }
    message.next = nullptr;
    message.run(read_arguments(message.command, text));
    return std::nullopt;
  }
  if (state.arriving + message.at_least_bytes > max_arriving_bytes) return too_much_at_once(message.command);
  state.arriving += message.at_least_bytes;
  state.queue.push_back(std::make_shared<Item>(Item{std::move(message), {}, 0, std::nullopt, false}));
  if (state.queue.size() == 1) state.start(state.queue.front());
  return std::nullopt;
}

}  // namespace page
