/*
 * Pins down how the field readers turn JSON arguments into typed values or into the exact problem
 * text a caller sees. Each test parses a literal, hands it to a reader, mostly with the name of
 * the field, and compares either the value or the error. Much of what is checked lies at the
 * borders: missing against null, empty against absent, and whole numbers against other numbers.
 * The tests share no state, so their order does not matter.
 */
#include "system/fields.hpp"

#include <gtest/gtest.h>

namespace {

using namespace system_requests;
using nlohmann::json;

// Malformed text makes json::parse throw, so a typo in a case fails the test instead of passing
// for a missing field.
json parsed(const char* text) { return json::parse(text); }

// Both readers get the same input, and they part only where the field is missing or null:
// text_field succeeds with nothing, while required_text reports a problem.
TEST(TextFields, ReadEachShape) {
  struct Case {
    const char* args;
    std::optional<std::string> text;  // nothing: missing or null
    std::string problem;              // for text_field
    std::string required_problem;     // for required_text
  };
  // Empty and blank text count as given, even for required_text. Arguments that are not an object,
  // such as [] or a bare string, are treated as having no field.
  const Case cases[] = {
      {R"({"name": "Ada"})", "Ada", "", ""},
      {R"({"name": ""})", "", "", ""},
      {R"({"name": "  "})", "  ", "", ""},
      {R"({"name": null})", std::nullopt, "", "name is required."},
      {R"({})", std::nullopt, "", "name is required."},
      {R"([])", std::nullopt, "", "name is required."},
      {R"("name")", std::nullopt, "", "name is required."},
      {R"({"name": 5})", std::nullopt, "name must be text.", "name must be text."},
      {R"({"name": ["Ada"]})", std::nullopt, "name must be text.", "name must be text."},
      {R"({"name": false})", std::nullopt, "name must be text.", "name must be text."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args);
    auto text = fields::text_field(parsed(c.args), "name");
    auto required = fields::required_text(parsed(c.args), "name");
    if (c.problem.empty()) {
      // Stops the test before the next line would dereference a failed result.
      ASSERT_TRUE(text.has_value());
      EXPECT_EQ(*text, c.text);
    } else {
      EXPECT_EQ(text.error(), c.problem);
    }
    // Rows without a required problem all hold text, which makes dereferencing c.text valid here.
    if (c.required_problem.empty())
      EXPECT_EQ(required.value(), *c.text);
    else
      EXPECT_EQ(required.error(), c.required_problem);
  }
  EXPECT_EQ(fields::id_field(parsed(R"({"id": ""})")).value(), "");
  EXPECT_EQ(fields::id_field(parsed(R"({})")).error(), "id is required.");
}

// A missing field leaves the notes as they are and null clears them, while empty text is a value
// to set, not another way to clear.
TEST(TextFields, NullableTextHasThreeOutcomes) {
  using K = fields::NullableText::Kind;
  EXPECT_EQ(fields::nullable_text(parsed("{}"), "notes")->kind, K::leave);
  EXPECT_EQ(fields::nullable_text(parsed(R"({"notes": null})"), "notes")->kind, K::clear);
  auto set = fields::nullable_text(parsed(R"({"notes": ""})"), "notes");
  EXPECT_EQ(set->kind, K::set);
  EXPECT_EQ(set->text, "");
  EXPECT_EQ(fields::nullable_text(parsed(R"({"notes": 1})"), "notes").error(), "notes must be text or null.");
}

TEST(NumberFields, MillisecondsAreWholeNonNegativeNumbers) {
  const std::string problem = "withinMs must be a whole number of milliseconds.";
  struct Case {
    const char* args;
    std::optional<long long> ms;
  };
  // The parser's number type decides. 1500.0 and 15e2 are whole but parse as floating point, and
  // -0 parses as a signed integer, so they are refused. 18446744073709551615 is the largest
  // unsigned 64-bit value: it is accepted and capped at the longest duration. One more no longer
  // fits, becomes floating point and is refused.
  const Case cases[] = {
      {R"({"withinMs": 1500})", 1500},
      {R"({"withinMs": 0})", 0},
      {R"({"withinMs": 18446744073709551615})", std::chrono::milliseconds::max().count()},
      {R"({"withinMs": 1500.0})", std::nullopt},
      {R"({"withinMs": 15e2})", std::nullopt},
      {R"({"withinMs": -1})", std::nullopt},
      {R"({"withinMs": -0})", std::nullopt},
      {R"({"withinMs": 18446744073709551616})", std::nullopt},
      {R"({"withinMs": "1500"})", std::nullopt},
      {R"({"withinMs": null})", std::nullopt},
      {R"({})", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args);
    auto read = fields::milliseconds_field(parsed(c.args), "withinMs");
    if (c.ms)
      EXPECT_EQ(read.value().count(), *c.ms);
    else
      EXPECT_EQ(read.error(), problem);
  }
}

// An empty list and empty items are kept, but one item of another type fails the whole list. A
// missing or null list is a problem too, not an empty list.
TEST(ListFields, TextListsStopAtTheFirstOtherItem) {
  EXPECT_EQ(fields::text_list(parsed(R"({"to": []})"), "to").value(), std::vector<std::string>{});
  EXPECT_EQ(fields::text_list(parsed(R"({"to": ["a", ""]})"), "to").value(), (std::vector<std::string>{"a", ""}));
  for (const char* bad : {R"({"to": ["a", 1]})", R"({"to": "a"})", R"({"to": null})", R"({})"})
    EXPECT_EQ(fields::text_list(parsed(bad), "to").error(), "to must be a list of text.") << bad;
}

TEST(MomentFields, ReadTimesDaysAndProblems) {
  // Missing and null both succeed with an empty optional, so an error is left for values that are
  // present but unusable.
  EXPECT_EQ(fields::moment_field(parsed("{}"), "start").value(), std::nullopt);
  EXPECT_EQ(fields::moment_field(parsed(R"({"start": null})"), "start").value(), std::nullopt);
  EXPECT_EQ(fields::moment_field(parsed(R"({"start": 5})"), "start").error(), "start must be a time or a date.");
  auto day = fields::moment_field(parsed(R"({"start": "2026-11-10"})"), "start");
  // The first star opens the expected result, the second the optional inside it. A bare date must
  // come back as a Day, not as a time at midnight.
  EXPECT_EQ(**day, moments::Moment(moments::Day{2026, 11, 10}));
  EXPECT_EQ(
      fields::moment_field(parsed(R"({"start": "soon"})"), "start").error(),
      "\"soon\" is not a time with its offset, such as 2026-11-10T09:00:00+01:00, or a date, such as 2026-11-10.");
}

}  // namespace
