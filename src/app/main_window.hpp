#pragma once
// Showing and hiding the main window, each with its fixed side effects. Safe from any thread:
// the window work is posted to the main loop.

#include "app/handle.hpp"

namespace app {

void show_main_window(const Handle& app);
void hide_main_window(const Handle& app);

// Whether the main window is visible; true when there is none.
bool main_window_shown(const Handle& app);

}  // namespace app
