#include "support/system_role.hpp"
#include "rpc/engine_client.hpp"
#include "support/async.hpp"
#include "support/standin.hpp"
#include "system/photos/service.hpp"
#include "system/role/system.hpp"
#include "system/role/table.hpp"
#include "system/stores/local_stores.hpp"
#include "unit/system/photos/heic_fixture.hpp"

#include <gtest/gtest.h>

#include <future>
#include <set>
#include <stdexcept>

namespace {

using nlohmann::json;
using namespace std::chrono_literals;
using namespace system_requests;

// Adds a gate that holds the "slow" service until a test, or at the latest TearDown, opens it.
class SystemRole : public testsupport::SystemRoleTest {
 protected:
  // The gate opens first. If a test failed before opening it, a handler would still be waiting on
  // it while the role is being shut down.
  void TearDown() override {
    release_slow();
    SystemRoleTest::TearDown();
  }

  // Both the test and TearDown call this, and setting a promise twice throws, hence call_once.
  void release_slow() {
    std::call_once(released_, [this] { slow_gate_.set_value(); });
  }

  std::promise<void> slow_gate_;
  // Must stay below slow_gate_, since members are initialised in the order they are declared. It
  // is shared so that handlers can hold their own copies.
  std::shared_future<void> slow_open_ = slow_gate_.get_future().share();
  std::once_flag released_;
  std::vector<SystemService> rows;  // outlives the role's handler
};

TEST_F(SystemRole, AnswersEachRequestOnceAndASlowOneHoldsNoOtherBack) {
  // The photos row as the app has it, over a store in the test's home where Photos is refused.
  ASSERT_TRUE(stores::use_folder(home_));
  auto store = stores::SqliteRecordStore::open(stores::file_of(photos::photos_service));
  // The refusal is stored before the real photos row is used, so request 4 below is denied.
  ASSERT_TRUE(store && store->set_access("photos", stores::Access::denied));
  for (const char* real : {"photos", "files"}) rows.push_back(*service_named(system_services(), real));
  // A local copy lets the handler capture the future by value, without reaching into the fixture.
  auto slow_open = slow_open_;
  rows.push_back(SystemService{"slow", [] { return std::string("allowed"); },
                               [slow_open](const std::string&, const json&) -> Outcome {
                                 slow_open.wait();
                                 return json("late");
                               },
                               [](ChangeCallback) {}});
  rows.push_back(SystemService{"quick", [] { return std::string("denied"); },
                               [](const std::string& tool, const json& args) -> Outcome {
                                 // Stands for a service that breaks in the middle of a call;
                                 // request 6 shows what the engine is told.
                                 if (tool == "crash") throw std::runtime_error("broken");
                                 return json{{"tool", tool}, {"args", args}};
                               },
                               [](ChangeCallback) {}});
  auto context = std::make_shared<Context>(default_context());
  context->services = rows;
  // This person says yes at once, whatever the question, so a false answer to a confirm request
  // must come from the role itself.
  context->ask_person = [](const confirm::Question&, auto, confirm::Reply reply) { reply(confirm::Said::yes); };
  attach::serve_role(
      app_, "system", [] {}, system_handler(app_, context), 50ms);
  ASSERT_TRUE(attached());

  // The blocked request goes first, so a role that worked through its requests one by one would
  // never get to number 2.
  push(json::parse(R"({"id": 1, "kind": "system.call", "service": "slow", "tool": "wait"})"));
  push(json::parse(R"({"id": 2, "kind": "system.call", "service": "quick", "tool": "now", "args": {"a": 1}})"));
  ASSERT_TRUE(answered(2));
  EXPECT_TRUE(answers_for(1).empty());  // still waiting, and nothing waited for it
  EXPECT_EQ(answers_for(2).at(0), json::parse(R"({"id": 2, "result": {"answer": {"tool": "now", "args": {"a": 1}}}})"));

  // Each request is paired with its whole answer. Requests 10 and 11 differ, apart from the id,
  // only in withinMs: 9999 gives false without a yes counting, 60000 gives the token back. In 6
  // the exception's own text, "broken", does not reach the engine, and 13 shows that service names
  // are matched by case.
  const std::vector<std::pair<const char*, const char*>> cases = {
      {R"({"id": 3, "kind": "system.access", "service": "quick"})", R"({"id": 3, "result": "denied"})"},
      {R"({"id": 4, "kind": "system.call", "service": "photos", "tool": "find_photos"})",
       R"({"id": 4, "result": {"denied": true}})"},
      {R"({"id": 5, "kind": "system.call", "service": "files", "tool": "delete", "args": {"folder": "/"}})",
       R"({"id": 5, "problem": "Files has no tool \"delete\"."})"},
      {R"({"id": 6, "kind": "system.call", "service": "quick", "tool": "crash"})",
       R"({"id": 6, "problem": "The computer stopped before answering."})"},
      {R"({"id": 7})", R"({"id": 7, "problem": "The window could not read the request: kind is required."})"},
      {R"({"id": 8, "kind": 7})",
       R"({"id": 8, "problem": "The window could not read the request: kind must be text."})"},
      {R"({"id": 9, "kind": "system.call", "service": "files"})",
       R"({"id": 9, "problem": "The window could not read the request: tool is required."})"},
      {R"({"id": 10, "kind": "confirm", "asking": "a", "detail": "b", "yes": "y", "no": "n", "pictures": [],
           "withinMs": 9999, "token": "t"})",
       R"({"id": 10, "result": false})"},
      {R"({"id": 11, "kind": "confirm", "asking": "a", "detail": "b", "yes": "y", "no": "n", "pictures": [],
           "withinMs": 60000, "token": "t"})",
       R"({"id": 11, "result": "t"})"},
      {R"({"id": 12, "kind": "signIn.open"})",
       R"({"id": 12, "problem": "The window could not read the request: title is required."})"},
      {R"({"id": 13, "kind": "system.access", "service": "Photos"})",
       R"({"id": 13, "problem": "The app has no system service \"Photos\"."})"},
  };
  // Requests without a readable id are only written to standard error.
  push(json::parse(R"({"id": "20", "kind": "system.access", "service": "files"})"));
  push(json::parse(R"({"id": -1, "kind": "system.access", "service": "files"})"));
  // A floating point 2.0 is not a readable id, though it equals the 2 already answered.
  push(json::parse(R"({"id": 2.0, "kind": "system.access", "service": "files"})"));
  // All are pushed before any answer is awaited, while request 1 is still blocked.
  for (const auto& [params, _] : cases) push(json::parse(params));
  for (const auto& [params, expected] : cases) {
    const auto id = json::parse(params)["id"];
    ASSERT_TRUE(answered(id)) << params;
    EXPECT_EQ(answers_for(id).at(0), json::parse(expected));
  }

  // Only now can request 1 finish. Its late answer must still arrive under its own id.
  release_slow();
  ASSERT_TRUE(answered(1));
  EXPECT_EQ(answers_for(1).at(0), json::parse(R"({"id": 1, "result": {"answer": "late"}})"));
  // Waiting for an answer shows at least one; this rules out a second one for the same id.
  for (int id = 1; id <= 13; ++id) EXPECT_EQ(answers_for(id).size(), 1u) << id;
  for (const auto& answer : logged("shell.answer")) EXPECT_TRUE(answer["id"].is_number_unsigned()) << answer.dump();
  EXPECT_TRUE(answers_for("20").empty());
  EXPECT_TRUE(answers_for(-1).empty());
  // Requests 1 and 2 and the 11 cases make 13. The three with unreadable ids must add none, and an
  // answer to 2.0 would show up here.
  EXPECT_EQ(logged("shell.answer").size(), 13u);
}

// Photos as a person keeps them in Pictures: a HEIC from a phone, a WebP, a phone's folder linked
// in, each folder an album, all through the engine's requests.
TEST_F(SystemRole, PhotosFromPicturesFoldersAnswerThroughTheRole) {
  ::setenv("TZ", "Europe/Stockholm", 1);
  ::tzset();
  ASSERT_TRUE(stores::use_folder(home_));
  auto store = stores::SqliteRecordStore::open(stores::file_of(photos::photos_service));
  // Access is stored as allowed beforehand, so no question stands between the requests and the
  // photos.
  ASSERT_TRUE(store && store->set_access("photos", stores::Access::allowed));
  const auto pictures = home_ / "Pictures";
  // The Exif time and its offset come back below as the photo's taken time,
  // 2026-11-10T09:00:00+01:00.
  auto heic = photo_fixture::heic(48, 32, photo_fixture::Exif{"2026:11:10 09:00:00", "+01:00"});
  auto webp = photo_fixture::webp(20, 10);
  ASSERT_TRUE(heic && webp);
  photo_fixture::write(home_ / "phone" / "DCIM" / "IMG_0001.HEIC", *heic);
  photo_fixture::write(pictures / "Drawings" / "cat.webp", *webp);
  // The folder lies outside Pictures and is reached only through this link. Its album is titled
  // "Phone" after the link, not "DCIM" after the target.
  std::filesystem::create_directory_symlink(home_ / "phone" / "DCIM", pictures / "Phone");
  photos::Options options;
  options.folder = pictures;
  rows.push_back(photos::row(std::make_shared<photos::Service>(std::move(options))));
  auto context = std::make_shared<Context>(default_context());
  context->services = rows;
  attach::serve_role(
      app_, "system", [] {}, system_handler(app_, context), 50ms);
  ASSERT_TRUE(attached());

  // Pushes one photos request and returns the answer inside its result. Each call needs an id not
  // used before, because answers are looked up by id and the first one is taken.
  const auto answer = [&](int id, const std::string& tool, const json& args) {
    push({{"id", id}, {"kind", "system.call"}, {"service", "photos"}, {"tool", tool}, {"args", args}});
    EXPECT_TRUE(answered(id)) << tool;
    const auto got = answers_for(id);
    return got.empty() ? json() : got.at(0)["result"]["answer"];
  };
  const auto albums = answer(1, "list_albums", json::object());
  ASSERT_EQ(albums["albums"].size(), 2u) << albums.dump();
  EXPECT_EQ(albums["albums"][0]["title"], "Drawings");
  EXPECT_EQ(albums["albums"][1]["title"], "Phone");
  // The album ids come from the first answer, so the test depends on their working in a later
  // request and not on their form.
  const auto phone = answer(2, "find_photos", {{"album", albums["albums"][1]["id"]}});
  ASSERT_EQ(phone["photos"].size(), 1u) << phone.dump();
  EXPECT_EQ(phone["photos"][0]["taken"], "2026-11-10T09:00:00+01:00");
  EXPECT_EQ(phone["photos"][0]["width"], 48);
  const auto drawings = answer(3, "find_photos", {{"album", albums["albums"][0]["id"]}});
  ASSERT_EQ(drawings["photos"].size(), 1u) << drawings.dump();
  // The WebP was made 20 wide and 10 high, so its size is read from the file too, as with the
  // HEIC.
  EXPECT_EQ(drawings["photos"][0]["height"], 10);
}

}  // namespace
