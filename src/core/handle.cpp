#include "core/handle.hpp"

namespace core {

Handle::Handle(runtime::Runtime& runtime, MainPoster post_main) : core_(std::make_shared<Core>()) {
  core_->runtime = &runtime;
  core_->post_main = [post = std::move(post_main)](std::function<void()> work) {
    post(std::move(work));
    return true;
  };
}

Handle::Handle(runtime::Runtime& runtime, MainTryPoster try_post_main) : core_(std::make_shared<Core>()) {
  core_->runtime = &runtime;
  core_->post_main = std::move(try_post_main);
}

}  // namespace core
