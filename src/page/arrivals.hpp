#pragma once
// A web view's command messages, run on the main thread in the order they came. A message's
// arguments come as pieces of JSON text that only the main thread can read (they are the web
// view's values); a long text is read one piece per turn of the main loop, between drawing and
// input, and parsed on the blocking pool, so neither a large nor a junk message holds the window.

#include "core/handle.hpp"

#include <nlohmann/json.hpp>

#include <cstddef>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace page {

// Bytes (UTF-8) of one command's arguments: a larger one is refused.
inline constexpr std::size_t max_arguments_bytes = std::size_t{32} << 20;
// Arguments up to this size are read and parsed at once.
inline constexpr std::size_t read_at_once_bytes = std::size_t{64} << 10;
// Bytes of arguments one web view may have on their way at once (handed over, not yet read).
inline constexpr std::size_t max_arriving_bytes = std::size_t{64} << 20;
// The bridge script hands the arguments' text over in pieces of at most this many UTF-16 units.
inline constexpr std::size_t piece_units = 65536;

// "<command>: the arguments are larger than 32 MiB."
std::string too_large(std::string_view command);
// "<command>: the window sent more than 64 MiB of commands at once."
std::string too_much_at_once(std::string_view command);
// "<command>: the arguments could not be read: ", followed by the reason.
std::string unreadable_arguments(std::string_view command);
// The arguments of `command` from their JSON text: an object, or the refusal naming the command.
std::expected<nlohmann::json, std::string> read_arguments(std::string_view command, std::string_view text);

class Arrivals {
 public:
  // Appends the next piece of the arguments' text to `text`; false when none is left. Called
  // and destroyed on the main thread only.
  using NextPiece = std::function<bool(std::string& text)>;
  // Runs the command (main thread) with its arguments, or with the refusal text for the page.
  using Run = std::function<void(std::expected<nlohmann::json, std::string>)>;

  struct Message {
    std::string command;
    std::size_t at_least_bytes = 0;  // known before reading: the text has at least this many bytes
    NextPiece next;
    Run run;
  };

  explicit Arrivals(core::Handle app);
  // Main thread. Nothing when the message was taken (its `run` is called once, now or later), or
  // the refusal for the page when it is too large or the view has too much on its way.
  std::optional<std::string> arrive(Message message);

  struct State;

 private:
  std::shared_ptr<State> state_;
};

}  // namespace page
