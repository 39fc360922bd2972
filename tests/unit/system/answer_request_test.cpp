/*
 * Checks the JSON answers that system requests get: access and tool calls on a service,
 * confirmations, and sign-in windows. The fixture holds one fake service and a person whose reply
 * a test can set. Each request is parsed from JSON text, answered against the shared context, and
 * compared as a whole, id included. Sign-in takes its own path, a coroutine that must be run to
 * its end on the runtime.
 */
#include "system/role/system.hpp"

#include "support/async.hpp"

#include <gtest/gtest.h>

namespace {

using namespace system_requests;
using namespace std::chrono_literals;

// A table of fake rows and a fake person, so the answers can be read without any store.
class AnswerRequest : public ::testing::Test {
 protected:
  runtime::Runtime runtime{1};
  // Work handed to the app runs inside the call that hands it over, so no app loop has to turn.
  core::Handle app{runtime, [](std::function<void()> work) { work(); }};
  std::vector<SystemService> rows{
      SystemService{"calendar", [] { return std::string("not_asked"); },
                    [](const std::string& tool, const json& args) -> Outcome {
                      // Echoing the arguments shows what reached the tool: a request without
                      // "args" arrives as {}, while an explicit null stays null.
                      if (tool == "echo") return json{{"args", args}};
                      if (tool == "refused") return std::unexpected(Failure::denied());
                      return std::unexpected(Failure::problem(no_tool("Calendar", tool)));
                    },
                    [](ChangeCallback) {}},
  };
  // Read through `this` only when a question is asked, so a test sets it before calling answer().
  confirm::Said said = confirm::Said::yes;
  Context context{rows, [this](const confirm::Question&, auto, confirm::Reply reply) { reply(said); },
                  [] { return confirm::Clock::now(); }, nullptr};

  json answer(const char* params) {
    auto request = parse_system_request(json::parse(params));
    EXPECT_TRUE(request.has_value()) << request.error();
    return answer_request(app, confirm::Clock::now(), *request, context).value();
  }
};

TEST_F(AnswerRequest, AnswersEachKind) {
  struct Case {
    const char* params;
    const char* answer;
  };
  // Service names match by exact case: "calendar" is found, "Calendar" is a problem. A refusal is
  // still a result, {"denied": true}, while an unknown tool is a problem. Cases 11 and 12 get the
  // same yes, but 12, with a picture and 9000 ms, yields false instead of its token.
  const Case cases[] = {
      {R"({"id": 3, "kind": "system.access", "service": "calendar"})", R"({"id": 3, "result": "not_asked"})"},
      {R"({"id": 4, "kind": "system.access", "service": "Calendar"})",
       R"({"id": 4, "problem": "The app has no system service \"Calendar\"."})"},
      {R"({"id": 6, "kind": "system.call", "service": "Calendar", "tool": "list_calendars"})",
       R"({"id": 6, "problem": "The app has no system service \"Calendar\"."})"},
      {R"({"id": 7, "kind": "system.call", "service": "calendar", "tool": "echo"})",
       R"({"id": 7, "result": {"answer": {"args": {}}}})"},
      {R"({"id": 8, "kind": "system.call", "service": "calendar", "tool": "echo", "args": null})",
       R"({"id": 8, "result": {"answer": {"args": null}}})"},
      {R"({"id": 9, "kind": "system.call", "service": "calendar", "tool": "refused"})",
       R"({"id": 9, "result": {"denied": true}})"},
      {R"({"id": 10, "kind": "system.call", "service": "calendar", "tool": "list_event"})",
       R"({"id": 10, "problem": "Calendar has no tool \"list_event\"."})"},
      {R"({"id": 11, "kind": "confirm", "asking": "a", "detail": "b", "yes": "y", "no": "n", "pictures": [],
           "withinMs": 60000, "token": "tok"})",
       R"({"id": 11, "result": "tok"})"},
      {R"({"id": 12, "kind": "confirm", "asking": "a", "detail": "b", "yes": "y", "no": "n", "pictures": ["x"],
           "withinMs": 9000, "token": "tok"})",
       R"({"id": 12, "result": false})"},
  };
  // Parsed values are compared, so key order and spacing do not matter.
  for (const auto& c : cases) EXPECT_EQ(answer(c.params), json::parse(c.answer)) << c.params;
}

TEST_F(AnswerRequest, ConfirmAnswersAlwaysAndSignInUsesItsWindows) {
  said = confirm::Said::always;
  EXPECT_EQ(answer(R"({"id": 1, "kind": "confirm", "asking": "a", "detail": "b", "yes": "y", "no": "n",
                       "always": "Always", "pictures": [], "withinMs": 60000, "token": "tok"})"),
            json::parse(R"({"id": 1, "result": {"always": "tok"}})"));
  // Copies the context on each call, so a handler set between two calls is seen by the second.
  const auto sign_in = [this](const char* params) {
    auto request = parse_system_request(json::parse(params));
    EXPECT_TRUE(request.has_value()) << request.error();
    return testsupport::run_sync(runtime, answer_sign_in(app, request->id, std::get<SignIn>(request->ask),
                                                         std::make_shared<const Context>(context)))
        .value();
  };
  EXPECT_EQ(sign_in(R"({"id": 4, "kind": "signIn.show", "window": "sign-in-1"})"),
            json::parse(R"({"id": 4, "result": {"unavailable": true}})"));
  // The handler's JSON becomes the "result", and its error text becomes the "problem".
  context.sign_in = [](core::Handle, SignIn s) -> asio::awaitable<std::expected<json, std::string>> {
    if (s.kind == "signIn.close") co_return std::unexpected(std::string("No such window."));
    co_return json{{"kind", s.kind}};
  };
  EXPECT_EQ(sign_in(R"({"id": 2, "kind": "signIn.show", "window": "sign-in-1"})"),
            json::parse(R"({"id": 2, "result": {"kind": "signIn.show"}})"));
  EXPECT_EQ(sign_in(R"({"id": 3, "kind": "signIn.close", "window": "sign-in-1"})"),
            json::parse(R"({"id": 3, "problem": "No such window."})"));
}

}  // namespace
