#pragma once
// "updates.windowShowing": whether the main window shows, told to the engine in the order the
// window changed, one call at a time. A state asked while a call is on its way waits for it and
// replaces any state waiting before it, so the engine always ends with the window's last state
// and a storm of shows makes a call or two, not one each.

#include "core/handle.hpp"

#include <functional>

namespace updates {

// The window was shown (true) or hidden; returns at once. A state the engine already took is not
// told again.
void report_showing(const core::Handle& app, bool shown);

// An engine that attached anew hears the window's last state again, even one it took before;
// `fallback` is asked only when the window has not been shown or hidden yet.
void report_showing_again(const core::Handle& app, const std::function<bool()>& fallback);

}  // namespace updates
