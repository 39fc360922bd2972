// A person's stored body read by the one reader: from its text as from the bounded reader's value
// of it, taking and refusing what that reader does; written straight from the text as the person
// read is written; and the text under a key of any body.
#include "json_bounds/json_bounds.hpp"
#include "system/contacts/bodies.hpp"
#include "system/contacts/people.hpp"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

namespace {

using namespace system_requests;
using namespace system_requests::contacts;

// The bounded reader's value of a text, read as a value the store hands over.
std::optional<rules::PersonRecord> through_document(const std::string& text) {
  // An empty result here means the bounded reader refused the text. That differs from a record
  // with empty fields, which a readable text such as {} gives.
  auto body = json_bounds::read(text);
  if (!body) return std::nullopt;
  // The value is wrapped as a store record with empty id and group texts and no group names, so
  // that the result can be compared directly with read_person_body, which sees the body alone.
  return person_of(stores::Record{person_kind, "", "", std::nullopt, std::nullopt, std::move(*body)}, {});
}

// The person written straight from the body is the person read and then written, byte for byte; a
// body the straight writer refuses has nothing written and is unreadable.
void written_straight_as_read(const std::string& text) {
  // The second name holds a quote, which must be escaped in JSON, and a letter outside ASCII, so a
  // group name copied out raw by one path would show up as a difference.
  const std::vector<std::string> groups{"Friends", "Fam\"ília"};
  // The id starts out plain, then has a byte that is not valid UTF-8 and up to eight bytes of the
  // body, which may be quotes, control bytes or half a character. Both ways of writing must treat
  // such an id alike. An empty body is fine, since substr from 0 then gives an empty text.
  const std::string id = "id \xff" + text.substr(0, 8);
  JsonWriter straight;
  ContactBodyWriter writer;
  const bool wrote = writer.write(straight, text, id, groups);
  // done() is called on a moved-from writer, so each JsonWriter can give up its text once. For
  // that reason straight is read in just one of the two branches below.
  const auto text_of = [](JsonWriter& out) { return std::move(out).done().text(); };
  auto read = read_person_body(text);
  // Refusal must agree in both directions: here a refused body must also be unreadable, and after
  // this block a written body must be readable. The empty text shows that the refusal left no
  // half-written object behind.
  if (!wrote) {
    EXPECT_EQ(text_of(straight), "") << text;
    EXPECT_FALSE(read.has_value()) << text;
    return;
  }
  // A fatal assertion returns from this helper, not from the test that called it, so a caller's
  // loop goes on with its next text. It has to come before read is dereferenced.
  ASSERT_TRUE(read.has_value()) << text;
  // The body holds neither id nor groups. The straight writer was given them as arguments, so the
  // record needs the same two values before the outputs can match.
  read->id = id;
  read->groups = groups;
  JsonWriter through_record;
  rules::write_contact(through_record, *read);
  ASSERT_EQ(text_of(straight), text_of(through_record)) << text;
  // The writer keeps its lists between people: a second person after this one is written alike.
  JsonWriter again;
  // The same writer is used again with a fresh output, a short body and no groups. An e-mail
  // address, label or group left over from the first person would appear in this text and break
  // the comparison below.
  ASSERT_TRUE(writer.write(again, R"({"given_name": "Ada"})", "a", {}));
  JsonWriter ada;
  rules::PersonRecord alone;
  alone.id = "a";
  // The reader makes the full name from the given and family names when the body has none. This
  // record is built by hand, so the full name must be filled in here to match.
  alone.given_name = alone.full_name = "Ada";
  rules::write_contact(ada, alone);
  ASSERT_EQ(text_of(again), text_of(ada));
}

// The outer object counts as one level, so nested(3) gives {"given_name":"Ada","x":[[]]}, an
// object with two arrays inside. The argument must be at least 1, because levels - 1 is unsigned
// and would wrap at 0.
std::string nested(std::size_t levels) {
  return "{\"given_name\":\"Ada\",\"x\":" + std::string(levels - 1, '[') + std::string(levels - 1, ']') + "}";
}

// One pool of bodies for the reading test, the writing test and the seeds of the mutation test. No
// expected result stands beside an entry, because each is judged by comparing two paths; a new odd
// body can be added without working out what it should give.
std::vector<std::string> odd_bodies() {
  // Texts with a zero byte state their length, since a plain literal would be cut at that byte:
  // "{}" followed by a zero is 3 bytes, and the given name with a zero inside makes 21. Change
  // such a text and its length must change with it.
  std::vector<std::string> bodies{
      // Not objects, or nothing known in them.
      "{}", "[]", "\"Ada\"", "42", "null", "true", R"({"unknown": {"given_name": "Ada"}})",
      R"([{"given_name": "Ada"}])",
      // Every field, as written.
      R"({"given_name": "Ada", "family_name": "Lovelace", "nickname": "Countess", "organization": "Analytical",
          "emails": [{"label": "_$!<Home>!$_", "value": "ada@example.org"}, {"label": null, "value": "a@x"}],
          "phones": [{"label": "_$!<Mobile>!$_", "value": "070 123 45 67"}, {"label": "Gym", "value": "1"}],
          "profiles": [{"service": "Mastodon", "username": "ada"}],
          "birthday": {"month": 12, "day": 10, "year": 1815}, "has_photo": true})",
      // Missing fields and wrong types.
      R"({"given_name": "Ada"})", R"({"family_name": "Byron", "has_photo": false})",
      // The full name a card writes: taken over the given and family names, unless it is none.
      R"({"given_name": "Grace", "family_name": "Hopper", "full_name": "Grace Gnome Hopper"})",
      R"({"full_name": "Hopper, Grace", "emails": [{"value": "g@x"}]})", R"({"given_name": "Ada", "full_name": ""})",
      R"({"given_name": "Ada", "full_name": 5})", R"({"full_name": "A", "full_name": "B"})",
      R"({"given_name": 5, "family_name": null, "nickname": ["x"], "organization": {"a": 1}, "emails": {"value": "x"},
          "phones": "070", "profiles": [1, "x", null, []], "birthday": "1990-01-01", "has_photo": "yes"})",
      R"({"has_photo": 1})", R"({"has_photo": null})",
      // Odd list entries.
      R"({"emails": [{"value": "a@x", "label": "_$!<Home>!$_"}, {"label": "work"}, {"value": 5}, "plain",
          [{"value": "nested"}], {"value": "b@x", "label": 7}, {"value": "c@x", "label": null},
          {"value": {"v": "x"}, "label": "x"}, {"value": "d@x", "value": 6}, {"value": 7, "value": "e@x"},
          {"value": "f@x", "label": "_$!<ÄNGEL>!$_"}, {"value": "g@x", "label": ["_$!<Home>!$_"]},
          {"value": "h@x", "label": "a", "label": "_$!<Work>!$_"}, {}, null, {"value": ""}]})",
      R"({"phones": [{"value": "1", "deeper": {"value": "2", "label": "x"}}, {"value": "3", "x": [{"value": "4"}]}]})",
      R"({"emails": [[[[{"value": "a@x"}]]]], "phones": [{"value": ["070"]}]})",
      // Profiles: the first non-empty of the three value keys.
      R"({"profiles": [{"service": "x", "username": "", "user_identifier": "id", "url": "u"}, {"url": "only"},
          {"service": 5, "username": ["a"], "url": "u2"}, {"service": "s", "username": "a", "username": 1},
          {}, {"service": {"name": "s"}, "user_identifier": "i"}]})",
      // Birthdays.
      R"({"birthday": {"month": 2, "day": 29}})", R"({"birthday": {"month": -1, "day": 3}})",
      R"({"birthday": {"month": 1.0, "day": 3}})", R"({"birthday": {"month": 4294967296, "day": 1}})",
      R"({"birthday": {"month": 4294967295, "day": 0, "year": 0}})",
      R"({"birthday": {"month": 12, "day": 1, "year": -5}})",
      R"({"birthday": {"month": 1, "day": 1, "year": 18446744073709551615}})",
      R"({"birthday": {"month": 1, "day": 1, "year": 3000000000}})",
      R"({"birthday": {"month": 1, "day": 1, "year": -3000000000}})",
      R"({"birthday": {"month": 1, "day": 1, "year": 2.5}})", R"({"birthday": {"month": 1, "day": 1, "year": "1990"}})",
      R"({"birthday": {"month": 1, "day": 2, "month": "x"}})", R"({"birthday": {"month": "x", "day": 2, "month": 3}})",
      R"({"birthday": {"month": {"month": 1}, "day": 1}})", R"({"birthday": {"day": 1}})",
      R"({"birthday": {"month": 1, "day": 1, "extra": {"year": 5}}})",
      R"({"birthday": {"month": 1, "day": 1, "year": 1990, "year": null}})",
      R"({"birthday": {"month": 5, "day": 6}, "birthday": {"month": 7}})",
      R"({"birthday": {"month": 5, "day": 6}, "birthday": null})",
      R"({"birthday": null, "birthday": {"month": 5, "day": 6}})", R"({"birthday": [{"month": 5, "day": 6}]})",
      // A key given twice: the last one counts, whatever it holds.
      R"({"given_name": "A", "given_name": "B"})", R"({"given_name": "A", "given_name": 1})",
      R"({"given_name": "A", "given_name": {"given_name": "C"}})",
      R"({"emails": [{"value": "a"}], "emails": [{"value": "b"}]})", R"({"emails": [{"value": "a"}], "emails": null})",
      R"({"profiles": [{"url": "a"}], "profiles": {}})", R"({"has_photo": true, "has_photo": "x"})",
      R"({"given\u005fname": "Escaped key", "family_name": "a\u0000b"})",
      // Huge texts.
      "{\"given_name\": \"" + std::string(1 << 20, 'a') + "\", \"emails\": [{\"value\": \"" +
          std::string(1 << 18, 'b') + "\", \"label\": \"_$!<" + std::string(1 << 16, 'C') + ">!$_\"}]}",
      // Nesting at the bound and one level past it.
      nested(json_bounds::standard.depth), nested(json_bounds::standard.depth + 1),
      // Not JSON.
      "", "{", R"({"a":})", "{} {}", "{\"given_name\": \"\xff\"}", R"({"a": 1,})", "/* note */ {}", "{'a': 1}",
      R"({"birthday": {"month": 1e400, "day": 1}})", std::string("{}\0", 3),
      std::string("{\"given_name\": \"a\0b\"}", 21),
      // The edges of the grammar: a byte order mark, escapes and surrogates, UTF-8, numbers.
      "\xEF\xBB\xBF{\"given_name\": \"Ada\"}", "\xEF\xBB{}", " \xEF\xBB\xBF{}", "\t\r\n {} \n", "\f{}",
      R"({"given_name": "\ud83d\ude00 \u00e9\u0041 \" \\ \/ \b\f\n\r\t"})", R"({"given_name": "\ud83d"})",
      R"({"given_name": "\ud83dx"})", R"({"given_name": "\ude00"})", R"({"given_name": "\ud83d\u0041"})",
      R"({"given_name": "\u12"})", R"({"given_name": "\u12G4"})", R"({"given_name": "\x"})",
      R"({"given_name": "\U0041"})", "{\"given_name\": \"\x01\"}", "{\"given_name\": \"\x7f\"}",
      "{\"given_name\": \"\xed\xa0\x80\"}", "{\"given_name\": \"\xf4\x90\x80\x80\"}",
      "{\"given_name\": \"\xf4\x8f\xbf\xbf\"}", "{\"given_name\": \"\xc0\xaf\"}", "{\"given_name\": \"\xe0\x80\xaf\"}",
      "{\"given_name\": \"\xf0\x9f\x98\x80 \xe2\x82\xac \xc3\xa9\"}", "{\"given_name\": \"\xc3\"}",
      "{\"given_name\": \"\xf0\x8f\xbf\xbf\"}", "{\"given_name\": \"\xe0\xa0\"}",
      R"({"birthday": {"month": -0, "day": 01}})", R"({"birthday": {"month": -0, "day": 1}})",
      R"({"birthday": {"month": 0, "day": 1}, "nickname": "-0"})",
      R"({"birthday": {"month": 3, "day": 0, "year": -0}})",
      R"({"birthday": {"month": 1, "day": 1, "year": 1e2}, "x": 123456789012345678901234567890})",
      R"({"birthday": {"month": 1., "day": 1}})", R"({"birthday": {"month": .5, "day": 1}})",
      R"({"birthday": {"month": 1e5, "day": 1}})", R"({"birthday": {"month": -, "day": 1}})",
      R"({"birthday": {"month": 1E+2, "day": 1}})",
      R"({"birthday": {"month": 1, "day": 1, "year": -9223372036854775808}})",
      R"({"birthday": {"month": 1, "day": 1, "year": -9223372036854775809}})",
      R"({"birthday": {"month": 18446744073709551616, "day": 1}})", R"({"birthday": {"month": 1e-400, "day": 1}})",
      R"({"birthday": {"month": +1, "day": 1}})", R"({"birthday": {"month": 1, "day": 2, "year": 0x10}})",
      R"({"emails": [1,]})", R"({"a": 1,})", R"({"a" 1})", R"({"a": tru})", R"({"a": truex})", R"({"a": nul})",
      R"({"a": [true, false, null, -1.5e-3, {}, [], ""]})", R"({"a": 1}])", R"({"a": [1}})", R"({1: 2})",
      R"({"given_name": "a" "b"})", "{\"given_name\": \"a\nb\"}"};
  // Callers that loop over this directly are fine: the range-based for keeps the returned vector
  // alive until the loop ends.
  return bodies;
}

// Straight reading is held against the bounded reader twice: first whether the text is taken at
// all, then what was read from it.
TEST(ContactBodies, ReadStraightAsTheDocumentPathReadsThem) {
  for (const auto& text : odd_bodies()) {
    const auto expected = through_document(text);
    const auto read = read_person_body(text);
    // The pool holds a body with a name of 1048576 letters, so failure messages show just the
    // first 120 bytes.
    const auto shown = text.substr(0, 120);
    // This must be fatal: if one path took the text and the other refused it, the comparisons
    // below would dereference an empty optional.
    ASSERT_EQ(read.has_value(), expected.has_value()) << shown;
    // Both paths refused the text, which is agreement, and there is no person to compare.
    if (!expected) continue;
    EXPECT_EQ(*read, *expected) << shown;
    // The written form is compared as well as the records, so a difference that equality did not
    // look at would still show if it reached the JSON.
    EXPECT_EQ(rules::contact_json(*read), rules::contact_json(*expected)) << shown;
  }
}

// Writing is checked by comparing bytes with the slower path, reading into a record and writing
// that. The pool is run first, then bodies made for the writer's own cases, and last its bare
// result for three texts.
TEST(ContactBodies, WrittenStraightAsReadThenWritten) {
  for (const auto& text : odd_bodies()) written_straight_as_read(text);
  // Bodies the straight writer is for: repeated keys, unusual order, wrong types, labels, no escapes.
  const std::string usual[] = {
      R"({"has_photo": true, "given_name": "Ada", "given_name": "Augusta", "emails": [{"value": "a@x"}],
          "emails": [{"value": "b@x", "label": "_$!<WorkFAX>!$_"}, {"label": "_$!<Ünï>!$_", "value": "c"},
          {"label": "_$!<>!$_", "value": "d"}, {"label": "_$!<Home", "value": "e"}, {"value": 1}, 2]})",
      R"({"phones": [{"value": "", "label": "x"}, {"value": "1"}], "emails": []})",
      R"({"emails": [{"value": ""}], "phones": [{"value": "1"}]})",
      R"({"organization": "Org", "nickname": ""})",
      R"({"profiles": [{"url": "u", "username": "", "user_identifier": "i"}, {}, [], {"service": 3}],
          "profiles": [{"service": "s", "url": "u"}]})",
      R"({"birthday": {"month": 2, "day": 29}, "birthday": {"day": 1, "month": 13, "year": -5, "year": 7}})",
      R"({"given_name": "", "family_name": "Byron", "has_photo": 1})",
      R"({"given_name": "A", "family_name": "B", "given_name": ["C"]})",
      R"({"nickname": "N\u00e9", "given_name": "\"\\\u0001\/"})",  // escapes in fields, some written again
      R"({"nickname": "N", "x": "\n"})",                           // an escape where no field takes it
      "{\"given_name\": \"\xc3\xa9\x7f\"}",
  };
  // These entries mix what the writer must settle before it can write a field: a later emails list
  // replaces an earlier one, a later wrong type empties a name, and labels may lack their opening
  // or closing marks.
  for (const auto& text : usual) written_straight_as_read(text);
  // The texts written are not looked at here, just the results. An escape under a key no field
  // takes and an escape inside a field are both accepted, while a text that ends inside its string
  // is refused, even by a writer that has already succeeded twice.
  JsonWriter out;
  ContactBodyWriter writer;
  EXPECT_TRUE(writer.write(out, R"({"nickname": "N", "x": "\n"})", "p", {}));
  EXPECT_TRUE(writer.write(out, R"({"nickname": "N\u00e9"})", "p", {}));
  EXPECT_FALSE(writer.write(out, R"({"nickname": "N)", "p", {}));
}

// A byte that ends a plain run, at every place in texts of every length around the eight-byte
// steps of the scan, and at the text's end: read and written as the bounded reader's value is.
TEST(ContactBodies, PlainRunsEndWhereTheirFirstOddByteIs) {
  // The pieces are escapes, raw control bytes, which JSON does not allow inside a string,
  // characters of two and three bytes, and stray bytes that are not UTF-8. The last three are
  // ordinary string content, there to show that a scan does not stop too early or refuse them.
  const std::string odd[] = {"\\\"", "\\n",  "\x01", "\x1f", "\xc3\xa9", "\xe2\x82\xac",
                             "\xff", "\x80", "\x7f", " ",    "~"};
  // Lengths from 0 to 20 cover texts shorter than one eight-byte step, exact multiples, and two
  // full steps with a rest: 20 is 8 + 8 + 4.
  for (std::size_t length = 0; length <= 20; ++length)
    for (std::size_t at = 0; at <= length; ++at)
      for (const auto& byte : odd) {
        std::string text(length, 'x');
        // Inside the text one x is replaced; at the end nothing is replaced and the piece is
        // appended. With length 3 and at 1, a two-byte character gives x, the character, x, which
        // is 4 bytes, so the pieces also shift what follows them against the steps.
        text.replace(at, at < length ? 1 : 0, byte);
        // The nickname after the text catches a run that ended in the wrong place: the reader
        // would then misread the rest of the body, not just the given name.
        const std::string body = "{\"given_name\": \"" + text + "\", \"nickname\": \"n\"}";
        const auto expected = through_document(body);
        const auto read = read_person_body(body);
        // Some of the pieces make the body invalid, so agreement on refusal is part of the check,
        // and it must hold before either result is dereferenced.
        ASSERT_EQ(read.has_value(), expected.has_value()) << body;
        if (expected) {
          EXPECT_EQ(*read, *expected) << body;
        }
        written_straight_as_read(body);
      }
}

// Bytes that matter to a JSON reader, for mutating good bodies into odd ones.
constexpr std::string_view telling =
    "{}[],:\"\\u0123456789-+.eE tfnrlas\x01\x7f\xc3\xa9\xed\xa0\xf4\x90\xef\xbb\xbf\xff";

TEST(ContactBodies, MutatedBodiesReadAsTheDocumentPathReadsThem) {
  std::vector<std::string> seeds;
  // The size limit leaves out the body with the huge texts, which would otherwise be copied and
  // parsed again and again over 20000 rounds.
  for (auto& text : odd_bodies())
    if (text.size() < 2000) seeds.push_back(text);
  // The seed is fixed and pick takes a remainder instead of using a library distribution, whose
  // results differ between standard libraries. A failing text therefore comes up again on the next
  // run.
  std::mt19937 random(20261212);
  const auto pick = [&](std::size_t n) { return static_cast<std::size_t>(random() % n); };
  for (int round = 0; round < 20000; ++round) {
    std::string text = seeds[pick(seeds.size())];
    // One to three edits, so that most of the seed's structure survives and the readers get past
    // the first bytes.
    for (int edits = 1 + static_cast<int>(pick(3)); edits > 0; --edits) {
      // The position may be one past the last byte. Inserting a byte works there; the other edits
      // check for it and leave the text as it is. An empty text can still grow again through the
      // insertion.
      const std::size_t at = text.empty() ? 0 : pick(text.size() + 1);
      switch (pick(4)) {
        case 0:
          if (at < text.size()) text.erase(at, 1);
          break;
        case 1:
          text.insert(at, 1, telling[pick(telling.size())]);
          break;
        case 2:
          if (at < text.size()) text[at] = telling[pick(telling.size())];
          break;
        default:
          // A piece of one to eight bytes is doubled in place: taking two bytes at the start of 12
          // gives 1212. This makes long numbers, repeated brackets and repeated parts of keys,
          // which single-byte edits rarely produce.
          if (at < text.size()) text.insert(at, text.substr(at, 1 + pick(8)));
          break;
      }
    }
    const auto expected = through_document(text);
    const auto read = read_person_body(text);
    // The seeds are short enough to print the whole text, which can then be added to odd_bodies as
    // it stands. Being fatal, this ends the test at the first text on which the paths differ.
    ASSERT_EQ(read.has_value(), expected.has_value()) << text;
    if (expected) {
      ASSERT_EQ(*read, *expected) << text;
    }
    // The writer gets the same text, so a mutation that reads well but is written differently is
    // caught too.
    written_straight_as_read(text);
  }
}

TEST(ContactBodies, TopTextAsTheDocumentReadsIt) {
  // Three outcomes are told apart: the text under the key; an empty text when the JSON is good but
  // has no such text at its top level; and no value when the JSON itself is refused. The last of
  // repeated keys decides, so "a" then "b" gives "b", and "a" then a list gives an empty text.
  const std::pair<std::string, std::optional<std::string>> cases[] = {
      {R"({"name": "Friends"})", "Friends"},
      {R"({"name": 1})", ""},
      {R"({"name": "a", "name": "b"})", "b"},
      {R"({"name": "a", "name": ["b"]})", ""},
      {R"({"x": {"name": "deep"}, "y": ["name", "z"]})", ""},
      {R"(["name", "Friends"])", ""},
      {R"("name")", ""},
      {R"({"group": "g1"})", ""},
      {R"({"name": "Fr\u00e9res"})", "Fréres"},
      {"{\"name\": ", std::nullopt},
      {nested(json_bounds::standard.depth + 1), std::nullopt},
      {std::string("{\"name\": \"a\"}\0", 14), std::nullopt},
  };
  for (const auto& [text, expected] : cases) EXPECT_EQ(read_top_text(text, "name"), expected) << text.substr(0, 80);
}

// The reader's rules, as a table: the stored text, the bounded reader's value of it and the writer
// straight from the text all give the person written here.
TEST(ContactBodies, ReadByTheRulesOfTheBody) {
  // Starts from an empty record, so a row names just the fields its body sets and everything else
  // is checked to be untouched.
  const auto person = [](auto fill) {
    rules::PersonRecord p;
    fill(p);
    return p;
  };
  using rules::Birthday;
  // An expected record of {} means a body that is accepted but gives an empty person. It does not
  // mean a refusal, which this table does not contain.
  const struct {
    std::string body;
    rules::PersonRecord read;
  } cases[] = {
      {"[{\"given_name\": \"Ada\"}]", {}},
      {R"({"given_name": "Ada", "family_name": "Lovelace", "additional_names": "Augusta"})",
       person([](auto& p) { p.given_name = "Ada", p.family_name = "Lovelace", p.full_name = "Ada Lovelace"; })},
      {R"({"full_name": "", "family_name": "Byron"})", person([](auto& p) { p.family_name = p.full_name = "Byron"; })},
      {R"({"full_name": "Dr. Ada", "given_name": "Ada"})",
       person([](auto& p) { p.full_name = "Dr. Ada", p.given_name = "Ada"; })},
      {R"({"given_name": "A", "given_name": "B", "nickname": 5, "organization": ["O"]})",
       person([](auto& p) { p.given_name = p.full_name = "B"; })},
      {R"({"given_name": "A", "given_name": null})", {}},
      {R"({"emails": [{"value": "a@x", "label": "_$!<Home>!$_"}, {"label": "w"}, {"value": 5}, "x", [],
          {"value": "b@x", "label": 7}, {"value": "c@x", "label": "Gym"}, {"value": "d@x", "value": 6}],
          "phones": {"value": "070"}})",
       person([](auto& p) {
         // Three of the eight entries survive. An entry needs a text as its value, so the ones
         // with no value, with 5, and with "d@x" replaced by 6 are dropped, as are the two that
         // are not objects. A label of the wrong type costs just the label, and the marked Home
         // becomes "home". The phones are an object, not a list, and give nothing.
         p.emails = {{"a@x", "home"}, {"b@x", std::nullopt}, {"c@x", "Gym"}};
       })},
      {R"({"profiles": [{"service": "M", "username": "", "user_identifier": "i", "url": "u"}, {"url": "only"}, 1,
          {"service": 5, "username": "n"}, {}]})",
       person([](auto& p) {
         // The first entry has an empty username, so its user_identifier "i" wins over the url.
         // The number is dropped because it is not an object, but the empty object stays as a
         // profile of two empty texts, unlike an e-mail entry without a value.
         p.profiles = {{"M", "i"}, {"", "only"}, {"", "n"}, {"", ""}};
       })},
      {R"({"has_photo": true})", person([](auto& p) { p.has_photo = true; })},
      {R"({"has_photo": 1})", {}},
      {R"({"has_photo": true, "has_photo": "yes"})", {}},
      // Birthdays: a month or day a whole number from 0 written without a sign, a year any that fits.
      {R"({"birthday": {"month": 2, "day": 29}})", person([](auto& p) {
         p.birthday = Birthday{2, 29, std::nullopt};
       })},
      {R"({"birthday": {"month": 0, "day": 1}})", person([](auto& p) {
         // Month 0 is kept: the reader checks that the number is whole, unsigned and fits, not
         // that such a month exists. Code using a birthday must allow for this.
         p.birthday = Birthday{0, 1, std::nullopt};
       })},
      {R"({"birthday": {"month": -0, "day": 1}})", {}},
      {R"({"birthday": {"month": 1, "day": -0}, "nickname": "-0"})", person([](auto& p) { p.nickname = "-0"; })},
      {R"({"birthday": {"month": 1.0, "day": 1}})", {}},
      {R"({"birthday": {"month": 4294967296, "day": 1}})", {}},
      {R"({"birthday": {"month": 4294967295, "day": 1}})", person([](auto& p) {
         // 4294967295 is the largest unsigned 32-bit number and is kept, while 4294967296 in the
         // row above loses the whole birthday.
         p.birthday = Birthday{4294967295, 1, std::nullopt};
       })},
      {R"({"birthday": {"month": 1, "day": 1, "year": -0}})", person([](auto& p) {
         // A sign is allowed in the year, so -0 reads as 0 here, whereas -0 as month or day in the
         // rows above discards the birthday.
         p.birthday = Birthday{1, 1, 0};
       })},
      {R"({"birthday": {"month": 1, "day": 1, "year": -5}})", person([](auto& p) {
         p.birthday = Birthday{1, 1, -5};
       })},
      {R"({"birthday": {"month": 1, "day": 1, "year": 18446744073709551615}})", person([](auto& p) {
         // 18446744073709551615 is 2^64 - 1. Taken as a signed 64-bit number it is -1, which fits
         // the year, so the result is -1 and not a missing year.
         p.birthday = Birthday{1, 1, -1};
       })},
      {R"({"birthday": {"month": 1, "day": 1, "year": 3000000000}})", person([](auto& p) {
         // 3000000000 is above 2147483647, the largest signed 32-bit number. A year that does not
         // fit is left out, but month and day stay.
         p.birthday = Birthday{1, 1, std::nullopt};
       })},
      {R"({"birthday": {"month": 1, "day": 2, "year": 1e2}, "x": 123456789012345678901234567890})", person([](auto& p) {
         // 1e2 equals 100 but is not written as a whole number, so the year is left out. The long
         // number under x must not make the body unreadable.
         p.birthday = Birthday{1, 2, std::nullopt};
       })},
      {R"({"birthday": {"month": 5, "day": 6}, "birthday": null})", {}},
      {R"({"birthday": {"month": 5, "day": 6, "month": "May"}})", {}},
  };
  for (const auto& c : cases) {
    // Adds the body to the message of any failure in this round, including those of the assertions
    // that print nothing of their own.
    SCOPED_TRACE(c.body);
    EXPECT_EQ(read_person_body(c.body), c.read);
    EXPECT_EQ(through_document(c.body), c.read);
    // The record from the table has no id or groups, as the body has none. They are added to a
    // copy, after the two readers were compared with the bare record.
    auto expected = c.read;
    expected.id = "p";
    expected.groups = {"Friends"};
    JsonWriter straight, through_record;
    ContactBodyWriter writer;
    ASSERT_TRUE(writer.write(straight, c.body, expected.id, expected.groups));
    rules::write_contact(through_record, expected);
    EXPECT_EQ(std::move(straight).done().text(), std::move(through_record).done().text());
  }
}

TEST(ContactBodies, LongerThanTheBoundIsRefused) {
  std::string text = "{}";
  // Two bytes plus the bound less one makes one byte over the bound. The added spaces are valid
  // after a JSON value, so length is the sole reason for the refusal.
  text.append(json_bounds::standard.bytes - 1, ' ');
  EXPECT_FALSE(read_person_body(text).has_value());
  EXPECT_FALSE(read_top_text(text, "name").has_value());
  // Now the text is exactly as long as the bound, which is still accepted.
  text.pop_back();
  EXPECT_TRUE(read_person_body(text).has_value());
}

}  // namespace
