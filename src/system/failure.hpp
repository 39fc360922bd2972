#pragma once
// What a service call gives back: an answer, or why there is none.

#include <nlohmann/json.hpp>

#include <cstddef>
#include <expected>
#include <string>
#include <string_view>
#include <utility>
#include <variant>

namespace system_requests {

using nlohmann::json;

class JsonWriter;

// Bytes written around a text, and where they start in their buffer.
struct Framed {
  std::string buffer;
  std::size_t front = 0;
  std::string_view bytes() const { return std::string_view(buffer).substr(front); }
};

// Compact JSON text made by our own writer (system/json_text.hpp), and only by it: it goes into the
// answer line as it stands, never read again.
class JsonText {
 public:
  std::string_view text() const& { return std::string_view(text_).substr(front_); }
  std::string text() && {
    text_.erase(0, std::exchange(front_, 0));
    return std::move(text_);
  }
  // The text with `before` and `after` around it: written into the room its writer kept before and
  // after it when there is enough (an answer's params and line around a large answer), else copied
  // once into a new buffer.
  Framed framed(std::string_view before, std::string_view after) &&;
  // JSON text around it that makes it whole JSON text again (an answer around a service's answer).
  JsonText enclosed(std::string_view before, std::string_view after) && {
    auto framed = std::move(*this).framed(before, after);
    return JsonText(std::move(framed.buffer), framed.front);
  }

 private:
  friend class JsonWriter;
  explicit JsonText(std::string text, std::size_t front = 0) : text_(std::move(text)), front_(front) {}
  std::string text_;       // the text is what follows front_
  std::size_t front_ = 0;  // room kept in front of it
};

// A service's answer: a value, or, for answers large enough that building a value would cost more
// than the work, the same answer already written as text.
class Answer {
 public:
  Answer() = default;
  Answer(json value) : held_(std::move(value)) {}
  Answer(JsonText text) : held_(std::move(text)) {}

  // The text, when the answer was written as text.
  const JsonText* written() const { return std::get_if<JsonText>(&held_); }
  JsonText* written() { return std::get_if<JsonText>(&held_); }
  // The answer as a value; written text is read back. For tests and tools that look inside an
  // answer: the answer line takes written text as it is.
  json value() const& {
    if (const auto* text = written()) return json::parse(text->text());
    return std::get<json>(held_);
  }
  json value() && {
    if (const auto* text = written()) return json::parse(text->text());
    return std::get<json>(std::move(held_));
  }
  // Whether the answer is `value` (written text read back first).
  friend bool operator==(const Answer& answer, const json& value) { return answer.value() == value; }

 private:
  std::variant<json, JsonText> held_;
};

struct Failure {
  enum class Kind { denied, unavailable, problem };
  Kind kind = Kind::problem;
  std::string text;  // only for a problem

  static Failure denied() { return {Kind::denied, {}}; }
  static Failure unavailable() { return {Kind::unavailable, {}}; }
  static Failure problem(std::string text) { return {Kind::problem, std::move(text)}; }
  bool operator==(const Failure&) const = default;
};

using Outcome = std::expected<Answer, Failure>;
using ValueOutcome = std::expected<json, Failure>;

// The outcome with its answer as a value (written text read back), for tests and tools that look
// inside answers.
inline ValueOutcome value_of(Outcome outcome) {
  if (!outcome) return std::unexpected(std::move(outcome.error()));
  return std::move(*outcome).value();
}

// Fills the one "{}" of a message template.
std::string fill(std::string_view pattern, std::string_view value);

}  // namespace system_requests
