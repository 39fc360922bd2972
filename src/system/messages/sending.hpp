#pragma once
// Sending a text, files or both: the request's checks, the staging folder, the helper program's
// arguments and script, and what its standard error says went out before a failure.

#include "system/failure.hpp"
#include "system/messages/rules.hpp"
#include "system/stores/sqlite.hpp"

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace system_requests::messages::sending {

// The limits and texts of sending, from the compiled-in "sending.json".
struct Sending {
  std::string nothing;
  std::string files_shape;
  std::uint64_t most_megabytes = 0;
  std::string too_big;
};
Sending texts();

// One argument may hold this many bytes less one (the kernel counts the closing NUL).
inline constexpr std::size_t argument_bytes = 131'072;
inline constexpr std::string_view text_too_long =
    "That text is too long for one message: Messages takes at most 131,071 bytes of text at once.";

struct OutgoingFile {
  std::string name;
  std::string bytes;
};

struct Send {
  rules::Chosen target;  // First: a conversation id, Second: an address
  std::optional<std::string> text;
  std::vector<OutgoingFile> files;
};
rules::Read<Send> parse_send(const json& args);
// The length of the bytes a strict, canonical Base64 text decodes to; none for any other text.
std::optional<std::size_t> decoded_size(std::string_view text);

// The name a file is written under: NFC, no leading full stops, trimmed, no "/" or NUL, at most
// 255 bytes cut on a character boundary; "Attachment" when nothing usable is left.
std::string staged_name(std::string_view name);

struct Part {
  enum class Kind { text, file } kind = Kind::text;
  std::string value;
};
// Target, "chat" or "participant", then each part's kind and value.
std::vector<std::string> send_arguments(const std::vector<Part>& parts, const std::optional<std::string>& chat,
                                        const std::string& participant);
// The problem text for the helper's trimmed standard error.
std::string send_failure(std::string_view errors, const std::vector<Part>& parts);

// The script the helper reads from its standard input.
extern const std::string script;

// Files older than a day go; the rest stays. Nothing here is reported.
void prune(const std::filesystem::path& staging, std::chrono::system_clock::time_point now);
// Writes each file into its own folder "{n}-{i}" and gives the full paths.
rules::Read<std::vector<std::filesystem::path>> stage(const std::filesystem::path& staging,
                                                      const std::vector<OutgoingFile>& files, std::uint64_t n);

// How a finished helper ended.
struct Ran {
  bool timed_out = false;
  bool exited_zero = false;
  std::string errors;  // what it wrote to standard error, at most `kept_error_bytes`
};
inline constexpr std::size_t kept_error_bytes = std::size_t{64} * 1024;
// Starts `program` with `args` (no PATH search), writes `input` to it and closes its standard
// input, then waits up to `deadline` while reading its standard error; past the deadline it is
// killed. A failure is the system's text.
rules::Read<Ran> run_helper(const std::filesystem::path& program, const std::vector<std::string>& args,
                            std::string_view input, std::chrono::milliseconds deadline);

struct Options {
  std::optional<std::filesystem::path> helper;  // absolute; none: sending is unavailable
  std::filesystem::path staging;
  std::chrono::milliseconds deadline = std::chrono::seconds(8);
};

// The "send_message" tool with the open database.
Outcome send(stores::Database& db, const json& args, const Options& options);

}  // namespace system_requests::messages::sending
