#pragma once
// Seams that only the test build's program fills: the test-control socket, test pages under the
// app's origin, the update source of the end-to-end update test and the bounds on page events. The installed program
// links none of the code that fills them, so there every hook stays empty.

#include "core/handle.hpp"
#include "page/outbox.hpp"
#include "page/subscriptions.hpp"

#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace platform {

// Where updates come from, as a test may point it elsewhere.
struct UpdateSource {
  std::string endpoint;
  std::string public_key;
  std::filesystem::path ca_file;
  std::filesystem::path bundle;  // an installed bundle to check for, where the test has no real one
};

struct TestHooks {
  // Runs once the main window exists, before the set-up step.
  std::function<void(const core::Handle&)> window_made;
  // A test page's bytes for a path under the app's origin, or nothing.
  std::function<std::optional<std::string>(std::string_view path)> page;
  std::function<void(UpdateSource&)> update_source;
  // Bounds on events on their way to a page in place of the app's own (a benchmark lifts them to
  // measure what they cost).
  std::optional<page::EventsOnTheirWay> events_on_their_way;
  std::optional<page::BatchBounds> batch_bounds;
};

// Filled before the app starts, read-only afterwards.
TestHooks& test_hooks();

}  // namespace platform
