// The pure rules of the Messages service: texts, typedstream bodies, reactions, addresses, links,
// argument readers and the JSON of records.

#include "system/messages/rules.hpp"

#include <gtest/gtest.h>

namespace {

using namespace system_requests::messages::rules;
using nlohmann::json;
using namespace std::string_literals;

// Each EF BF BC triple is U+FFFC, the mark that stands in for an embedded object. Marks are
// removed inside words too, and what is left is trimmed. Text with nothing left gives nullopt, not
// an empty string, so three marks and a newline count as no text.
TEST(MessagesSaid, DropsObjectMarksAndTrims) {
  EXPECT_EQ(said("\xEF\xBF\xBC\xEF\xBF\xBC\xEF\xBF\xBC\n"), std::nullopt);
  EXPECT_EQ(said("  wo\xEF\xBF\xBCrd \t"), "word");
  EXPECT_EQ(said("\xE2\x80\x83hi\xC2\xA0"), "hi");  // em space and no-break space are White_Space
  EXPECT_EQ(said(""), std::nullopt);
}

// Builds the smallest blob the reader accepts: the class name, the bytes in `before`, a plus, then
// `after_plus`, which has to start with the length. The s suffix on literals passed here keeps
// their NUL bytes; a plain literal would end at the first one.
std::string body(std::string after_plus, std::string before = "\x01") {
  return "\x04\x0bstreamtyped\x84NSString"s + before + "+" + after_plus;
}

// A small first byte is the length itself. 0x81 announces a 16-bit length and 0x82 a 32-bit one,
// both with the low byte first.
TEST(MessagesAttributedBody, ReadsEachLengthForm) {
  EXPECT_EQ(text_of_attributed_body(body("\x05hello tail")), "hello");
  // 300 does not fit in one byte, so it needs the 0x81 form: 0x2C + 0x01 * 256 = 44 + 256 = 300.
  const std::string long_text(300, 'x');
  EXPECT_EQ(text_of_attributed_body(body("\x81\x2C\x01" + long_text)), long_text);
  // The literal is split because a hex escape takes every hex digit after it: written in one
  // piece, \x00abc would be read as a single escape.
  EXPECT_EQ(text_of_attributed_body(body("\x82\x03\x00\x00\x00"
                                         "abc"s)),
            "abc");
  // The four length bytes may end the blob exactly: an empty text.
  EXPECT_EQ(text_of_attributed_body(body("\x82\x00\x00\x00\x00"s)), "");
}

// A length that runs past the end refuses the whole blob instead of giving a shortened text: \x06
// before the five bytes of "hello" yields nullopt. The length bytes themselves must also be
// complete before they are read.
TEST(MessagesAttributedBody, RefusesWhatDoesNotFit) {
  const std::vector<std::string> bad = {
      "no class name here +\x05hello",
      body("\x83\x05hello"),      // an unknown length form
      body("\x06hello"),          // one byte past the end
      body("\x81\x2C"),           // a 16-bit length cut short
      body("\x82\x01\x00\x00"s),  // a 32-bit length cut short
      body("\x82\xFF\xFF\xFF\xFF"
           "abc"s),  // a huge length
      body(""),      // "+" is the last byte
      "\x84NSString without a plus",
  };
  for (const auto& blob : bad) EXPECT_EQ(text_of_attributed_body(blob), std::nullopt) << blob;
  // Only the first "+" after the class name is tried.
  EXPECT_EQ(text_of_attributed_body("NSString+\x90junk+\x02ok"s), std::nullopt);
  // Bad UTF-8 reads as U+FFFD.
  EXPECT_EQ(text_of_attributed_body(body("\x03"
                                         "a\xFF"
                                         "b")),
            "a\xEF\xBF\xBD"
            "b");
}

// An empty `associated` stands for part 0 of the target, so "X" becomes "p:0/X". Leaving out
// `from` is not possible: nullopt means the person's own reaction, while "" means a sender without
// a handle.
Tapback row(std::string target, std::int64_t type, std::optional<std::string> from,
            std::optional<std::string> emoji = std::nullopt, std::string associated = "") {
  return Tapback{target, associated.empty() ? "p:0/" + target : associated, std::move(from), std::move(emoji), type};
}

// Rows are folded in the order given, with one standing reaction per sender and message part. A
// type in the 2000s sets a reaction and the same type plus 1000 takes it away. In the first case
// A's 2000 (love) gives way to 2001 (like), 3001 removes that like, and only B's 2003 (laugh)
// remains.
TEST(MessagesReactions, FoldsRowsIntoStandingReactions) {
  struct Case {
    const char* name;
    std::vector<Tapback> rows;
    // Compared as a vector, so the order of the standing reactions counts as well as their
    // content.
    std::vector<ReactionRecord> on_x;
  };
  const std::vector<Case> cases = {
      {"newer replaces older, removal only of its kind",
       {row("X", 2000, "A"), row("X", 2001, "A"), row("X", 2003, "B"), row("X", 3001, "A")},
       {{"laugh", "B"}}},
      {"removal of another kind leaves it", {row("X", 2000, "A"), row("X", 3001, "A")}, {{"love", "A"}}},
      {"an emoji reaction without emoji is passed over",
       {row("X", 2000, "A"), row("X", 2006, "A", "")},
       {{"love", "A"}}},
      {"an emoji stands and 3006 removes whatever emoji",
       {row("X", 2006, "A", "\xF0\x9F\x8E\x89"), row("X", 2005, std::nullopt)},
       {{"\xF0\x9F\x8E\x89", "A"}, {"question", std::nullopt}}},
      {"3006 removes the emoji", {row("X", 2006, "A", "x"), row("X", 3006, "A")}, {}},
      {"parts of one message stand apart",
       {row("X", 2000, "A", std::nullopt, "p:0/X"), row("X", 2001, "A", std::nullopt, "p:1/X")},
       {{"love", "A"}, {"like", "A"}}},
      {"the person's own and a sender with no handle differ",
       {row("X", 2000, std::nullopt), row("X", 2002, ""), row("X", 3000, "")},
       {{"love", std::nullopt}, {"dislike", ""}}},
      {"other types are passed over", {row("X", 1000, "A"), row("X", 2007, "A")}, {}},
  };
  for (const auto& c : cases) {
    auto standing = current_reactions(c.rows);
    // A message whose reactions were all removed may be absent from the map or hold an empty list;
    // both count as no reactions here.
    auto found = standing.find("X");
    const auto got = found == standing.end() ? std::vector<ReactionRecord>{} : found->second;
    EXPECT_EQ(got, c.on_x) << c.name;
  }
}

// A handle that is neither an email address nor a phone number falls back to the kind "id", the
// empty handle included. Punctuation alone is no phone number.
TEST(MessagesAddresses, KindsPhonesAndLinks) {
  EXPECT_EQ(person("a@b.se")["kind"], "email");
  EXPECT_EQ(person("+46701234567")["kind"], "phone");
  EXPECT_EQ(person("abc123")["kind"], "id");
  EXPECT_EQ(person(""), (json{{"handle", ""}, {"kind", "id"}, {"name", nullptr}}));
  EXPECT_TRUE(is_address(""));
  EXPECT_TRUE(is_address("(+1) 555-01.2"));
  EXPECT_FALSE(is_phone_number("()"));
  EXPECT_TRUE(is_phone_number("+1 (555) 010-2030"));

  // The service picks the scheme, and spaces, brackets and hyphens are dropped from the number
  // while the leading plus stays.
  ConversationRecord one{.id = "c", .service = "iMessage", .participants = {"+1 (555) 010-2030"}};
  EXPECT_EQ(conversation_link(one), "imessage:+15550102030");
  one.service = "SMS";
  EXPECT_EQ(conversation_link(one), "sms:+15550102030");
  one.service = "iMessage";
  one.participants = {"kim@example.se"};
  EXPECT_EQ(conversation_link(one), "imessage:kim@example.se");
  // An email address needs a name before the @ and a dot in its domain. Characters such as ?, &
  // and space would change the meaning of the link, so they give no link at all.
  for (const char* bad : {"kim@example", "@example.se", "kim@ex.se?x=1", "kim a@ex.se", "kim&x@ex.se"}) {
    one.participants = {bad};
    EXPECT_EQ(conversation_link(one), std::nullopt) << bad;
  }
  one.participants = {"kim@example.se"};
  one.group = true;
  EXPECT_EQ(conversation_link(one), std::nullopt);
  // Cleared first, so that the two participants alone are the reason for the missing link below.
  one.group = false;
  one.participants = {"a@b.se", "c@d.se"};
  EXPECT_EQ(conversation_link(one), std::nullopt);
}

// A null value counts as not given, so an id next to a null `with` is accepted. The First or
// Second type tells the caller which key matched. Neither key and both keys give the same message.
TEST(MessagesArguments, EitherListAndSearch) {
  auto first = either(json{{"id", "x"}, {"with", nullptr}}, "id", "with");
  ASSERT_TRUE(first);
  EXPECT_EQ(std::get<First>(*first).text, "x");
  auto second = either(json{{"with", "y"}}, "id", "with");
  ASSERT_TRUE(second);
  EXPECT_EQ(std::get<Second>(*second).text, "y");
  EXPECT_EQ(either(json{{"id", 3}}, "id", "with").error(), "id must be text.");
  EXPECT_EQ(either(json::object(), "id", "with").error(), "Give either id or with.");
  EXPECT_EQ(either(json{{"id", "x"}, {"with", "y"}}, "id", "with").error(), "Give either id or with.");

  // Parsed from text so that 5.0 and 5e0 arrive as floating-point numbers: they are refused even
  // though their value is whole.
  for (const char* text :
       {R"({"limit": 5.0})", R"({"limit": 0})", R"({"limit": -3})", R"({"limit": "5"})", R"({"limit": 5e0})"})
    EXPECT_EQ(parse_list(json::parse(text)).error(), limit_problem) << text;
  EXPECT_EQ(parse_list(json{{"since", 5}}).error(), "since must be a time or a date.");
  EXPECT_EQ(parse_list(json{{"after", 5}}).error(), "after must be text.");
  auto plain = parse_list(json::object());
  ASSERT_TRUE(plain);
  EXPECT_EQ(plain->limit, 50u);
  EXPECT_FALSE(plain->conversation || plain->after || plain->since || plain->before || plain->changed_since);
  // This is 2^64 - 1, the largest unsigned 64-bit value. It must come through unchanged, which a
  // signed reading could not do.
  auto big = parse_list(json::parse(R"({"limit": 18446744073709551615, "before": "2024-05-01"})"));
  ASSERT_TRUE(big);
  EXPECT_EQ(big->limit, 18446744073709551615u);
  EXPECT_TRUE(big->before);

  // The query is trimmed before the check for emptiness, so blanks alone are refused and " hi " is
  // searched as "hi".
  EXPECT_EQ(parse_search(json{{"query", "   "}}).error(), "query must be text that is not empty.");
  EXPECT_EQ(parse_search(json::object()).error(), "query must be text that is not empty.");
  EXPECT_EQ(parse_search(json{{"query", 4}}).error(), "query must be text that is not empty.");
  auto search = parse_search(json{{"query", " hi "}});
  ASSERT_TRUE(search);
  EXPECT_EQ(search->query, "hi");
  EXPECT_EQ(search->limit, 50u);
}

// Without a media type the attachment shows null, while the file falls back to
// application/octet-stream. "YWJj" is the base64 of "abc".
TEST(MessagesJson, RecordsFiles) {
  AttachmentRecord attachment{.id = "a1", .name = "x.bin", .path = "/tmp/x.bin", .size = 3};
  EXPECT_EQ(file_json(attachment, Here{"abc"}),
            (json{{"attachment", {{"id", "a1"}, {"name", "x.bin"}, {"media_type", nullptr}, {"size", 3}}},
                  {"file", {{"base64", "YWJj"}, {"media_type", "application/octet-stream"}}},
                  {"kept", "here"}}));
  // An empty file that is here still has a file object with empty base64; null is for content that
  // is not here yet.
  EXPECT_EQ(file_json(attachment, Here{""})["file"]["base64"], "");
  EXPECT_EQ(file_json(attachment, Downloading{})["file"], nullptr);
  EXPECT_EQ(file_json(attachment, InICloud{})["kept"], "in_icloud");

  // A fixed offset of zero keeps the expected times independent of the machine's time zone.
  const Offset utc = [](double) { return 0; };
  // 978307200 is the start of 2001 in Unix seconds, and 60 more gives the read time of 00:01:00.
  // With `from` unset the message counts as the person's own.
  MessageRecord mine{.id = "m", .conversation = "c", .text = "hi", .sent = 978307200, .read = 978307260};
  auto written = message_json(mine, utc);
  EXPECT_EQ(written["from"], nullptr);
  EXPECT_EQ(written["from_me"], true);
  EXPECT_EQ(written["sent"], "2001-01-01T00:00:00+00:00");
  EXPECT_EQ(written["read"], "2001-01-01T00:01:00+00:00");
  EXPECT_EQ(written["delivered"], nullptr);
  // An empty `from` is still another sender, so it is written as a person, unlike the unset one
  // above.
  MessageRecord theirs{.id = "n", .conversation = "c", .from = "", .reactions = {{"love", std::nullopt}}};
  written = message_json(theirs, utc);
  EXPECT_EQ(written["from"], (json{{"handle", ""}, {"kind", "id"}, {"name", nullptr}}));
  EXPECT_EQ(written["reactions"], json::parse(R"([{"from": null, "from_me": true, "kind": "love"}])"));
  // Pins the number of keys, so adding or dropping a field of the message JSON fails here.
  EXPECT_EQ(written.size(), 11u);

  // Only an exactly empty name becomes null; a name of two spaces is kept as it is, without
  // trimming.
  ConversationRecord conversation{.id = "c", .name = "", .service = "SMS", .participants = {"+1555"}, .unread = 2};
  auto shown = conversation_json(conversation, utc);
  EXPECT_EQ(shown["name"], nullptr);
  EXPECT_EQ(shown["participants"][0]["kind"], "phone");
  EXPECT_EQ(shown["last_message"], nullptr);
  conversation.name = "  ";
  EXPECT_EQ(conversation_json(conversation, utc)["name"], "  ");
}

}  // namespace
