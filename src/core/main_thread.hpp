#pragma once
// The one way work crosses to the main thread (the GTK loop in the app, a plain thread in tests).

#include <functional>

namespace core {

// Runs a closure on the main thread.
using MainPoster = std::function<void(std::function<void()>)>;
// The same, telling whether the main thread took the closure: false once its loop has ended, and
// the closure is then dropped unrun.
using MainTryPoster = std::function<bool(std::function<void()>)>;

class MainThread {
 public:
  explicit MainThread(MainPoster post);
  explicit MainThread(MainTryPoster try_post);

  void on_main(std::function<void()> work) const { (void)try_on_main(std::move(work)); }
  // False when the main thread no longer takes work (its loop has ended).
  bool try_on_main(std::function<void()> work) const { return post_(std::move(work)); }

 private:
  MainTryPoster post_;
};

}  // namespace core
