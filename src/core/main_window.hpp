#pragma once
// Bringing the main window forward from a module below the app. The app manages a MainWindow at
// start with its own way of showing the window (and that way's side effects); without one, as in
// a test that opens no window, showing does nothing.

#include "core/handle.hpp"

#include <functional>
#include <string>

namespace core {

struct MainWindow {
  // `activation` is the desktop's token for the person's act that asked for the window (a click
  // on a notification), which lets the window take the focus; empty when there is none.
  std::function<void(const Handle&, const std::string& activation)> show;
};

// Safe from any thread: the app's way posts the window work to the main thread.
void show_main_window(const Handle& app, const std::string& activation = {});

}  // namespace core
