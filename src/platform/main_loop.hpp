#pragma once
// Work for the GTK main thread, posted from any thread and run in the order it was posted.

#include "app/handle.hpp"

namespace platform {

// Posts to the default main context; never runs the work inline, even on the main thread.
app::MainPoster main_poster();

}  // namespace platform
