/*
 * Checks both ends of a system request: reading its JSON into a typed request, and shaping the
 * reply that goes back under the same id. Parsing gives either a request, whose ask is a variant
 * chosen by the kind, or one problem text for the first key that fails. The reply builders take an
 * id with a value or a failure and give params that can be compared as JSON. The tests share only
 * the constant confirm keys, so they can run in any order.
 */
#include "system/role/request.hpp"

#include "system/json_text.hpp"

#include <gtest/gtest.h>

namespace {

using namespace system_requests;
using nlohmann::json;

// A run of members without the enclosing braces, so a test can splice it after other keys and
// close the object itself. It leaves out "always", which lets a case add that key without a
// duplicate.
const std::string confirm_keys =
    R"("asking": "Send?", "detail": "To Ada", "yes": "Send", "no": "Cancel", "pictures": [], "withinMs": 60000, "token": "t1")";

// Every request kind and the problems of reading one, in the order the keys are read.
TEST(ParseSystemRequest, ReadsEachKindOrGivesItsProblem) {
  struct Case {
    std::string params;
    // The expected text is compared whole, so a change of wording in the parser fails here.
    std::string problem;  // empty: read
  };
  // Order matters where a row has several faults: the confirm row with "pictures": "p" also lacks
  // withinMs and token, yet only pictures is reported. An id may go up to 18446744073709551615,
  // the largest unsigned 64-bit number; one more is parsed by the JSON library as a floating-point
  // number and is refused just as 3.0 and 3e0 are. Text is checked for presence and type, not for
  // content, so an empty service is read.
  const std::vector<Case> cases = {
      {R"({"id": 3, "kind": "system.access", "service": "calendar"})", ""},
      {R"({"id": 3, "kind": "system.call", "service": "files", "tool": "list", "args": {"folder": "/"}})", ""},
      {R"({"id": 3, "kind": "confirm", )" + confirm_keys + "}", ""},
      {R"({"id": 3, "kind": "signIn.open", "title": "Mail", "url": "https://mail.example/"})", ""},
      {R"({"id": 3, "kind": "signIn.close", "window": "sign-in-2"})", ""},
      {R"({"id": 18446744073709551615, "kind": "system.access", "service": ""})", ""},
      {R"({"kind": "system.access", "service": "calendar"})", "id must be a whole number."},
      {R"({"id": null, "kind": "system.access"})", "id must be a whole number."},
      {R"({"id": "3", "kind": "system.access"})", "id must be a whole number."},
      {R"({"id": 3.0, "kind": "system.access"})", "id must be a whole number."},
      {R"({"id": 3e0, "kind": "system.access"})", "id must be a whole number."},
      {R"({"id": -1, "kind": "system.access"})", "id must be a whole number."},
      {R"({"id": 18446744073709551616, "kind": "system.access"})", "id must be a whole number."},
      {R"([3])", "id must be a whole number."},
      {R"({"id": 4})", "kind is required."},
      {R"({"id": 4, "kind": null})", "kind is required."},
      {R"({"id": 5, "kind": 7})", "kind must be text."},
      {R"({"id": 6, "kind": "system.access"})", "service is required."},
      {R"({"id": 6, "kind": "system.access", "service": 1})", "service must be text."},
      {R"({"id": 7, "kind": "system.call", "service": "files"})", "tool is required."},
      {R"({"id": 7, "kind": "system.call", "tool": "list"})", "service is required."},
      {R"({"id": 8, "kind": "System.access"})", "kind \"System.access\" is not a request the window knows."},
      {R"({"id": 8, "kind": " system.access"})", "kind \" system.access\" is not a request the window knows."},
      {R"({"id": 8, "kind": "signin.open"})", "kind \"signin.open\" is not a request the window knows."},
      {R"({"id": 8, "kind": "signIn"})", "kind \"signIn\" is not a request the window knows."},
      {R"({"id": 8, "kind": "signIn.anything"})", "kind \"signIn.anything\" is not a request the window knows."},
      {R"({"id": 8, "kind": "signIn.show", "window": "main"})", "window must be a sign-in window."},
      {R"({"id": 9, "kind": "confirm"})", "asking is required."},
      {R"({"id": 9, "kind": "confirm", "asking": "a", "detail": "b", "yes": "y", "no": "n", "always": 1})",
       "always must be text or null."},
      {R"({"id": 9, "kind": "confirm", "asking": "a", "detail": "b", "yes": "y", "no": "n", "pictures": "p"})",
       "pictures must be a list of text."},
      {R"({"id": 9, "kind": "confirm", "asking": "a", "detail": "b", "yes": "y", "no": "n", "pictures": [],
           "withinMs": 1.5})",
       "withinMs must be a whole number of milliseconds."},
      {R"({"id": 9, "kind": "confirm", "asking": "a", "detail": "b", "yes": "y", "no": "n", "pictures": [],
           "withinMs": 1})",
       "token is required."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.params);
    auto read = parse_system_request(json::parse(c.params));
    // The error is streamed only when the expectation fails, so a request that was read is never
    // asked for an error it does not hold.
    if (c.problem.empty())
      EXPECT_TRUE(read.has_value()) << read.error();
    else
      EXPECT_EQ(read.error(), c.problem);
  }
}

TEST(ParseSystemRequest, KeepsWhatEachKindCarries) {
  auto call =
      parse_system_request(json::parse(R"({"id": 7, "kind": "system.call", "service": "files", "tool": "list"})"));
  ASSERT_TRUE(call);
  EXPECT_EQ(call->id, 7u);
  EXPECT_EQ(std::get<Call>(call->ask).args, json::object());  // missing args: an empty object
  // An explicit null is kept as null, unlike a missing args, which becomes an empty object.
  auto null_args = parse_system_request(
      json::parse(R"({"id": 7, "kind": "system.call", "service": "files", "tool": "list", "args": null})"));
  EXPECT_TRUE(std::get<Call>(null_args->ask).args.is_null());
  // Names are neither trimmed nor checked here: " x" keeps its space, the empty tool is accepted,
  // and args may be a list.
  auto listed = parse_system_request(
      json::parse(R"({"id": 7, "kind": "system.call", "service": " x", "tool": "", "args": [1]})"));
  EXPECT_EQ(std::get<Call>(listed->ask).service, " x");
  EXPECT_EQ(std::get<Call>(listed->ask).args, json::parse("[1]"));

  // An explicit null for "always" reads the same as leaving the key out: no value.
  auto confirm =
      parse_system_request(json::parse(R"({"id": 1, "kind": "confirm", "always": null, )" + confirm_keys + "}"));
  // This refers into the parsed request, which must outlive it; std::get throws if the variant
  // holds another kind.
  const auto& c = std::get<confirm::Confirmation>(confirm->ask);
  EXPECT_EQ(c.asking, "Send?");
  EXPECT_EQ(c.within, std::chrono::milliseconds(60000));
  EXPECT_EQ(c.token, "t1");
  EXPECT_FALSE(c.always.has_value());

  // A sign-in request keeps its kind as text and its keys as JSON, so withinMs is looked up by
  // name, not through a typed member as in a confirmation.
  auto sign_in =
      parse_system_request(json::parse(R"({"id": 2, "kind": "signIn.wait", "cookies": ["sid"], "window": "sign-in-1",
                                                      "url": "https://a.example/", "withinMs": 5})"));
  EXPECT_EQ(std::get<SignIn>(sign_in->ask).kind, "signIn.wait");
  EXPECT_EQ(std::get<SignIn>(sign_in->ask).request["withinMs"], 5);
}

TEST(Answers, HaveTheirShapes) {
  EXPECT_EQ(answer_params(3, json{{"n", 1}}), json::parse(R"({"id": 3, "result": {"answer": {"n": 1}}})"));
  // A null answer is still an answer: the key is written with null, so the caller can tell it from
  // a failure.
  EXPECT_EQ(answer_params(3, json(nullptr)), json::parse(R"({"id": 3, "result": {"answer": null}})"));
  // Denied and unavailable are outcomes inside "result", while a problem stands beside the id and
  // there is no "result" at all.
  EXPECT_EQ(answer_params(3, std::unexpected(Failure::denied())),
            json::parse(R"({"id": 3, "result": {"denied": true}})"));
  EXPECT_EQ(answer_params(3, std::unexpected(Failure::unavailable())),
            json::parse(R"({"id": 3, "result": {"unavailable": true}})"));
  EXPECT_EQ(answer_params(3, std::unexpected(Failure::problem("id is required."))),
            json::parse(R"({"id": 3, "problem": "id is required."})"));
  // The access state goes directly under "result", without the "answer" wrapper that answer_params
  // adds.
  EXPECT_EQ(access_params(3, "not_asked"), json::parse(R"({"id": 3, "result": "not_asked"})"));
  EXPECT_EQ(result_params(3, json("t1")), json::parse(R"({"id": 3, "result": "t1"})"));
  // False is a value here, not a failure; only the unexpected side turns into "problem".
  EXPECT_EQ(result_params(3, json(false)), json::parse(R"({"id": 3, "result": false})"));
  EXPECT_EQ(result_params(3, std::unexpected(std::string("No."))), json::parse(R"({"id": 3, "problem": "No."})"));
  // The id stays a whole number on the wire, and keys come out sorted.
  EXPECT_EQ(answer_params(18446744073709551615u, std::unexpected(Failure::problem("p"))).value().dump(),
            R"({"id":18446744073709551615,"problem":"p"})");
}

// Text that is already written is placed inside the reply as text, while a JSON value stays a
// value; written() tells the two apart.
TEST(Answers, WrittenTextGoesInAsItStands) {
  JsonWriter text;
  text.begin_object();
  text.key("n");
  text.number(std::int64_t{1});
  text.key("s");
  // Covers both escaping and non-ASCII text: the quote comes out as \" and the é unchanged.
  text.string("é\"");
  text.end_object();
  // Finishing the writer moves from it, so it must not be used after this.
  const auto params = answer_params(18446744073709551615u, std::move(text).done());
  ASSERT_TRUE(params.written());
  // Compares exact text, so added spaces, a changed key order or a rounded id would fail here
  // though the parsed JSON might still match.
  EXPECT_EQ(params.written()->text(), R"({"id":18446744073709551615,"result":{"answer":{"n":1,"s":"é\""}}})");
  // The same reply must also be readable as a value equal to what its text parses to.
  EXPECT_EQ(params.value(), json::parse(R"({"id": 18446744073709551615, "result": {"answer": {"n": 1, "s": "é\""}}})"));
  // A value stays a value.
  EXPECT_FALSE(answer_params(3, json{{"n", 1}}).written());
}

}  // namespace
