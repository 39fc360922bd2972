#include "core/main_pace.hpp"

namespace core {

asio::awaitable<bool> main_caught_up(Handle app, std::shared_ptr<runtime::Pacer> pacer) {
  if (!co_await pacer->enter(0)) co_return false;
  // Leaves when the mark has run, or when the main thread drops it unrun.
  struct Mark {
    std::shared_ptr<runtime::Pacer> pacer;
    ~Mark() { pacer->leave(0); }
  };
  app.on_main([mark = std::make_shared<Mark>(std::move(pacer))] {});
  co_return true;
}

}  // namespace core
