#pragma once
// The app handle: what every module gets to reach the managed state objects, the runtime and the
// main thread. Copies share one core.

#include "core/main_thread.hpp"
#include "runtime/runtime.hpp"

#include <cstdio>
#include <cstdlib>
#include <functional>
#include <memory>
#include <shared_mutex>
#include <typeindex>
#include <unordered_map>

namespace core {

class Handle {
 public:
  Handle(runtime::Runtime& runtime, MainPoster post_main);
  Handle(runtime::Runtime& runtime, MainTryPoster try_post_main);

  // Registers a managed state object; the first one of a type stays, like the app's own.
  template <class T>
  T& manage(std::shared_ptr<T> object) const {
    std::unique_lock lock(core_->mutex);
    auto [it, inserted] = core_->states.emplace(std::type_index(typeid(T)), std::move(object));
    return *static_cast<T*>(it->second.get());
  }

  template <class T>
  T* try_state() const {
    std::shared_lock lock(core_->mutex);
    auto it = core_->states.find(std::type_index(typeid(T)));
    return it == core_->states.end() ? nullptr : static_cast<T*>(it->second.get());
  }

  // Asking for a state object before it is managed is a programming error.
  template <class T>
  T& state() const {
    if (auto* found = try_state<T>()) return *found;
    std::fprintf(stderr, "state asked for before it was managed: %s\n", typeid(T).name());
    std::abort();
  }

  asio::any_io_executor executor() const { return core_->runtime->executor(); }
  runtime::BlockingPool& blocking() const { return core_->runtime->blocking(); }
  void on_main(std::function<void()> work) const { (void)try_on_main(std::move(work)); }
  // False when the main thread no longer takes work (its loop has ended).
  bool try_on_main(std::function<void()> work) const {
    if (share_) work = share_->counted(std::move(work));
    return core_->main.try_on_main(std::move(work));
  }

  // The same app, but what is posted to the main thread through this handle (and its copies) is
  // counted in `share`, so a role can pace itself by its own main-thread work.
  Handle counting_main(std::shared_ptr<MainShare> share) const {
    Handle counting = *this;
    counting.share_ = std::move(share);
    return counting;
  }

 private:
  struct Core {
    Core(runtime::Runtime* runtime, MainThread main) : runtime(runtime), main(std::move(main)) {}
    runtime::Runtime* runtime;
    MainThread main;
    mutable std::shared_mutex mutex;
    std::unordered_map<std::type_index, std::shared_ptr<void>> states;
  };
  std::shared_ptr<Core> core_;
  std::shared_ptr<MainShare> share_;
};

}  // namespace core
