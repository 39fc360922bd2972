#pragma once
// Showing and hiding the main window, each with its fixed side effects. Safe from any thread:
// the window work is posted to the main loop, once for every ask made before it runs, so a storm
// of asks (a notification server repeating a click) is one show, with the last activation token
// the desktop gave among them.

#include "core/handle.hpp"

#include <chrono>
#include <string>

namespace app {

void show_main_window(const core::Handle& app, const std::string& activation = {});
void hide_main_window(const core::Handle& app);

// Whether the main window is visible; true when there is none or the main thread does not answer
// within `wait`.
bool main_window_shown(const core::Handle& app, std::chrono::milliseconds wait = std::chrono::seconds(2));

}  // namespace app
