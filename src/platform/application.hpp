#pragma once
// The GTK application: one running copy per user session (a second launch activates the first),
// the quit signals, and the accelerators of the app's own actions.

#include "platform/shell.hpp"
#include "shell_texts/shell_texts.hpp"

#include <chrono>
#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace platform {

struct AppCallbacks {
  std::function<void()> first_ready;      // the loop is ready: create windows and set up
  std::function<void()> activated_again;  // a second launch or a reopen
  std::function<void()> exiting;          // the app is quitting: the exit steps
  std::function<void(const std::string& id)> menu_item;
  std::function<void(const std::vector<std::string>& urls)> opened;  // links of the app's scheme
};

// Creates and registers the application; the failure text when it cannot be built.
// Starts connecting to the session bus on GLib's worker thread, so that registering the
// application later finds the connection made (or under way) instead of making it then.
void connect_session_bus_early();

std::expected<void, std::string> build_application(Shell& shell, AppCallbacks callbacks);

// Runs the loop until the app quits (SIGTERM, SIGINT and SIGHUP included); the exit status.
// `links` are opened in the running copy (this one, or the first one when this is a second launch).
int run_application(Shell& shell, const std::vector<std::string>& links = {});

// The session bus's unique name of the copy registered under `identifier`, when one is.
std::optional<std::string> registered_copy(const std::string& identifier);

struct HandOverFailure {
  std::string text;
  bool gone = false;        // the copy ended before it took the hand-over: another may take its place
  bool unanswered = false;  // the copy is there and did not answer in time: stopped, hung, or no app
};
// How long a start waits for a running copy's answer. A copy that answers does so once its main loop
// has taken the call, well within this even on a busy computer; one stopped or hung would hold the
// start for as long as it is asked to (GApplication's own calls wait 25 s and more), showing nothing.
inline constexpr std::chrono::milliseconds copy_answer_wait{5000};
// Opens `links` in the registered copy `copy` (its unique name), or brings its window forward when
// there are none, as a second launch of a GApplication does, and waits for its answer at most
// `copy_answer_wait`.
std::expected<void, HandOverFailure> hand_over(const std::string& identifier, const std::string& copy,
                                               const std::vector<std::string>& links);

// The process behind a name on the session bus, as the bus tells it.
std::optional<long> process_of(const std::string& name);

// Tells the person, in a dialog titled `title`, that a copy already runs and does not answer; returns
// once they have closed it.
void show_copy_not_answering(const std::string& title, const shell_texts::NotAnswering& texts);

// Asks the running loop to quit through the exit steps. Main thread.
void quit_application(Shell& shell);

}  // namespace platform
