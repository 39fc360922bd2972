#include "core/main_thread.hpp"

namespace core {

MainThread::MainThread(MainPoster post)
    : post_([post = std::move(post)](std::function<void()> work) {
        post(std::move(work));
        return true;
      }) {}

MainThread::MainThread(MainTryPoster try_post) : post_(std::move(try_post)) {}

std::function<void()> MainShare::counted(std::function<void()> work) {
  struct Count {
    std::shared_ptr<std::atomic<std::size_t>> waiting;
    ~Count() { --*waiting; }
  };
  ++*waiting_;
  // The count ends with the closure, whether it ran or the main thread dropped it.
  return [count = std::make_shared<Count>(waiting_), work = std::move(work)] { work(); };
}

}  // namespace core
