// A web view's command messages: read a piece per turn of the main thread, parsed aside when
// long, run in the order they came, and refused by their size before they are read.
#include "page/arrivals.hpp"
#include "support/turned_main.hpp"

#include <gtest/gtest.h>

namespace {

using nlohmann::json;

// A text handed over in pieces of `size` bytes, counting the pieces read.
struct Pieces {
  std::string text;
  std::size_t size;
  std::shared_ptr<std::size_t> read = std::make_shared<std::size_t>(0);

  page::Arrivals::NextPiece next() const {
    return [text = text, size = size, read = read, at = std::size_t{0}](std::string& into) mutable {
      if (at >= text.size()) return false;
      into.append(text, at, size);
      at += size;
      ++*read;
      return true;
    };
  }
};

class PageArrivals : public ::testing::Test {
 protected:
  runtime::Runtime rt_{1};
  testsupport::TurnedMain main_;
  core::Handle app_{rt_, [this](std::function<void()> work) { main_.post(std::move(work)); }};
  page::Arrivals arrivals_{app_};
  std::vector<std::string> ran_;

  std::optional<std::string> send(const std::string& name, const Pieces& pieces) {
    return arrivals_.arrive({name, pieces.text.size(), pieces.next(), [this, name](auto args) {
                               ran_.push_back(name + " " + (args ? args->dump() : "refused: " + args.error()));
                             }});
  }
};

std::string large_object(std::size_t bytes) { return R"({"blob":")" + std::string(bytes, 'x') + "\"}"; }

TEST_F(PageArrivals, AShortMessageRunsAtOnceAndALongOneAPieceAtATimeWhileLaterOnesWait) {
  ASSERT_FALSE(send("first", {R"({"a":1})", 4}));
  EXPECT_EQ(ran_, std::vector<std::string>{R"(first {"a":1})"}) << "nothing before it: read and run at once";

  const Pieces large{large_object(2 << 20), 64 << 10};
  ASSERT_FALSE(send("large", large));
  ASSERT_FALSE(send("after", {R"([1])", 4}));
  EXPECT_EQ(ran_.size(), 1u) << "both wait for the main thread's turns";
  // Work posted meanwhile gets its turn between the pieces.
  std::size_t pieces_before_other_work = 0;
  main_.post([&] { pieces_before_other_work = *large.read; });
  ASSERT_TRUE(main_.turn_until([&] { return ran_.size() == 3; }));
  EXPECT_LT(pieces_before_other_work, 3u);
  EXPECT_EQ(*large.read, (large.text.size() + large.size - 1) / large.size);
  EXPECT_TRUE(ran_[1].starts_with(R"(large {"blob":"xxx)")) << ran_[1].substr(0, 40);
  EXPECT_EQ(ran_[2], "after {}") << "arguments that are no object read as none";
}

TEST_F(PageArrivals, SizeAndJunkAreRefusedNamingTheCommand) {
  // Refused by the size known before reading: nothing of it is read.
  const Pieces over{std::string(page::max_arguments_bytes + 1, ' '), 64 << 10};
  EXPECT_EQ(send("engine_call", over), "engine_call: the arguments are larger than 32 MiB.");
  EXPECT_EQ(*over.read, 0u);

  struct Case {
    const char* name;
    std::string text;
    std::string ran;
  };
  const Case cases[] = {
      {"not json", "{\"a\":", "engine_call refused: engine_call: the arguments could not be read: "},
      {"too deep", std::string(100'000, '[') + std::string(100'000, ']'),
       "window_state_write refused: window_state_write: the arguments could not be read: nesting deeper than 512"},
      {"a NUL byte", std::string("{\"a\":\"") + '\0' + "\"}", "engine_call refused: engine_call: the arguments could"},
  };
  for (const auto& c : cases) {
    ran_.clear();
    const std::string name = c.ran.substr(0, c.ran.find(' '));
    ASSERT_FALSE(send(name, {c.text, 64 << 10})) << c.name;
    ASSERT_TRUE(main_.turn_until([&] { return !ran_.empty(); })) << c.name;
    EXPECT_TRUE(ran_[0].starts_with(c.ran)) << c.name << ": " << ran_[0];
  }
}

TEST_F(PageArrivals, AViewHasABoundedAmountOnItsWayAndItComesBackWhenRead) {
  const std::size_t each = page::max_arguments_bytes - 64;
  std::size_t taken = 0;
  std::optional<std::string> refused;
  for (; taken < 10; ++taken) {
    refused = send("engine_call", {large_object(each), 1 << 20});
    if (refused) break;
  }
  EXPECT_EQ(taken, page::max_arriving_bytes / page::max_arguments_bytes);
  EXPECT_EQ(refused, "engine_call: the window sent more than 64 MiB of commands at once.");
  ASSERT_TRUE(main_.turn_until([&] { return ran_.size() == taken; }));
  EXPECT_FALSE(send("engine_call", {large_object(each), 1 << 20})) << "room again once read";
  ASSERT_TRUE(main_.turn_until([&] { return ran_.size() == taken + 1; }));
}

}  // namespace
