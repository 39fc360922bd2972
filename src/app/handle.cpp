/*
 * Builds a handle's shared core; the runtime is kept by address, so it must outlive it.
 */
#include "app/handle.hpp"

namespace app {

Handle::Handle(runtime::Runtime& runtime, MainPoster post_main) : core_(std::make_shared<Core>()) {
  core_->runtime = &runtime;
  core_->post_main = std::move(post_main);
}

}  // namespace app
