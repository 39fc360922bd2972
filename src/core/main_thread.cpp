#include "core/main_thread.hpp"

namespace core {

MainThread::MainThread(MainPoster post)
    : post_([post = std::move(post)](std::function<void()> work) {
        post(std::move(work));
        return true;
      }) {}

MainThread::MainThread(MainTryPoster try_post) : post_(std::move(try_post)) {}

}  // namespace core
