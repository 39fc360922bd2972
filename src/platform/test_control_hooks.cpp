// The test build's hooks, each switched on by its own variable: TOVRA_TEST_CONTROL (the control
// socket's path), TOVRA_TEST_PAGES (a folder served under /__test/), TOVRA_TEST_UPDATE_ENDPOINT
// with TOVRA_TEST_UPDATE_KEY and TOVRA_TEST_UPDATE_CA (an update host of the test's own) and
// TOVRA_TEST_UNBOUNDED_EVENTS (no bound on events on their way to a page, for the flood benchmark).

#include "platform/test_control.hpp"
#include "platform/test_hooks.hpp"

#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <sstream>

namespace platform {

namespace {

std::optional<std::string> variable(const char* name) {
  const char* value = std::getenv(name);
  if (!value || !*value) return std::nullopt;
  return std::string(value);
}

// Plain names only, so a test page never reaches outside its folder.
std::optional<std::string> test_page(std::string_view path) {
  const auto folder = variable("TOVRA_TEST_PAGES");
  constexpr std::string_view prefix = "/__test/";
  if (!folder || !path.starts_with(prefix)) return std::nullopt;
  const std::string name(path.substr(prefix.size()));
  if (name.empty() ||
      name.find_first_not_of("abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789._-") !=
          std::string::npos ||
      name.starts_with('.'))
    return std::nullopt;
  std::ifstream in(*folder + "/" + name, std::ios::binary);
  if (!in) return std::nullopt;
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

}  // namespace

void install_test_hooks() {
  auto& hooks = test_hooks();
  hooks.window_made = [](const core::Handle& app) {
    if (auto control = variable("TOVRA_TEST_CONTROL")) serve_test_control(app, *control);
  };
  hooks.page = test_page;
  if (variable("TOVRA_TEST_UNBOUNDED_EVENTS")) {
    hooks.events_on_their_way = page::EventsOnTheirWay{.items = SIZE_MAX, .bytes = SIZE_MAX};
    hooks.batch_bounds = page::BatchBounds{.in_flight = SIZE_MAX};
  }
  hooks.update_source = [](UpdateSource& source) {
    auto endpoint = variable("TOVRA_TEST_UPDATE_ENDPOINT");
    if (!endpoint) return;
    source.endpoint = *endpoint;
    if (auto key = variable("TOVRA_TEST_UPDATE_KEY")) source.public_key = *key;
    if (auto ca = variable("TOVRA_TEST_UPDATE_CA")) source.ca_file = *ca;
    if (auto bundle = variable("TOVRA_TEST_UPDATE_BUNDLE")) source.bundle = *bundle;
  };
}

}  // namespace platform
