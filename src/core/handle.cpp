/*
 * Builds the core that a handle's copies share; it keeps a bare pointer to the runtime, which must
 * outlive them.
 */
#include "core/handle.hpp"

namespace core {

Handle::Handle(runtime::Runtime& runtime, MainPoster post_main)
    : core_(std::make_shared<Core>(&runtime, MainThread(std::move(post_main)))) {}

Handle::Handle(runtime::Runtime& runtime, MainTryPoster try_post_main)
    : core_(std::make_shared<Core>(&runtime, MainThread(std::move(try_post_main)))) {}

}  // namespace core
