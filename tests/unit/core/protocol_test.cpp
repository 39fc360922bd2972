/*
 * Holds the engine protocol to exact text on the way out and to one meaning on the way in.
 * Requests are compared byte for byte, both as a new string and appended to a kept buffer. An
 * answer line is read up to four ways: by the quick envelope reader, which may decline it, by
 * parse_answer, by parse_answer_taking, which may reuse the line's buffer, and by a plain
 * reference built here on the whole JSON reader. Wherever a quicker way gives a result, it must
 * equal the reference. The rest covers notifications, UTF-8 checking and dumping text that is not
 * UTF-8.
 */
#include "rpc/protocol.hpp"
#include "unicode/text.hpp"

#include <gtest/gtest.h>

namespace {

using nlohmann::json;

// Params left out and params of JSON null are different requests: the first writes no params key,
// the second writes "params":null. The expected text lacks the line feed, which the test adds.
struct LineCase {
  const char* name;
  std::optional<json> params;
  rpc::Flags flags;
  const char* expected;
};

// The flags are ordinary keys in the same byte order, so fromWindow lands before id and timed
// after params. A flag that is not set writes no key at all.
TEST(RequestLine, KeysInByteOrderWithFlagsAroundThem) {
  const LineCase cases[] = {
      {"no params", std::nullopt, {}, R"({"id":1,"jsonrpc":"2.0","method":"m"})"},
      {"null params", json(nullptr), {}, R"({"id":1,"jsonrpc":"2.0","method":"m","params":null})"},
      {"empty object", json::object(), {}, R"({"id":1,"jsonrpc":"2.0","method":"m","params":{}})"},
      {"page call",
       json{{"b", 1}, {"a", 2}},
       {.from_window = true, .timed = true},
       R"({"fromWindow":true,"id":1,"jsonrpc":"2.0","method":"m","params":{"a":2,"b":1},"timed":true})"},
      {"page subscription", std::nullopt, {.timed = true}, R"({"id":1,"jsonrpc":"2.0","method":"m","timed":true})"},
      {"non-ASCII stays UTF-8",
       json{{"name", "Åsa ☀"}},
       {},
       "{\"id\":1,\"jsonrpc\":\"2.0\",\"method\":\"m\",\"params\":{\"name\":\"Åsa ☀\"}}"},
      {"nested keys sorted",
       json{{"z", json{{"y", 1}, {"x", 2}}}},
       {},
       R"({"id":1,"jsonrpc":"2.0","method":"m","params":{"z":{"x":2,"y":1}}})"},
  };
  for (const auto& c : cases) {
    // The line feed belongs to the request, since it is what ends the line for its reader.
    EXPECT_EQ(rpc::request_line("m", c.params, c.flags), std::string(c.expected) + "\n") << c.name;
    // Into a kept buffer: after what it holds, which stays.
    std::string kept = "before";
    rpc::append_request_line(kept, "m", c.params, c.flags);
    EXPECT_EQ(kept, "before" + std::string(c.expected) + "\n") << c.name;
  }
  EXPECT_EQ(rpc::request_line("shell.attach", json{{"role", "system"}}, {}),
            "{\"id\":1,\"jsonrpc\":\"2.0\",\"method\":\"shell.attach\",\"params\":{\"role\":\"system\"}}\n");
}

TEST(RequestLine, TheMethodIsWrittenAsTheSerializerWritesIt) {
  // Names that need no escaping stand beside ones with a quote, a backslash, a tab, a DEL, letters
  // beyond ASCII and a byte that is not UTF-8. The empty name must still be written, as "".
  const std::string methods[] = {"version",       "a b~", "say \"hi\"", "back\\slash", "tab\there", "del\x7f", "Åsa",
                                 "bad \xff byte", ""};
  for (const auto& method : methods) {
    // The expected name comes from rpc::dump instead of a literal, so the way a request writes its
    // method cannot drift from the way every other string is written.
    EXPECT_EQ(rpc::request_line(method, std::nullopt, {}),
              R"({"id":1,"jsonrpc":"2.0","method":)" + rpc::dump(json(method)) + "}\n")
        << method;
  }
}

TEST(ParseAnswer, Successes) {
  auto null_result = rpc::parse_answer(R"({"result":null})");
  ASSERT_TRUE(null_result);
  EXPECT_TRUE(null_result->result.is_null());
  EXPECT_FALSE(null_result->took.has_value());

  auto took_null = rpc::parse_answer(R"({"id":1,"jsonrpc":"2.0","result":1,"took":null})");
  ASSERT_TRUE(took_null);
  EXPECT_EQ(took_null->result, json(1));
  // A took of null is present and holds JSON null, while a missing took, as in the first answer,
  // leaves the optional empty.
  ASSERT_TRUE(took_null->took.has_value());
  EXPECT_TRUE(took_null->took->is_null());

  auto took_value = rpc::parse_answer(R"({"result":{"a":[1]},"took":{"ms":4}})");
  ASSERT_TRUE(took_value);
  // A braced list of pairs that begin with a string becomes an object in nlohmann::json, so this
  // is {"ms":4}.
  EXPECT_EQ(took_value->took, json({{"ms", 4}}));
}

struct FailureCase {
  const char* line;
  std::string message;
  std::optional<std::string> reason;
  bool spoken;
};

TEST(ParseAnswer, Failures) {
  // Each field falls back on its own: with a message of 7 and a reason of 3 the message becomes
  // "engine error" and the reason is absent, yet spoken stays true. Only the JSON value true
  // counts as spoken, so "yes" does not. An error key makes a failure even when it is null and a
  // result stands beside it.
  const FailureCase cases[] = {
      {R"({"error":null,"result":5})", "engine error", std::nullopt, false},
      {R"({"error":{"message":"No such module.","data":{"reason":"missing","spoken":true}}})", "No such module.",
       "missing", true},
      {R"({"error":{"message":"x","data":{"reason":"r","spoken":"yes"}}})", "x", "r", false},
      {R"({"error":{"message":7,"data":{"reason":3,"spoken":true}}})", "engine error", std::nullopt, true},
      {R"({"error":"plain text"})", "engine error", std::nullopt, false},
      {R"({"error":{"message":"","data":{"reason":"r"}}})", "engine error", "r", false},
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
    // Something must follow the prefix, so the reader's own problem is not lost.
    EXPECT_GT(outcome.error().message.size(), std::string("bad engine response: ").size());
  }
  EXPECT_EQ(rpc::parse_answer("").error().message, "bad engine response: the JSON ends before it is whole");
  EXPECT_EQ(rpc::parse_answer("not json").error().message, "bad engine response: not valid JSON at offset 1");
}

// The answer as the whole reader gives it, by the answer rules: what the quick envelope reader must
// match on every line it takes.
std::optional<rpc::Answered> answer_of_whole_line(std::string_view line) {
  auto whole = rpc::read_json(line);
  // operator[] on an object that is not const adds a missing key as null, so the presence of
  // result has to be settled before it is looked up. An error key rules the line out whatever its
  // value.
  if (!whole || !whole->is_object() || whole->contains("error") || !whole->contains("result")) return std::nullopt;
  rpc::Answered answered{(*whole)["result"], std::nullopt};
  // Set only when the key is there, which keeps a took of null apart from none.
  if (whole->contains("took")) answered.took = (*whole)["took"];
  return answered;
}

// The object around the arrays is a level too: nested_arrays(511) is 512 deep and reads,
// nested_arrays(512) is 513 deep and is refused.
std::string nested_arrays(std::size_t levels) {
  return R"({"result":)" + std::string(levels, '[') + std::string(levels, ']') + "}";
}

// A line marked as not quick need not be bad. {"result":1.5} is declined by the quick reader and
// still read by parse_answer, while {"result":01} fails in both.
struct EnvelopeCase {
  const char* name;
  std::string line;
  bool quick;  // read without the whole reader
};

// Three readings of each line are set side by side. The quick reader must take or decline it as
// the table says, and parse_answer must succeed exactly when the reference does, with the same
// values. A line the quick reader wrongly took would show up as a difference from the reference.
TEST(ParseAnswer, TheQuickEnvelopeReadsExactlyAsTheWholeReader) {
  using namespace std::string_literals;
  // Numbers stop being quick at 19 digits, even though 1234567890123456789 would fit in 64 bits. A
  // repeated key is taken when it is neither result nor took, as with id twice, because its value
  // is not kept. Repeated result or took keys, or any key repeated inside the result, are left to
  // the whole reader.
  const EnvelopeCase cases[] = {
      {"usual answer", R"({"id":1,"jsonrpc":"2.0","result":null})", true},
      {"white space everywhere", " \t{ \"result\" : 42 ,\r\n \"took\" : {\"ms\":4} } \n", true},
      {"negative integer", R"({"result":-17})", true},
      {"minus zero", R"({"result":-0})", true},
      {"18 digits", R"({"result":123456789012345678})", true},
      {"UTF-8 text", R"({"result":"Åsa ☀ 𝄞"})", true},
      {"escapes", R"({"result":"a\"b\\c\u00e9\/"})", true},
      {"brackets inside texts", R"({"result":{"a":[1,{"b":"}]\"["}]},"id":1})", true},
      {"empty array and false took", R"({"result":[],"took":false})", true},
      {"other keys with values", R"({"jsonrpc":"2.0","extra":{"x":[1,2]},"s":"t","result":true})", true},
      {"another key twice", R"({"id":1,"id":2,"result":3})", true},
      {"the usual opening, then its key again", R"({"id":1,"jsonrpc":"2.0","id":2,"result":3})", true},
      {"the usual opening, then took and result", R"({"id":1,"jsonrpc":"2.0","took":{"ms":2},"result":"x"})", true},
      {"the usual opening, then an error", R"({"id":1,"jsonrpc":"2.0","error":{"message":"No."}})", false},
      {"the usual opening, then result twice", R"({"id":1,"jsonrpc":"2.0","result":1,"result":2})", false},
      {"the usual opening, then nothing", R"({"id":1,"jsonrpc":"2.0",})", false},
      {"the usual opening cut short", R"({"id":1,"jsonrpc":"2.0",)", false},
      {"a took twice", R"({"result":1,"took":1,"took":2})", false},
      {"many keys", R"({"a":1,"b":2,"c":3,"d":4,"e":5,"f":6,"g":7,"h":8,"i":9,"result":0})", true},
      {"deepest result the bound allows", nested_arrays(511), true},
      {"a fraction", R"({"result":1.5})", false},
      {"19 digits", R"({"result":1234567890123456789})", false},
      {"beyond 64 bits", R"({"result":-99999999999999999999})", false},
      {"a key twice", R"({"result":1,"result":2})", false},
      {"an escaped key", R"({"res\u0075lt":3})", false},
      {"an error beside a result", R"({"error":null,"result":5})", false},
      {"byte order mark", "\xEF\xBB\xBF{\"result\":1}", false},
      {"no result", R"({"id":1,"jsonrpc":"2.0"})", false},
      {"too deep", nested_arrays(512), false},
      {"leading zero", R"({"result":01})", false},
      {"control byte in a text", "{\"result\":\"a\x01\"}", false},
      {"bad UTF-8 in a text", "{\"result\":\"\xff\"}", false},
      {"bad UTF-8 in a nested text", "{\"result\":[\"\xc0\xaf\"]}", false},
      {"bad escape", R"({"result":"\x"})", false},
      {"unclosed array", R"({"result":[1,})", false},
      {"mismatched brackets", R"({"result":[1}})", false},
      {"trailing comma", R"({"result":1,})", false},
      {"text after the object", R"({"result":1} x)", false},
      {"two objects", R"({"result":1}{})", false},
      {"broken literal", R"({"result":nul})", false},
      {"unclosed text", R"({"result":"x)", false},
      {"NUL after the object", "{\"result\":1}\0"s, false},
      {"NUL in a nested text", "{\"result\":[\"a\0\"]}"s, false},
      {"single quotes", "{'result':1}", false},
      {"objects and arrays inside", R"({"result":{"a":{"b":[1,{"c":null}],"d":"e"},"f":[],"":{}}})", true},
      {"white space inside", "{\"result\":[ 1 ,\n{ \"a\" : [ ] } ] }", true},
      {"a key twice inside", R"({"result":{"a":1,"b":{"a":2},"a":3}})", false},
      {"a fraction inside", R"({"result":{"a":[1,2.5]}})", false},
      {"an escaped key inside", R"({"result":{"\u0061":1}})", false},
      {"no comma inside", R"({"result":[1 2]})", false},
      {"a trailing comma inside", R"({"result":{"a":1,}})", false},
      {"a key without a value inside", R"({"result":{"a"}})", false},
  };
  for (const auto& c : cases) {
    auto quick = rpc::read_plain_answer(c.line);
    EXPECT_EQ(quick.has_value(), c.quick) << c.name;
    // What it takes needs no UTF-8 check of its own.
    if (quick) {
      EXPECT_TRUE(unicode::valid_utf8(c.line)) << c.name;
    }
    auto whole = answer_of_whole_line(c.line);
    auto outcome = rpc::parse_answer(c.line);
    // Both must fail or both succeed; only then may the two be dereferenced below.
    ASSERT_EQ(outcome.has_value(), whole.has_value()) << c.name;
    if (!whole) continue;
    EXPECT_EQ(outcome->result, whole->result) << c.name;
    // nlohmann::json compares numbers by value across its number types, so a signed and an
    // unsigned 42 are equal. The type is compared as well to tell them apart.
    EXPECT_EQ(outcome->result.type(), whole->result.type()) << c.name;
    EXPECT_EQ(outcome->took, whole->took) << c.name;
  }
  // What it declines still fails with the whole reader's own words.
  auto deep = rpc::parse_answer(nested_arrays(512));
  // 513 levels in all, one past the bound.
  ASSERT_FALSE(deep);
  EXPECT_EQ(deep.error().message, "bad engine response: nesting deeper than 512 levels");
}

TEST(ParseAnswer, ATextReadsTheSameWhereverAByteThatMattersSits) {
  using namespace std::string_literals;
  // Escapes good and bad, and bytes that end a text, may not stand in one, or sit beside those;
  // the text is read in blocks of eight, so each is tried at every place in and around a block, in
  // a short text and in one long enough for its line's buffer to become the value.
  const std::string inserts[] = {"\\\"",
                                 "\\\\",
                                 "\\/",
                                 "\\b\\f\\n\\r\\t",
                                 "\\u00e9",
                                 "\\u00E9",
                                 "\\u0000",
                                 "\\ud834\\udd1e",
                                 "\\ud834",
                                 "\\udd1e",
                                 "\\ud834\\u0041",
                                 "\\u12g4",
                                 "\\u12",
                                 "\\x",
                                 "\\",
                                 "\n",
                                 "\x1f",
                                 "\x7f",
                                 " ",
                                 "!",
                                 "#",
                                 "[",
                                 "]",
                                 "\"",
                                 "Å",
                                 "☀",
                                 "𝄞",
                                 "\xff",
                                 "\xc3",
                                 "\0"s};
  // Twenty bytes make two whole blocks and a rest of four.
  for (const std::size_t length : {std::size_t{20}, std::size_t{70000}}) {
    const std::string text(length, 'a');
    for (const auto& insert : inserts) {
      // 7, 8, 9, 15 and 16 lie around the block edges counted from the start, and the last four
      // places do the same from the end: 11, 12, 19 and 20 in the short text. At the full length
      // substr gives an empty tail and the insert touches the closing quote.
      for (const std::size_t at : {std::size_t{0}, std::size_t{1}, std::size_t{7}, std::size_t{8}, std::size_t{9},
                                   std::size_t{15}, std::size_t{16}, length - 9, length - 8, length - 1, length}) {
        // The insert goes in as raw JSON, so a backslash with a quote stays inside the text while
        // a bare quote ends it early and spoils the line. The took behind the text shows whether
        // reading went on from the right byte.
        const std::string line =
            R"({"id":1,"jsonrpc":"2.0","result":")" + text.substr(0, at) + insert + text.substr(at) + R"(","took":2})";
        const std::string name = "at " + std::to_string(at) + " of " + std::to_string(length) + ": " + insert;
        auto whole = answer_of_whole_line(line);
        auto quick = rpc::read_plain_answer(line);
        // Declining is allowed here, so only a result that was given is checked, and giving one
        // for a line the reference refuses is a failure.
        if (quick) {
          ASSERT_TRUE(whole) << name;
          EXPECT_EQ(quick->result, whole->result) << name;
          EXPECT_EQ(quick->took, whole->took) << name;
        }
        auto outcome = rpc::parse_answer(line);
        ASSERT_EQ(outcome.has_value(), whole.has_value()) << name;
        if (!whole) continue;
        EXPECT_EQ(outcome->result, whole->result) << name;
        // A line its reader found to be UTF-8 reads the same when its buffer is given up.
        auto taken = rpc::parse_answer_taking(line);
        ASSERT_TRUE(taken) << name;
        EXPECT_EQ(taken->result, whole->result) << name;
        EXPECT_EQ(taken->took, whole->took) << name;
      }
    }
  }
}

TEST(ParseAnswer, LongTextsAreDecodedWithinTheirLineWhereverTheySit) {
  // Each round adds 31 bytes of JSON that decode to 14, so the decoded text is always shorter than
  // its source and can be written over it. The loop adds whole pieces, so no escape is cut in half
  // at the end.
  std::string text = "\"";
  while (text.size() < 200000) text += R"(ab\n\u00e9\ud834\udd1e\"\\\/c\t)";
  text += "\"";
  const std::string plain = "\"" + std::string(100000, 'p') + "\"";
  // Only one text takes the line's buffer over; the others, and those in arrays, are copied.
  const std::string results[] = {
      text,
      R"({"a":1,"text":)" + text + "}",
      R"({"a":{"b":{"c":)" + text + R"(,"d":[)" + plain + "]}},\"e\":" + plain + "}",
      "[" + text + "," + plain + "]",
      R"([{"x":)" + text + R"(},{"y":)" + plain + "}]",
      R"({"list":[)" + plain + "," + plain + R"(],"one":)" + text + "}",
  };
  for (const auto& result : results) {
    const std::string line = R"({"id":1,"jsonrpc":"2.0","result":)" + result + R"(,"took":{"ms":1}})";
    const std::string name = result.substr(0, 20);
    auto whole = answer_of_whole_line(line);
    ASSERT_TRUE(whole) << name;
    auto quick = rpc::read_plain_answer(line);
    // Unlike the test before, every line here is well formed and must be taken by the quick
    // reader.
    ASSERT_TRUE(quick) << name;
    // Comparing inside EXPECT_TRUE keeps a failure from printing hundreds of thousands of
    // characters.
    EXPECT_TRUE(quick->result == whole->result) << name;
    auto taken = rpc::parse_answer_taking(line);
    ASSERT_TRUE(taken) << name;
    EXPECT_TRUE(taken->result == whole->result) << name;
    EXPECT_EQ(taken->took, whole->took) << name;
  }
}

TEST(ParseNotification, OnlyObjectsWithParamsAreEvents) {
  // What comes back is the value of params alone, without the method or the object around it.
  EXPECT_EQ(rpc::parse_notification(R"({"method":"m","params":{"a":1}})"), json({{"a", 1}}));
  // Params of null still make an event, one whose value is JSON null; only a missing key makes
  // none.
  auto null_params = rpc::parse_notification(R"({"params":null})");
  ASSERT_TRUE(null_params.has_value());
  EXPECT_TRUE(null_params->is_null());
  for (const char* line : {"", "garbage", "[1]", R"({"method":"m"})", "5"}) {
    EXPECT_FALSE(rpc::parse_notification(line).has_value()) << line;
  }
}

TEST(Utf8, ValidatesSequences) {
  EXPECT_TRUE(unicode::valid_utf8("plain ascii"));
  EXPECT_TRUE(unicode::valid_utf8("Åsa ☀ 𝄞"));
  // In turn: a byte that UTF-8 never uses, a lead byte with nothing after it, an overlong form, a
  // surrogate, a code point above U+10FFFF and a sequence cut short by the end.
  const char* invalid[] = {"\xff", "\xc3", "\xc0\xaf", "\xed\xa0\x80", "\xf4\x90\x80\x80", "ok\xe2\x82"};
  for (const char* text : invalid) EXPECT_FALSE(unicode::valid_utf8(text)) << text;
}

TEST(Utf8, ASequenceIsCheckedWhereverItSitsInALongText) {
  // ASCII is skipped in blocks: a sequence before, inside or after a block is still checked.
  const std::string ascii = "0123456789abcdefghij";
  // Twenty bytes of ASCII with the insert at each of 21 places, both ends included. A lone \xc3 is
  // followed by ASCII at the first twenty and by the end of the text at the last.
  for (std::size_t at = 0; at <= ascii.size(); ++at) {
    for (const char* bad : {"\xff", "\xc3", "\xe2\x82", "\xed\xa0\x80"}) {
      EXPECT_FALSE(unicode::valid_utf8(ascii.substr(0, at) + bad + ascii.substr(at))) << at;
    }
    EXPECT_TRUE(unicode::valid_utf8(ascii.substr(0, at) + "Å☀" + ascii.substr(at))) << at;
  }
}

TEST(Dump, NeverThrowsOnBadText) {
  json value = std::string("bad \xff byte");
  // By default nlohmann's own dump throws on a string that is not UTF-8, so rpc::dump has to
  // handle such text differently.
  EXPECT_NO_THROW((void)rpc::dump(value));
}

}  // namespace
