#pragma once
// A control socket for the GUI tests, served only when TOVRA_TEST_CONTROL names its path: the
// tests read the windows' state, run scripts in a web view, reload, press keys, open windows and
// hold the main thread while they send it work.
// Part of the test build's program only (TOVRA_TEST_HOOKS); the installed program has none of it.

#include "core/handle.hpp"

#include <string>

namespace platform {

void serve_test_control(const core::Handle& app, const std::string& path);

// Fills the test hooks (platform/test_hooks.hpp); the test build's main calls it first.
void install_test_hooks();

}  // namespace platform
