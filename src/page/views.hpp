#pragma once
// What the page commands need of the app's web views. The platform layer provides it; tests give
// a fake. Both calls are safe from any thread.

#include <nlohmann/json.hpp>

#include <cstdint>
#include <expected>
#include <functional>
#include <string>

namespace page {

// The web view that sent a command, and which of its page loads sent it.
struct Caller {
  std::string label;
  std::uint64_t load = 0;
};

class Views {
 public:
  virtual ~Views() = default;
  // Whether a web view with the caller's label still exists and still shows the calling load.
  virtual bool showing(const Caller& caller) const = 0;
  // Hands one channel message, as JSON text, to the page (in order with the caller's other
  // messages); a failure text when it cannot be handed over. When it is handed over, `taken` is
  // called once, from any thread, when the page has taken the message or it was dropped (the page
  // went away).
  virtual std::expected<void, std::string> deliver(const Caller& caller, const nlohmann::json& channel,
                                                   std::string message, std::function<void()> taken = {}) = 0;
};

}  // namespace page
