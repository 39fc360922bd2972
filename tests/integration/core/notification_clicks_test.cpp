// A notification server that repeats clicks by the thousand, against an engine that holds its
// answers: each notice's click reaches the engine once while it is under way, no more than the
// bound are under way at once, and the rest are dropped with a count.
#include "core/main_window.hpp"
#include "notify/notify.hpp"
#include "notify/under_way.hpp"
#include "rpc/engine_client.hpp"
#include "support/async.hpp"
#include "support/fake_notifier.hpp"
#include "support/standin.hpp"
#include "words/words.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <set>
#include <string>
#include <vector>

namespace {

using nlohmann::json;
using namespace std::chrono_literals;
using testing_support::FakeNotifier;

json posted(int id) {
  return {{"id", id},
          {"module", "mail"},
          {"key", "k" + std::to_string(id)},
          {"title", "T" + std::to_string(id)},
          {"open", {{"thread", id}}}};
}

json update_showing(int notices) {
  json show = json::array();
  for (int id = 1; id <= notices; ++id) show.push_back(posted(id));
  return {{"epoch", "e"},
          {"badge", 0},
          {"menuBar", json::array()},
          {"recent", json::array()},
          {"show", std::move(show)},
          {"withdraw", json::array()},
          {"upTo", 1}};
}

class NotificationClicks : public ::testing::Test {
 protected:
  void start(const json& rules) {
    home_ = testsupport::make_temp_home();
    auto started = testsupport::StandIn::start({home_, json{{"rules", rules}}});
    ASSERT_TRUE(started) << started.error();
    standin_.emplace(std::move(*started));
    // Calls wait for their answers far longer than any test runs.
    app_.manage(std::make_shared<rpc::EngineClient>(standin_->socket_path(), 5s, 600s));
    app_.manage(std::make_shared<words::Spoken>(words::Words::english()));
    app_.manage(std::make_shared<core::MainWindow>(
        core::MainWindow{[shows = shows_, asked = asked_](const core::Handle&, const std::string& activation) {
          ++*shows;
          std::lock_guard lock(asked->mutex);
          asked->last = activation;
        }}));
    auto& notifications = app_.manage(std::make_shared<notify::Notifications>());
    auto fake = std::make_unique<FakeNotifier>();
    server_ = fake.get();
    notifications.notifier = std::move(fake);
    // Shared: the runtime's tasks may outlive the test's members.
    notifications.complain = [said = said_](const std::string& line) {
      std::lock_guard lock(said->mutex);
      said->lines.push_back(line);
    };
  }
  void TearDown() override {
    standin_.reset();
    std::error_code ec;
    if (!home_.empty()) std::filesystem::remove_all(home_, ec);
  }
  std::vector<json> logged(const std::string& method) {
    std::vector<json> out;
    for (auto& entry : standin_->requests())
      if (entry.value("method", "") == method) out.push_back(entry["params"]);
    return out;
  }
  // The clicks dropped, as the counts said on standard error add up.
  std::size_t said_dropped() {
    std::lock_guard lock(said_->mutex);
    std::size_t sum = 0;
    for (const auto& line : said_->lines)
      if (line.starts_with("dropped ")) sum += std::stoul(line.substr(8));
    return sum;
  }

  runtime::Runtime rt_{2};
  core::Handle app_ = testsupport::test_handle(rt_);
  std::filesystem::path home_;
  std::optional<testsupport::StandIn> standin_;
  FakeNotifier* server_ = nullptr;
  std::shared_ptr<std::atomic<int>> shows_ = std::make_shared<std::atomic<int>>(0);
  // The activation token of the last ask for the window.
  struct Asked {
    std::mutex mutex;
    std::string last;
  };
  std::shared_ptr<Asked> asked_ = std::make_shared<Asked>();
  struct Said {
    std::mutex mutex;
    std::vector<std::string> lines;
  };
  std::shared_ptr<Said> said_ = std::make_shared<Said>();
};

TEST_F(NotificationClicks, AStormIsOneClickPerNoticeUnderWayAndPastTheBoundACount) {
  start({{"notifications.clicked", {{"delay_ms", 600'000}, {"result", nullptr}}}});
  constexpr int notices = static_cast<int>(notify::max_clicks_under_way) + 4;
  notify::receive(app_, update_showing(notices));
  server_->answer();  // the server gives ids 1 to `notices`, in order

  // Each click comes with the server's activation token, as GNOME's server sends them.
  constexpr int rounds = 50;
  auto token = [](int round, std::uint32_t id) {
    return "shell/" + std::to_string(round) + "-" + std::to_string(id) + "_TIME9";
  };
  for (int round = 0; round < rounds; ++round)
    for (std::uint32_t id = 1; id <= notices; ++id) notify::on_action(app_, id, "default", token(round, id));

  // The first round takes every place; each later click on those notices is their same click, and
  // every click on the other four is dropped.
  const std::size_t dropped = 4 * rounds;
  ASSERT_TRUE(testsupport::eventually([&] { return said_dropped() == dropped; })) << said_dropped();
  ASSERT_TRUE(
      testsupport::eventually([&] { return logged("notifications.clicked").size() == notify::max_clicks_under_way; }));
  std::set<std::string> keys;
  for (const auto& params : logged("notifications.clicked")) keys.insert(params["key"].get<std::string>());
  std::set<std::string> first;
  for (int id = 1; id <= static_cast<int>(notify::max_clicks_under_way); ++id) first.insert("k" + std::to_string(id));
  EXPECT_EQ(keys, first);
  EXPECT_TRUE(logged("shell.do").empty()) << "each click still waits for its report";
  // Every click still asks for the window with its token: the app makes asks before the show runs
  // one show, with the last token; none is handed to the window on its own.
  EXPECT_EQ(*shows_, notices * rounds);
  std::lock_guard lock(asked_->mutex);
  EXPECT_EQ(asked_->last, token(rounds - 1, notices));
}

TEST_F(NotificationClicks, AClickAfterTheFirstIsDoneIsANewClick) {
  start({{"notifications.clicked", {{"result", nullptr}}}, {"shell.do", {{"result", nullptr}}}});
  notify::receive(app_, update_showing(1));
  server_->answer();
  notify::on_action(app_, 1, "default", "");
  ASSERT_TRUE(testsupport::eventually([&] { return logged("shell.do").size() == 1; }));
  // Once the first is carried out through, a click counts again.
  ASSERT_TRUE(testsupport::eventually([&] {
    notify::on_action(app_, 1, "default", "");
    return logged("notifications.clicked").size() >= 2;
  }));
  EXPECT_EQ(logged("notifications.clicked")[1], (json{{"module", "mail"}, {"key", "k1"}}));
  EXPECT_EQ(said_dropped(), 0u);
}

}  // namespace
