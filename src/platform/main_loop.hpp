#pragma once
// Work for the GTK main thread, posted from any thread and run in the order it was posted.

#include "core/main_thread.hpp"

#include <chrono>
#include <functional>

namespace platform {

// Posts to the default main context; never runs the work inline, even on the main thread. Refuses
// (false) once the queue is closed.
core::MainTryPoster main_poster();

// At the end of the main loop: later posts are refused, and work posted but not yet run is
// dropped unrun (so whoever waits for it hears that it will not run).
void close_main_queue();

// Runs the work once on the main thread when the default main context has nothing more urgent
// waiting (an idle source at the default idle priority); gives the source's id.
unsigned after_pending_events(std::function<void()> work);

// Runs the work once on the main thread after the delay; gives the source's id.
unsigned after_delay(std::chrono::milliseconds delay, std::function<void()> work);

}  // namespace platform
