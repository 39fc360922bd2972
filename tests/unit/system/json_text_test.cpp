#include "system/json_text.hpp"
#include "rpc/protocol.hpp"

#include <gtest/gtest.h>

#include <bit>
#include <limits>
#include <random>

namespace {

using namespace system_requests;

std::string written_string(std::string_view text) {
  JsonWriter out;
  out.string(text);
  return std::move(out).done().text();
}

// Every text is written as the answer line's dump writes it: escapes, raw UTF-8, and bad bytes
// replaced the way nlohmann replaces them.
TEST(JsonText, TextsAsTheDumpWritesThem) {
  std::vector<std::string> texts{"", "plain", "a\"b\\c/d", "\b\f\n\r\t", std::string("nul\0x", 5), "\x01\x1f\x7f",
                                 "José Ångström", "日本語", "😀 and 𝄞",
                                 "\xef\xbb\xbf"
                                 "bom",
                                 // Not UTF-8: lone and stray bytes, overlong forms, surrogates, past
                                 // U+10FFFF, cut short.
                                 "\xff", "a\x80z", "\xc3", "ab\xc3", "\xc0\xaf", "\xe0\x80\xaf", "\xed\xa0\x80",
                                 "\xed\xbf\xbf", "\xf4\x90\x80\x80", "\xf8\x88\x80\x80\x80", "\xe2\x82", "\xf0\x9f\x98",
                                 "ok\xe2\x82\xacok\xe2\x82", "\xc3\x28", "\xe2\x28\xa1", "\xf0\x28\x8c\xbc"};
  for (int c = 0; c < 256; ++c) texts.emplace_back(1, static_cast<char>(c));
  // Short random byte strings, mostly from the bytes that matter here.
  std::mt19937 random(14);
  const std::string_view alphabet("a\"\\\n\x01\x7f\x80\xbf\xc2\xc3\xe0\xed\xef\xf0\xf4\xff\xa0\x9f", 18);
  for (int i = 0; i < 20000; ++i) {
    if (i % 3 == 0) {
      // A longer plain run with one odd byte somewhere, or none.
      std::string text(1 + random() % 40, 'p');
      if (random() % 4) text[random() % text.size()] = alphabet[random() % alphabet.size()];
      texts.push_back(std::move(text));
      continue;
    }
    std::string text(random() % (i % 2 ? 8 : 40), ' ');
    for (char& c : text) c = random() % 4 ? alphabet[random() % alphabet.size()] : static_cast<char>(random());
    texts.push_back(std::move(text));
  }
  for (const auto& text : texts) {
    const auto shown = json(text).dump(-1, ' ', true, json::error_handler_t::replace);
    EXPECT_EQ(written_string(text), rpc::dump(json(text))) << shown;
  }
}

TEST(JsonText, NestingAndNumbersAsTheDumpWritesThem) {
  JsonWriter out;
  out.begin_object();
  out.key("a");
  out.begin_array();
  out.number(std::numeric_limits<std::int64_t>::min());
  out.number(std::int64_t{0});
  out.number(std::int64_t{-7});
  out.number(std::numeric_limits<std::uint64_t>::max());
  out.begin_object();
  out.end_object();
  out.begin_array();
  out.end_array();
  out.null();
  out.boolean(true);
  out.boolean(false);
  out.value(json{{"x", {1.5, "y"}}});
  out.end_array();
  out.key("b\n");
  out.begin_object();
  out.key("c");
  out.string("d");
  out.end_object();
  out.end_object();
  const json expected{{"a",
                       {std::numeric_limits<std::int64_t>::min(), 0, -7, std::numeric_limits<std::uint64_t>::max(),
                        json::object(), json::array(), nullptr, true, false, json{{"x", {1.5, "y"}}}}},
                      {"b\n", {{"c", "d"}}}};
  EXPECT_EQ(std::move(out).done().text(), rpc::dump(expected));
}

// Floats as the dump writes them: its shortest digits, exponents, a fraction for whole numbers, and
// null for what JSON cannot hold; random bit patterns besides.
TEST(JsonText, FloatsAsTheDumpWritesThem) {
  std::vector<double> numbers{0.0,
                              -0.0,
                              1.0,
                              -1.5,
                              0.1,
                              0.3,
                              1e-7,
                              1e15,
                              1e16,
                              1e21,
                              1e22,
                              1794297600.0,
                              1794297600.25,
                              123456789012345680.0,
                              5e-324,
                              std::numeric_limits<double>::max(),
                              std::numeric_limits<double>::lowest(),
                              std::numeric_limits<double>::min(),
                              std::numeric_limits<double>::infinity(),
                              -std::numeric_limits<double>::infinity(),
                              std::numeric_limits<double>::quiet_NaN()};
  std::mt19937_64 random(3);
  for (int i = 0; i < 20000; ++i) numbers.push_back(std::bit_cast<double>(random()));
  for (int i = 0; i < 2000; ++i) numbers.push_back(static_cast<double>(random() % 4000000000) / (1 << (i % 8)));
  for (const double number : numbers) {
    JsonWriter out;
    out.begin_array();
    out.number(number);
    out.number(number);
    out.end_array();
    EXPECT_EQ(std::move(out).done().text(), rpc::dump(json{number, number})) << number;
  }
}

// A key built in and a text that needs no escape go out as key() and string() write them, after a
// member, in a list and first.
TEST(JsonText, BuiltInKeysAndVerbatimTextsAsTheCheckedOnes) {
  const std::string_view texts[] = {"",
                                    "plain",
                                    "José Ångström",
                                    "😀 𝄞",
                                    "a\x7f"
                                    "b",
                                    "with space/slash"};
  for (const auto text : texts) {
    static constexpr JsonWriter::Key first{"first"};
    static constexpr JsonWriter::Key second{"second_key"};
    JsonWriter fast, checked;
    for (auto* out : {&fast, &checked}) out->begin_object();
    fast.key(first);
    checked.key("first");
    fast.verbatim(text);
    checked.string(text);
    fast.key(second);
    checked.key("second_key");
    for (auto* out : {&fast, &checked}) out->begin_array();
    fast.verbatim(text);
    checked.string(text);
    fast.verbatim(text);
    checked.string(text);
    for (auto* out : {&fast, &checked}) {
      out->end_array();
      out->end_object();
    }
    const auto expected = std::move(checked).done().text();
    EXPECT_EQ(std::move(fast).done().text(), expected);
    EXPECT_EQ(expected, rpc::dump(json{{"first", text}, {"second_key", {text, text}}}));
  }
}

}  // namespace
