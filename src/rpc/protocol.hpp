#pragma once
// The engine's line protocol: request lines, answer lines and event lines.

#include <nlohmann/json.hpp>

#include <expected>
#include <optional>
#include <string>
#include <string_view>

namespace rpc {

using nlohmann::json;

struct Answered {
  json result;
  std::optional<json> took;
};

struct EngineFailure {
  std::string message;
  std::optional<std::string> reason;
  bool spoken = false;
};

struct Flags {
  bool from_window = false;
  bool timed = false;
};

// One compact JSON object with its keys in byte order, and a line feed.
std::string request_line(std::string_view method, const std::optional<json>& params, Flags flags);
// The same line added to the end of `line`, for a caller that keeps a buffer.
void append_request_line(std::string& line, std::string_view method, const std::optional<json>& params, Flags flags);
// The same with params already written as compact JSON text with its keys in byte order, which
// goes in as it stands.
void append_written_request_line(std::string& line, std::string_view method,
                                 std::optional<std::string_view> params_text, Flags flags);

// How a failure to read an answer line begins; the reader's plain words follow.
inline constexpr std::string_view bad_response = "bad engine response: ";
// An answer line that ended with the stream and cannot be read, and a stream that ended without one.
inline constexpr std::string_view answer_cut_text =
    "bad engine response: the engine's answer ended before it was whole";
inline constexpr std::string_view no_answer_text =
    "bad engine response: the engine closed the connection without answering";

std::expected<Answered, EngineFailure> parse_answer(std::string_view line);
// The same for a line the caller gives up and has found to be UTF-8 (as the connection's reader
// checks every line): a long text result takes the line's buffer over in place of a copy, and its
// text is not checked again.
std::expected<Answered, EngineFailure> parse_answer_taking(std::string line);

// The common answer, an object with a "result" and no "error" whose keys are plain, read without
// building the whole line as a value; nothing for any other line. It takes exactly what
// parse_answer takes with the same outcome: what it declines goes to the whole reader. A line it
// takes is valid UTF-8.
std::optional<Answered> read_plain_answer(std::string_view line);

// The "params" of an event line; nothing for any other line.
std::optional<json> parse_notification(std::string_view line);

// Compact JSON with raw UTF-8; invalid UTF-8 in a text is replaced rather than thrown over.
std::string dump(const json& value);

// Reads JSON text within the shell's bounds on nesting and size; the reader's description of the
// problem otherwise (a number out of range and too deep a nesting included).
std::expected<json, std::string> read_json(std::string_view text);

}  // namespace rpc
