/*
 * Passes the request to the managed MainWindow, skipping one whose function is empty.
 */
#include "core/main_window.hpp"

namespace core {

void show_main_window(const Handle& app, const std::string& activation) {
  if (auto* window = app.try_state<MainWindow>(); window && window->show) window->show(app, activation);
}

}  // namespace core
