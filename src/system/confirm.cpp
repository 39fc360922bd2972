/*
 * Turns a JSON request into a yes/no question, puts it to the person through the main thread, and
 * turns what was heard back into JSON. A request is parsed into a Confirmation, question_of leaves
 * the token out of what the dialog sees, and answer_of brings the token back for a yes or an
 * always. The two blocking calls share post_and_wait, which parks the calling worker on a future,
 * so they must not run on the main thread that has to answer them. The picture layout and base64
 * decoding are plain helpers without shared state.
 */
#include "system/confirm.hpp"

#include "base64/base64.hpp"
#include "system/fields.hpp"

#include <atomic>
#include <future>
#include <memory>

namespace system_requests::confirm {

std::expected<Confirmation, std::string> parse_confirmation(const json& request) {
  Confirmation c;
  // Fields are checked in this order and the first failure ends the parse, so a request with
  // several bad fields reports just the first.
  for (auto [key, field] : {std::pair{"asking", &c.asking}, {"detail", &c.detail}, {"yes", &c.yes}, {"no", &c.no}}) {
    auto text = fields::required_text(request, key);
    if (!text) return std::unexpected(text.error());
    *field = std::move(*text);
  }
  auto always = fields::nullable_text(request, "always");
  if (!always) return std::unexpected(always.error());
  // Any other kind leaves c.always empty, so the question goes out without that choice.
  if (always->kind == fields::NullableText::Kind::set) c.always = std::move(always->text);
  auto pictures = fields::text_list(request, "pictures");
  if (!pictures) return std::unexpected(pictures.error());
  c.pictures = std::move(*pictures);
  auto within = fields::milliseconds_field(request, "withinMs");
  if (!within) return std::unexpected(within.error());
  c.within = *within;
  auto token = fields::required_text(request, "token");
  if (!token) return std::unexpected(token.error());
  c.token = std::move(*token);
  return c;
}

Question question_of(const Confirmation& c) { return Question{c.asking, c.detail, c.yes, c.no, c.pictures, c.always}; }

std::optional<std::chrono::milliseconds> time_left_to_answer(std::chrono::milliseconds within, Clock::duration waited) {
  using std::chrono::duration_cast;
  using std::chrono::milliseconds;
  if (within <= duration_cast<milliseconds>(reserve)) return std::nullopt;
  const auto budget = within - duration_cast<milliseconds>(reserve);
  // Rounded up so the time left is never overstated: with 30000 ms allowed and 1.2 ms waited, 2 ms
  // are spent and 19998 ms remain. A negative wait counts as zero.
  const auto spent = waited < Clock::duration::zero() ? milliseconds(0) : std::chrono::ceil<milliseconds>(waited);
  if (spent >= budget) return std::nullopt;
  return budget - spent;
}

std::expected<json, std::string> answer_of(const Confirmation& c, const Heard& heard) {
  if (!heard) return std::unexpected(heard.error());
  switch (*heard) {
    case Said::yes:
      return json(c.token);
    case Said::always:
      return json{{"always", c.token}};
    case Said::no:
      break;
  }
  return json(false);
}

namespace {

// Waits for the one answer a main-thread question gives. A question whose closure or reply is
// dropped unanswered breaks the promise, which reads as "stopped before answering".
Heard post_and_wait(const core::Handle& app, const Question& question, std::optional<std::chrono::milliseconds> limit,
                    const AskPerson& ask) {
  // Shared by the posted closure and each copy of its reply; the promise breaks when the last of
  // them is gone.
  struct Slot {
    std::promise<Heard> promise;
    std::atomic<bool> answered{false};
  };
  auto slot = std::make_shared<Slot>();
  auto heard = slot->promise.get_future();
  const bool taken = app.try_on_main([slot, question, limit, ask]() mutable {
    ask(question, limit, [slot](Heard outcome) {
      if (!slot->answered.exchange(true)) slot->promise.set_value(std::move(outcome));
    });
  });
  // This thread must give up its own share before waiting, or a dropped question would never break
  // the promise and get() would block forever.
  slot.reset();
  if (!taken) return std::unexpected(not_shown_problem);
  try {
    return heard.get();
  } catch (const std::future_error&) {
    return std::unexpected(stopped_problem);
  }
}

}  // namespace

Heard confirm_on_main_thread(const core::Handle& app, const Confirmation& confirmation, Clock::time_point arrival,
                             const AskPerson& ask, const std::function<Clock::time_point()>& now) {
  auto left = time_left_to_answer(confirmation.within, now() - arrival);
  if (!left) return Said::no;  // nobody is asked, no picture is looked at
  auto heard = post_and_wait(app, question_of(confirmation), left, ask);
  // A click that comes after the budget ran out counts as no.
  if (!time_left_to_answer(confirmation.within, now() - arrival)) return Said::no;
  return heard;
}

Heard ask_and_wait(const core::Handle& app, const Question& question, const AskPerson& ask) {
  return post_and_wait(app, question, std::nullopt, ask);
}

// Up to five columns, with smaller tiles from five pictures on. Seven pictures give 5 columns and
// 2 rows of 64 with gaps of 8: width 5 * 72 - 8 = 352, height 136, the last tile at (72, 72).
// Below two pictures the grid stays empty.
Grid picture_grid(std::size_t count) {
  Grid grid;
  if (count < 2) return grid;
  constexpr int gap = 8;
  const int n = static_cast<int>(count);
  const int columns = std::min(n, 5);
  const int rows = (n + columns - 1) / columns;
  const int tile = n < 5 ? 88 : 64;
  grid.width = columns * (tile + gap) - gap;
  grid.height = rows * (tile + gap) - gap;
  for (int i = 0; i < n; ++i)
    grid.tiles.push_back(Tile{(tile + gap) * (i % columns), (tile + gap) * (i / columns), tile});
  return grid;
}

std::optional<std::vector<unsigned char>> decode_base64(const std::string& text) {
  auto bytes = base64::decode(text);
  if (!bytes) return std::nullopt;
  return std::vector<unsigned char>(bytes->begin(), bytes->end());
}

}  // namespace system_requests::confirm
