// The bounded JSON reader: never throws or overflows the stack, keeps its depth bound, and what it
// accepts writes back to a text it reads as the same value.

#include "fuzz_check.hpp"
#include "json_bounds/json_bounds.hpp"

#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  // A low bound, so that the fuzzer reaches it with short inputs.
  json_bounds::Limits limits{.depth = 16, .bytes = 1 << 16};

  auto value = json_bounds::read(text, limits);
  auto ordered = json_bounds::read_ordered(text, limits);
  FUZZ_CHECK(value.has_value() == ordered.has_value());
  if (!value) {
    FUZZ_CHECK(!value.error().empty());
    return 0;
  }
  FUZZ_CHECK(json_bounds::depth_of(*value) <= limits.depth);
  // What it takes is what the parser itself reads, members in the order read.
  FUZZ_CHECK(*value == nlohmann::json::parse(text));
  FUZZ_CHECK(ordered->dump() == nlohmann::ordered_json::parse(text).dump());
  FUZZ_CHECK(json_bounds::depth_of(*ordered) == json_bounds::depth_of(*value));

  auto written = value->dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
  auto again = json_bounds::read(written, limits);
  FUZZ_CHECK(again.has_value());
  // Numbers may change form (1e2 to 100.0) but not value; NaN cannot come from text.
  FUZZ_CHECK(*again == *value);

  // A key check sees every key and its refusal refuses the whole text.
  std::size_t keys = 0;
  auto counted =
      json_bounds::read(text, limits, [&](std::size_t depth, const std::string&) -> std::optional<std::string> {
        FUZZ_CHECK(depth >= 1 && depth <= limits.depth);
        ++keys;
        return std::nullopt;
      });
  FUZZ_CHECK(counted.has_value() && *counted == *value);
  if (keys > 0) {
    auto refused = json_bounds::read(
        text, limits, [](std::size_t, const std::string&) -> std::optional<std::string> { return "no keys"; });
    FUZZ_CHECK(!refused && refused.error() == "no keys");
  }
  return 0;
}
