#pragma once
// Bringing the main window forward from a module below the app. The app manages a MainWindow at
// start with its own way of showing the window (and that way's side effects); without one, as in
// a test that opens no window, showing does nothing.

#include "core/handle.hpp"

#include <functional>

namespace core {

struct MainWindow {
  std::function<void(const Handle&)> show;
};

// Safe from any thread: the app's way posts the window work to the main thread.
void show_main_window(const Handle& app);

}  // namespace core
