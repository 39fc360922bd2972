// Channel messages on their way to the pages: what comes while a page has its batches on their
// way gathers into one batch, handed over in one main-thread turn, in the order it came.
#include "page/outbox.hpp"
#include "support/turned_main.hpp"

#include <gtest/gtest.h>

#include <mutex>

namespace {

using nlohmann::json;

// The page side: each batch handed over, held until the test has the page take it.
struct Handed {
  std::string label;
  std::uint64_t load;
  json batch;
  std::function<void()> taken;
};

class PageOutbox : public ::testing::Test {
 protected:
  runtime::Runtime rt_{1};
  testsupport::TurnedMain main_;
  core::Handle app_{rt_, [this](std::function<void()> work) { main_.post(std::move(work)); }};
  std::vector<Handed> handed_;
  std::vector<std::string> taken_;  // the messages whose `taken` ran, in order

  page::Outbox outbox(page::BatchBounds bounds = page::batch_bounds) {
    return page::Outbox(
        app_,
        [this](const page::Caller& caller, std::string batch, std::function<void()> taken) {
          handed_.push_back({caller.label, caller.load, json::parse(batch), std::move(taken)});
        },
        bounds);
  }
  void put(page::Outbox& box, const page::Caller& caller, int channel, const json& message) {
    box.put(caller, std::to_string(channel), message.dump(), [this, message] { taken_.push_back(message.dump()); });
  }
  // The batches handed over so far, as [channel, message] lists.
  std::vector<json> batches() const {
    std::vector<json> out;
    for (const auto& h : handed_) out.push_back(h.batch);
    return out;
  }
};

const page::Caller main_page{"main", 1};

TEST_F(PageOutbox, WhatComesBeforeTheTurnGoesInOneBatchInOrderAndIsTakenTogether) {
  auto box = outbox();
  put(box, main_page, 1, "a");
  put(box, main_page, 2, {{"n", 2}});
  put(box, main_page, 1, "c");
  ASSERT_TRUE(handed_.empty()) << "nothing is handed over off the main thread";
  main_.turn_all();
  ASSERT_EQ(batches(), std::vector<json>{json::parse(R"([[1, "a"], [2, {"n": 2}], [1, "c"]])")});
  EXPECT_TRUE(taken_.empty());
  handed_[0].taken();
  EXPECT_EQ(taken_, (std::vector<std::string>{R"("a")", R"({"n":2})", R"("c")"}));
}

TEST_F(PageOutbox, WhileTwoBatchesAreOnTheirWayTheRestGathersIntoTheNext) {
  auto box = outbox({.in_flight = 2});
  put(box, main_page, 1, 1);
  main_.turn_all();
  put(box, main_page, 1, 2);
  main_.turn_all();
  ASSERT_EQ(handed_.size(), 2u);
  for (int n = 3; n <= 6; ++n) put(box, main_page, 1, n);
  main_.turn_all();
  EXPECT_EQ(handed_.size(), 2u) << "two are on their way: the others wait";

  handed_[1].taken();  // taken out of order: any one taken makes room
  main_.turn_all();
  ASSERT_EQ(handed_.size(), 3u);
  EXPECT_EQ(handed_[2].batch, json::parse("[[1, 3], [1, 4], [1, 5], [1, 6]]"));
  put(box, main_page, 1, 7);
  main_.turn_all();
  EXPECT_EQ(handed_.size(), 3u);
  handed_[0].taken();
  main_.turn_all();
  ASSERT_EQ(handed_.size(), 4u);
  EXPECT_EQ(handed_[3].batch, json::parse("[[1, 7]]"));
}

TEST_F(PageOutbox, BatchesAreCutByCountAndSizeAndALongMessageGoesAlone) {
  auto box = outbox({.in_flight = 10, .messages = 3, .bytes = 40});
  const std::string text(30, 't');
  for (const json& m : {json(1), json(2), json(3), json(4), json(text), json(5), json(6)}) put(box, main_page, 1, m);
  main_.turn_all();
  EXPECT_EQ(batches(), (std::vector<json>{json::parse("[[1, 1], [1, 2], [1, 3]]"), json::parse("[[1, 4]]"),
                                          json::array({json::array({1, text})}), json::parse("[[1, 5], [1, 6]]")}));
}

TEST_F(PageOutbox, EachPageLoadHasItsOwnBatches) {
  auto box = outbox({.in_flight = 1});
  put(box, main_page, 1, "old page");
  main_.turn_all();
  put(box, {"main", 2}, 1, "new page");
  put(box, {"preview-1", 1}, 1, "preview");
  put(box, main_page, 1, "old page again");
  main_.turn_all();
  ASSERT_EQ(handed_.size(), 3u) << "the old page's batch on its way holds back only its own";
  EXPECT_EQ(handed_[1].load, 2u);
  EXPECT_EQ(handed_[1].batch, json::parse(R"([[1, "new page"]])"));
  EXPECT_EQ(handed_[2].label, "preview-1");
  // The old page went away: its batch is dropped, which counts as taken, and the rest follows.
  handed_[0].taken();
  main_.turn_all();
  ASSERT_EQ(handed_.size(), 4u);
  EXPECT_EQ(handed_[3].batch, json::parse(R"([[1, "old page again"]])"));
}

TEST_F(PageOutbox, PutsFromManyThreadsKeepEachThreadsOrder) {
  auto box = outbox();
  constexpr int threads = 4, each = 2000;
  std::vector<std::thread> putting;
  for (int t = 0; t < threads; ++t)
    putting.emplace_back([&, t] {
      for (int n = 0; n < each; ++n) box.put(main_page, std::to_string(t), std::to_string(n));
    });
  std::vector<int> next(threads, 0);
  int seen = 0;
  bool ordered = true;
  ASSERT_TRUE(main_.turn_until([&] {
    for (auto& h : handed_) {
      for (const auto& pair : h.batch) {
        ordered = ordered && pair[1] == next[pair[0].get<int>()]++;
        ++seen;
      }
      h.taken();
    }
    handed_.clear();
    return seen == threads * each;
  }));
  for (auto& t : putting) t.join();
  EXPECT_TRUE(ordered);
}

}  // namespace
