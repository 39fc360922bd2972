#include "rpc/protocol.hpp"

#include <gtest/gtest.h>

namespace {

using nlohmann::json;

struct LineCase {
  const char* name;
  std::optional<json> params;
  rpc::Flags flags;
  const char* expected;
};

TEST(RequestLine, KeysInByteOrderWithFlagsAroundThem) {
  const LineCase cases[] = {
      {"no params", std::nullopt, {}, R"({"id":1,"jsonrpc":"2.0","method":"m"})"},
      {"null params", json(nullptr), {}, R"({"id":1,"jsonrpc":"2.0","method":"m","params":null})"},
      {"empty object", json::object(), {}, R"({"id":1,"jsonrpc":"2.0","method":"m","params":{}})"},
      {"page call", json{{"b", 1}, {"a", 2}}, {.from_window = true, .timed = true},
       R"({"fromWindow":true,"id":1,"jsonrpc":"2.0","method":"m","params":{"a":2,"b":1},"timed":true})"},
      {"page subscription", std::nullopt, {.timed = true}, R"({"id":1,"jsonrpc":"2.0","method":"m","timed":true})"},
      {"non-ASCII stays UTF-8", json{{"name", "Åsa ☀"}}, {},
       "{\"id\":1,\"jsonrpc\":\"2.0\",\"method\":\"m\",\"params\":{\"name\":\"Åsa ☀\"}}"},
      {"nested keys sorted", json{{"z", json{{"y", 1}, {"x", 2}}}}, {},
       R"({"id":1,"jsonrpc":"2.0","method":"m","params":{"z":{"x":2,"y":1}}})"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(rpc::request_line("m", c.params, c.flags), std::string(c.expected) + "\n") << c.name;
  }
  EXPECT_EQ(rpc::request_line("shell.attach", json{{"role", "system"}}, {}),
            "{\"id\":1,\"jsonrpc\":\"2.0\",\"method\":\"shell.attach\",\"params\":{\"role\":\"system\"}}\n");
}

TEST(ParseAnswer, Successes) {
  auto null_result = rpc::parse_answer(R"({"result":null})");
  ASSERT_TRUE(null_result);
  EXPECT_TRUE(null_result->result.is_null());
  EXPECT_FALSE(null_result->took.has_value());

  auto took_null = rpc::parse_answer(R"({"id":1,"jsonrpc":"2.0","result":1,"took":null})");
  ASSERT_TRUE(took_null);
  EXPECT_EQ(took_null->result, json(1));
  ASSERT_TRUE(took_null->took.has_value());
  EXPECT_TRUE(took_null->took->is_null());

  auto took_value = rpc::parse_answer(R"({"result":{"a":[1]},"took":{"ms":4}})");
  ASSERT_TRUE(took_value);
  EXPECT_EQ(took_value->took, json({{"ms", 4}}));
}

struct FailureCase {
  const char* line;
  std::string message;
  std::optional<std::string> reason;
  bool spoken;
};

TEST(ParseAnswer, Failures) {
  const FailureCase cases[] = {
      {R"({"error":null,"result":5})", "engine error", std::nullopt, false},
      {R"({"error":{"message":"No such module.","data":{"reason":"missing","spoken":true}}})", "No such module.",
       "missing", true},
      {R"({"error":{"message":"x","data":{"reason":"r","spoken":"yes"}}})", "x", "r", false},
      {R"({"error":{"message":7,"data":{"reason":3,"spoken":true}}})", "engine error", std::nullopt, true},
      {R"({"error":"plain text"})", "engine error", std::nullopt, false},
      {R"([1,2])", "engine response has no result", std::nullopt, false},
      {R"({"id":1})", "engine response has no result", std::nullopt, false},
      {R"("text")", "engine response has no result", std::nullopt, false},
  };
  for (const auto& c : cases) {
    auto outcome = rpc::parse_answer(c.line);
    ASSERT_FALSE(outcome) << c.line;
    EXPECT_EQ(outcome.error().message, c.message) << c.line;
    EXPECT_EQ(outcome.error().reason, c.reason) << c.line;
    EXPECT_EQ(outcome.error().spoken, c.spoken) << c.line;
  }
}

TEST(ParseAnswer, UnreadableLinesNameTheReadersProblem) {
  for (const char* line : {"", "not json", "{\"result\":", "{} trailing"}) {
    auto outcome = rpc::parse_answer(line);
    ASSERT_FALSE(outcome) << line;
    EXPECT_TRUE(outcome.error().message.starts_with("bad engine response: ")) << outcome.error().message;
    EXPECT_GT(outcome.error().message.size(), std::string("bad engine response: ").size());
  }
  EXPECT_NE(rpc::parse_answer("").error().message.find("end of input"), std::string::npos);
}

TEST(ParseNotification, OnlyObjectsWithParamsAreEvents) {
  EXPECT_EQ(rpc::parse_notification(R"({"method":"m","params":{"a":1}})"), json({{"a", 1}}));
  auto null_params = rpc::parse_notification(R"({"params":null})");
  ASSERT_TRUE(null_params.has_value());
  EXPECT_TRUE(null_params->is_null());
  for (const char* line : {"", "garbage", "[1]", R"({"method":"m"})", "5"}) {
    EXPECT_FALSE(rpc::parse_notification(line).has_value()) << line;
  }
}

TEST(Utf8, ValidatesSequences) {
  EXPECT_TRUE(rpc::valid_utf8("plain ascii"));
  EXPECT_TRUE(rpc::valid_utf8("Åsa ☀ 𝄞"));
  const char* invalid[] = {"\xff", "\xc3", "\xc0\xaf", "\xed\xa0\x80", "\xf4\x90\x80\x80", "ok\xe2\x82"};
  for (const char* text : invalid) EXPECT_FALSE(rpc::valid_utf8(text)) << text;
}

TEST(Dump, NeverThrowsOnBadText) {
  json value = std::string("bad \xff byte");
  EXPECT_NO_THROW((void)rpc::dump(value));
}

}  // namespace
