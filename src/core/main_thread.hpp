#pragma once
// The one way work crosses to the main thread (the GTK loop in the app, a plain thread in tests).

#include <atomic>
#include <cstddef>
#include <functional>
#include <memory>

namespace core {

// Runs a closure on the main thread.
using MainPoster = std::function<void(std::function<void()>)>;
// The same, telling whether the main thread took the closure: false once its loop has ended, and
// the closure is then dropped unrun.
using MainTryPoster = std::function<bool(std::function<void()>)>;

// One party's work posted to the main thread and not yet run (or dropped unrun): a reader that
// paces itself by this waits on its own work only, not behind what others posted.
class MainShare {
 public:
  std::size_t waiting() const { return waiting_->load(); }
  // `work`, counted until it has run or was dropped.
  std::function<void()> counted(std::function<void()> work);

 private:
  // Shared with the closures, which the main thread may hold longer than this lives.
  std::shared_ptr<std::atomic<std::size_t>> waiting_ = std::make_shared<std::atomic<std::size_t>>(0);
};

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
