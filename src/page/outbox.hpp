#pragma once
// Channel messages on their way to the pages, handed over in batches. A call into a page costs
// the main thread and the page about as much for one short message as for a thousand, so a web
// view has only a few batches on its way at once and what comes meanwhile gathers into the next
// one: one main-loop hop and one call carry it all, in the order it came.

#include "core/handle.hpp"
#include "page/views.hpp"

#include <cstddef>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

namespace page {

struct BatchBounds {
  std::size_t in_flight = 4;                   // batches handed to one page and not yet taken
  std::size_t messages = 1024;                 // messages in one batch
  std::size_t bytes = std::size_t{256} << 10;  // text of one batch; a longer message goes alone
};
inline constexpr BatchBounds batch_bounds{};

class Outbox {
 public:
  // Main thread: hands one batch to the caller's page. `batch` is the JSON text of a list of
  // [channel, message] pairs; `taken` is called once, from any thread, when the page has run it
  // or it was dropped (the page went away).
  using Hand = std::function<void(const Caller& caller, std::string batch, std::function<void()> taken)>;

  Outbox(core::Handle app, Hand hand, BatchBounds bounds = batch_bounds);

  // Any thread. `channel` and `message` are JSON texts; the caller's messages reach its page in
  // the order they were put. `taken`, when given, is called once the page has run the message's
  // batch or it was dropped.
  void put(const Caller& caller, std::string_view channel, std::string_view message, std::function<void()> taken = {});

  struct State;

 private:
  std::shared_ptr<State> state_;
};

}  // namespace page
