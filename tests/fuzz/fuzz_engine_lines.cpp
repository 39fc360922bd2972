// Engine lines: the answer and event rules on every line, and the client's line reader fed the
// same bytes in chunks of random sizes, which must give the lines a plain split gives.

#include "fuzz_check.hpp"
#include "rpc/engine_client.hpp"
#include "rpc/protocol.hpp"
#include "unicode/text.hpp"

#include <fuzzer/FuzzedDataProvider.h>

#include <asio.hpp>

#include <optional>
#include <string>
#include <vector>

namespace {

constexpr std::size_t max_line = 256;

struct Outcome {
  std::vector<std::string> lines;
  std::optional<rpc::ReadFailure::Kind> failure;
};

Outcome read_in_chunks(const std::string& bytes, const std::vector<std::size_t>& chunks) {
  asio::io_context io;
  rpc::Stream reader_end(io), writer_end(io);
  asio::local::connect_pair(reader_end, writer_end);
  Outcome outcome;

  asio::co_spawn(
      io,
      [&]() -> asio::awaitable<void> {
        std::size_t at = 0, next = 0;
        while (at < bytes.size()) {
          std::size_t size =
              std::min(chunks.empty() ? bytes.size() : chunks[next++ % chunks.size()], bytes.size() - at);
          co_await asio::async_write(writer_end, asio::buffer(bytes.data() + at, size), asio::use_awaitable);
          at += size;
          // Let the reader take this chunk before the next one arrives.
          co_await asio::post(io, asio::use_awaitable);
        }
        writer_end.shutdown(asio::socket_base::shutdown_send);
      },
      asio::detached);

  asio::co_spawn(
      io,
      [&]() -> asio::awaitable<void> {
        rpc::Connection connection(std::move(reader_end), max_line);
        for (;;) {
          auto line = co_await connection.read_line();
          if (!line) {
            outcome.failure = line.error().kind;
            co_return;
          }
          if (!*line) co_return;
          outcome.lines.push_back(**line);
        }
      },
      asio::detached);
  io.run();
  return outcome;
}

std::vector<std::string> split(const std::string& bytes) {
  std::vector<std::string> lines;
  std::size_t start = 0;
  for (std::size_t i = 0; i < bytes.size(); ++i)
    if (bytes[i] == '\n') {
      lines.push_back(bytes.substr(start, i - start));
      start = i + 1;
    }
  if (start < bytes.size()) lines.push_back(bytes.substr(start));
  return lines;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  FuzzedDataProvider input(data, size);
  std::vector<std::size_t> chunks;
  for (int i = input.ConsumeIntegralInRange<int>(0, 8); i > 0; --i)
    chunks.push_back(input.ConsumeIntegralInRange<std::size_t>(1, 64));
  std::string bytes = input.ConsumeRemainingBytesAsString();

  auto expected = split(bytes);
  for (const auto& line : expected) {
    auto answer = rpc::parse_answer(line);
    if (!answer) FUZZ_CHECK(!answer.error().message.empty());
    if (auto quick = rpc::read_plain_answer(line)) {
      // The quick envelope reader takes only what the whole reader reads the same way.
      auto whole = rpc::read_json(line);
      FUZZ_CHECK(whole && whole->is_object() && !whole->contains("error") && whole->contains("result"));
      FUZZ_CHECK(quick->result == (*whole)["result"] && quick->result.type() == (*whole)["result"].type());
      FUZZ_CHECK(quick->took ==
                 (whole->contains("took") ? std::optional<nlohmann::json>((*whole)["took"]) : std::nullopt));
      FUZZ_CHECK(answer && answer->result == quick->result);
      // A line it takes is UTF-8 throughout: the client reads such a line without checking it first.
      FUZZ_CHECK(unicode::valid_utf8(line));
    }
    if (unicode::valid_utf8(line)) {
      // A line the client's reader passed reads the same when its buffer is given up.
      auto taken = rpc::parse_answer_taking(line);
      FUZZ_CHECK(taken.has_value() == answer.has_value());
      if (taken)
        FUZZ_CHECK(taken->result == answer->result && taken->took == answer->took);
      else
        FUZZ_CHECK(taken.error().message == answer.error().message);
    }
    (void)rpc::parse_notification(line);
    if (auto value = rpc::read_json(line)) {
      // What the shell writes of a value it read reads back as the same value.
      auto again = rpc::read_json(rpc::dump(*value));
      FUZZ_CHECK(again && *again == *value);
    }
  }

  auto outcome = read_in_chunks(bytes, chunks);
  FUZZ_CHECK(outcome.lines.size() <= expected.size());
  for (std::size_t i = 0; i < outcome.lines.size(); ++i) {
    FUZZ_CHECK(outcome.lines[i] == expected[i]);
    FUZZ_CHECK(unicode::valid_utf8(outcome.lines[i]));
  }
  if (!outcome.failure) {
    FUZZ_CHECK(outcome.lines.size() == expected.size());
  } else if (*outcome.failure == rpc::ReadFailure::Kind::not_utf8) {
    FUZZ_CHECK(outcome.lines.size() < expected.size() && !unicode::valid_utf8(expected[outcome.lines.size()]));
  } else {
    // Only a line that outgrew the bound (before its end arrived) stops the reader otherwise.
    FUZZ_CHECK(*outcome.failure == rpc::ReadFailure::Kind::too_long);
    FUZZ_CHECK(outcome.lines.size() < expected.size() && expected[outcome.lines.size()].size() > max_line);
  }
  return 0;
}
