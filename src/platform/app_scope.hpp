#pragma once
// Programs the app opens for the person (a photo viewer, a browser, an editor) are the person's, not
// the app's. As the desktop's own launcher does, each one started goes into a transient systemd scope
// of its own (`app-tovra-<app id>-<pid>.scope`, StartTransientUnit on the user manager over the
// session bus), out of the login unit's control group, so quitting the app, or the unit's stop, ends
// neither. A manager that refuses the scope, or whose start job for it fails, is said in one line on
// standard error; the program keeps running all the same. Without a user manager on the bus the
// program simply runs, and nothing is said.

#include <gio/gio.h>

#include <cstdint>
#include <string>
#include <string_view>

namespace platform {

// A launch context for GIO's launches: every program it starts is given its own scope. The caller
// owns the reference.
GAppLaunchContext* scoped_launch_context();

// The scope's unit name: the app id (a desktop file's id without ".desktop") escaped as systemd
// escapes a unit name's part ("-" and anything but letters, digits, ":", "_" and "." as \xNN).
std::string scope_name(std::string_view app_id, std::int64_t pid);

}  // namespace platform
