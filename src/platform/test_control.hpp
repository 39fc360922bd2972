#pragma once
// A control socket for the GUI tests, served only when TOVRA_TEST_CONTROL names its path: the
// tests read the windows' state, run scripts in a web view, reload, press keys and open windows.

#include "app/handle.hpp"

#include <string>

namespace platform {

void serve_test_control(const app::Handle& app, const std::string& path);

}  // namespace platform
