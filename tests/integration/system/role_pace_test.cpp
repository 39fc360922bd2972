// The "system" role's reading waits on its own work only: a main thread held up by other work (a
// storm of window shows) holds up no request that needs nothing of it, and what the role's own
// requests post there still runs in order when the main thread comes to it.
#include "rpc/engine_client.hpp"
#include "support/async.hpp"
#include "support/standin.hpp"
#include "support/system_role.hpp"
#include "system/role/system.hpp"
#include "system/stores/change_feed.hpp"

#include <gtest/gtest.h>

#include <deque>
#include <mutex>

namespace {

using nlohmann::json;
using namespace std::chrono_literals;
using namespace system_requests;

// A main thread that runs nothing until told.
struct HeldMain {
  std::mutex mutex;
  std::deque<std::function<void()>> work;
  std::size_t size() {
    std::lock_guard lock(mutex);
    return work.size();
  }
  void run_all() {
    for (;;) {
      std::function<void()> next;
      {
        std::lock_guard lock(mutex);
        if (work.empty()) return;
        next = std::move(work.front());
        work.pop_front();
      }
      next();
    }
  }
};

TEST(RolePace, RequestsAreAnsweredWhileOtherWorkHoldsTheMainThread) {
  const auto home = testsupport::make_temp_home();
  auto started = testsupport::StandIn::start({home});
  ASSERT_TRUE(started) << started.error();
  auto held = std::make_shared<HeldMain>();
  // A service that answers at once; outlives the role's handler.
  const std::vector<SystemService> rows = {
      SystemService{"quick", [] { return std::string("allowed"); },
                    [](const std::string&, const json&) -> Outcome { return json("now"); }, [](ChangeCallback) {}}};
  runtime::Runtime rt(2);
  core::Handle app(rt, [held](std::function<void()> work) {
    std::lock_guard lock(held->mutex);
    held->work.push_back(std::move(work));
  });
  app.manage(std::make_shared<rpc::EngineClient>(started->socket_path(), 5s, 30s));

  // Work of others fills the main thread's queue and does not run.
  constexpr std::size_t others = 1000;
  for (std::size_t i = 0; i < others; ++i) app.on_main([] {});

  auto replies = std::make_shared<std::vector<confirm::Reply>>();
  auto context = std::make_shared<Context>(default_context());
  context->services = rows;
  context->ask_person = [replies](const confirm::Question&, auto, confirm::Reply reply) {
    replies->push_back(std::move(reply));  // on the main thread
  };
  ASSERT_TRUE(testsupport::serve_system_role(app, *started, context));

  // Far more requests than the main thread's marks a reader could leave unrun.
  constexpr int quick = 200;
  for (int id = 1; id <= quick; ++id)
    ASSERT_FALSE(testsupport::ask_system_role(
                     *started, {{"id", id}, {"kind", "system.call"}, {"service", "quick"}, {"tool", "now"}})
                     .is_null())
        << id;

  // A question is the role's own main-thread work: posted, and asked once the main thread runs.
  for (int id = 1001; id <= 1003; ++id)
    ASSERT_TRUE(started->control({{"push",
                                   {{"method", "shell.attach"},
                                    {"match", {{"role", "system"}}},
                                    {"params", testsupport::confirm_question(id)}}}}));
  ASSERT_TRUE(testsupport::eventually([&] { return held->size() == others + 3; }));
  held->run_all();
  ASSERT_EQ(replies->size(), 3u);
  for (auto& reply : *replies) reply(confirm::Said::yes);
  ASSERT_TRUE(started->wait_for([](const std::vector<json>& entries) {
    int answered = 0;
    for (const auto& entry : entries)
      if (entry.value("method", "") == "shell.answer" && entry["params"].value("id", 0) > 1000) ++answered;
    return answered == 3;
  }));

  system_requests::stores::forget_subscribers();
  rt.stop();
  started->shutdown();
  std::filesystem::remove_all(home);
}

}  // namespace
