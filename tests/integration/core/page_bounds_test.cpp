// The page's subscriptions under a runaway page or engine: a page holds a bounded number of them,
// descriptors stay for calls, and a flood of events waits in the engine's socket until the page
// takes what it was given.
#include "page/commands.hpp"
#include "page/subscriptions.hpp"
#include "rpc/engine_client.hpp"
#include "support/async.hpp"
#include "support/standin.hpp"

#include <gtest/gtest.h>
#include <sys/resource.h>

#include <deque>
#include <future>
#include <mutex>

namespace {

using nlohmann::json;
using namespace std::chrono_literals;

// A page that keeps every message it is given and takes them only when told.
class HoldingViews final : public page::Views {
 public:
  bool showing(const page::Caller&) const override { return true; }
  std::expected<void, std::string> deliver(const page::Caller&, const json&, std::string message,
                                           std::function<void()> taken) override {
    std::lock_guard lock(mutex_);
    ++given_;
    if (message == page::close_event()) ++closed_;
    if (taken) untaken_.push_back(std::move(taken));
    return {};
  }
  std::size_t given() const {
    std::lock_guard lock(mutex_);
    return given_;
  }
  // The page takes what it holds.
  void take_all() {
    std::deque<std::function<void()>> now;
    {
      std::lock_guard lock(mutex_);
      now.swap(untaken_);
    }
    for (auto& taken : now) taken();
  }

 private:
  mutable std::mutex mutex_;
  std::size_t given_ = 0, closed_ = 0;
  std::deque<std::function<void()>> untaken_;
};

class PageBounds : public ::testing::Test {
 protected:
  void SetUp() override {
    home_ = testsupport::make_temp_home();
    auto started = testsupport::StandIn::start({home_});
    ASSERT_TRUE(started) << started.error();
    standin_.emplace(std::move(*started));
    app_.manage(std::make_shared<rpc::EngineClient>(standin_->socket_path(), 5s, 60s));
    app_.manage(std::make_shared<page::Subscriptions>());
    app_.manage(std::make_shared<page::Calls>());
    views_ = std::make_shared<HoldingViews>();
    app_.manage<page::Views>(views_);
  }
  void TearDown() override {
    rt_.stop();
    standin_.reset();
    std::filesystem::remove_all(home_);
  }

  page::Outcome command(const std::string& label, const std::string& name, const json& args) {
    auto promise = std::make_shared<std::promise<page::Outcome>>();
    auto outcome = promise->get_future();
    EXPECT_TRUE(page::command_handler(app_, page::Caller{label, 1}, name, args,
                                      [promise](page::Outcome o) { promise->set_value(std::move(o)); }));
    return outcome.get();
  }
  page::Outcome subscribe(const std::string& label, int channel) {
    return command(label, "engine_subscribe", {{"method", "test.subscribe"}, {"channel", channel}});
  }
  std::size_t subscribers() {
    auto count = standin_->control({{"subscribers", {{"method", "test.subscribe"}}}});
    return count ? (*count)["count"].get<std::size_t>() : 0;
  }

  runtime::Runtime rt_{2};
  core::Handle app_ = testsupport::test_handle(rt_);
  std::filesystem::path home_;
  std::optional<testsupport::StandIn> standin_;
  std::shared_ptr<HoldingViews> views_;
};

// Lowers this process's soft open-file limit while it lives.
class SoftLimit {
 public:
  explicit SoftLimit(rlim_t soft) {
    ok_ = ::getrlimit(RLIMIT_NOFILE, &before_) == 0 && before_.rlim_max >= soft;
    if (!ok_) return;
    rlimit lowered = before_;
    lowered.rlim_cur = soft;
    ok_ = ::setrlimit(RLIMIT_NOFILE, &lowered) == 0;
  }
  ~SoftLimit() {
    if (ok_) ::setrlimit(RLIMIT_NOFILE, &before_);
  }
  bool ok() const { return ok_; }

 private:
  rlimit before_{};
  bool ok_ = false;
};

TEST_F(PageBounds, APageHoldsABoundedNumberOfSubscriptionsAndCallsKeepTheirDescriptors) {
  // A limit of 1,400 leaves page subscriptions 1,050 in all (a quarter is kept back).
  SoftLimit limit(1400);
  ASSERT_TRUE(limit.ok());
  for (std::size_t i = 0; i < page::max_per_view; ++i) {
    auto opened = subscribe("main", 1);
    ASSERT_TRUE(opened.ok) << i << ": " << opened.value.dump();
  }
  auto one_more = subscribe("main", 1);
  EXPECT_FALSE(one_more.ok);
  EXPECT_EQ(one_more.value, page::too_many_subscriptions);

  std::size_t preview = 0;
  page::Outcome refused;
  for (;;) {
    auto opened = subscribe("preview-1", 2);
    if (!opened.ok) {
      refused = opened;
      break;
    }
    ASSERT_LT(++preview, page::max_per_view);
  }
  EXPECT_EQ(refused.value, page::no_descriptors_left);
  EXPECT_EQ(page::max_per_view + preview, 1050u);
  EXPECT_EQ(subscribers(), 1050u) << "a refused subscription reaches the engine not at all";

  // Calls still have descriptors.
  ASSERT_TRUE(standin_->control({{"rules", {{"test.plain", {{"result", 5}}}}}}));
  auto called = command("main", "engine_call", {{"method", "test.plain"}});
  EXPECT_TRUE(called.ok) << called.value.dump();

  // Places come back when subscriptions end.
  ASSERT_TRUE(app_.state<page::Subscriptions>().stop_all_of("main"));
  ASSERT_TRUE(testsupport::eventually([&] { return app_.state<page::Subscriptions>().places() == preview; }, 60s));
  EXPECT_TRUE(subscribe("main", 1).ok);
}

TEST_F(PageBounds, AFloodOfEventsWaitsUntilThePageTakesWhatItWasGiven) {
  auto opened = subscribe("main", 1);
  ASSERT_TRUE(opened.ok) << opened.value.dump();
  constexpr std::size_t events = 100'000;
  const json flood = {{"method", "test.subscribe"},
                      {"make",
                       {{"head", ""},
                        {"fill", R"({"jsonrpc":"2.0","method":"test.subscribe","params":1})"
                                 "\n"},
                        {"count", events},
                        {"tail", ""}}}};
  // The stand-in answers the push once its socket took every line, which waits for the page here.
  auto pushed = std::async(std::launch::async, [&] { return standin_->control({{"push_raw", flood}}); });

  const std::size_t bound = page::events_on_their_way.items;
  ASSERT_TRUE(testsupport::eventually([&] { return views_->given() >= bound; }, 60s));
  // Nothing taken, nothing more given: the rest waits in the engine's socket.
  std::this_thread::sleep_for(200ms);
  EXPECT_EQ(views_->given(), bound);

  // Taken as it comes, every event reaches the page.
  ASSERT_TRUE(testsupport::eventually(
      [&] {
        views_->take_all();
        return views_->given() >= events;
      },
      120s));
  EXPECT_EQ(views_->given(), events);
  auto sent = pushed.get();
  ASSERT_TRUE(sent) << sent.error();
  EXPECT_EQ((*sent)["sent"], 1);
}

}  // namespace
