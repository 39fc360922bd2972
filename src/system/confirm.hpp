#pragma once
// Yes/no questions to the person ("confirm" requests): reading them, the time budget, the answer,
// and the hand-over to the main thread where the dialog runs.

#include "core/handle.hpp"

#include <nlohmann/json.hpp>

#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace system_requests::confirm {

using nlohmann::json;
using Clock = std::chrono::steady_clock;

struct Confirmation {
  std::string asking;
  std::string detail;
  std::string yes;
  std::string no;
  std::optional<std::string> always;
  std::vector<std::string> pictures;  // base64
  std::chrono::milliseconds within{0};
  std::string token;
};

// What the dialog needs; the token stays behind.
struct Question {
  std::string asking;
  std::string detail;
  std::string yes;
  std::string no;
  std::vector<std::string> pictures;
  std::optional<std::string> always;
};

enum class Said { no, yes, always };
using Heard = std::expected<Said, std::string>;

// The dialog side: called on the main thread, answers through `reply` exactly once, later or at
// once. Without a limit the question waits for the person as long as it takes.
using Reply = std::function<void(Heard)>;
using AskPerson = std::function<void(const Question&, std::optional<std::chrono::milliseconds> limit, Reply)>;

// Managed state: the dialog the app asks with, for the questions asked outside a request (the
// stores' access questions); put there by the role's start.
struct Dialog {
  AskPerson ask;
};

// The part of the budget kept for the answer's way back.
inline constexpr std::chrono::seconds reserve{10};

std::expected<Confirmation, std::string> parse_confirmation(const json& request);
Question question_of(const Confirmation& confirmation);
// Nothing when no time is left for the person.
std::optional<std::chrono::milliseconds> time_left_to_answer(std::chrono::milliseconds within, Clock::duration waited);
// false, the token, or {"always": token}; a problem stays a problem.
std::expected<json, std::string> answer_of(const Confirmation& confirmation, const Heard& heard);

// Asks on the main thread through `app.on_main` and blocks the calling worker until the person
// answered. `arrival` is when the request came in; `now` reads the clock.
Heard confirm_on_main_thread(const core::Handle& app, const Confirmation& confirmation, Clock::time_point arrival,
                             const AskPerson& ask, const std::function<Clock::time_point()>& now);

// Blocks until the person answered a question without a time limit (the stores' access asks).
Heard ask_and_wait(const core::Handle& app, const Question& question, const AskPerson& ask);

// Pictures on the dialog: one becomes the icon; two or more are laid out in a grid, first row on
// top. Positions are from the top-left corner.
struct Tile {
  int x = 0, y = 0, size = 0;
  bool operator==(const Tile&) const = default;
};
struct Grid {
  int width = 0, height = 0;
  std::vector<Tile> tiles;
};
Grid picture_grid(std::size_t count);

// Standard base64 with "=" padding, canonical, no white space.
std::optional<std::vector<unsigned char>> decode_base64(const std::string& text);

inline const std::string picture_problem = "The picture could not be shown.";
inline const std::string not_main_thread_problem = "This computer could not show the question.";
inline const std::string stopped_problem = "The computer stopped before answering.";
inline const std::string not_shown_problem = "The computer could not show the question.";

}  // namespace system_requests::confirm
