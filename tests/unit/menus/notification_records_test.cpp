// The engine's notification records, clicks and feed updates, read and written.
#include "notify/posted.hpp"
#include "notify/update.hpp"

#include <gtest/gtest.h>

using nlohmann::json;
using namespace notify;

namespace {

json posted_json(int id, const std::string& title, json body = nullptr) {
  return {{"id", id}, {"module", "mail"}, {"key", "k" + std::to_string(id)}, {"title", title}, {"body", body}};
}

json update_json() {
  return {{"epoch", "e1"},
          {"badge", 3},
          {"menuBar", json::array({{{"module", "mail"}, {"items", json::array({{{"title", "Inbox"}, {"open", "x"}}})}}})},
          {"recent", json::array({posted_json(1, "One")})},
          {"show", json::array({posted_json(2, "Two", "body")})},
          {"withdraw", json::array()},
          {"upTo", 7}};
}

}  // namespace

TEST(PostedRecord, ReadsBothFormsAndWritesEveryKeyBack) {
  const json object = {{"id", -5},       {"module", "m"}, {"key", "k"}, {"title", "T"}, {"body", "B"},
                       {"open", {{"a", 1}}}, {"action", {{"label", "Go"}, {"ref", "m/run"}}}, {"extra", true}};
  auto read = parse_posted(object);
  ASSERT_TRUE(read) << read.error();
  EXPECT_EQ(read->id, -5);
  EXPECT_EQ(read->body, "B");
  ASSERT_TRUE(read->action);
  EXPECT_FALSE(read->action->args);

  const json array = json::array({-5, "m", "k", "T", "B", {{"a", 1}}, {{"label", "Go"}, {"ref", "m/run"}}});
  EXPECT_EQ(parse_posted(array), read);

  const json out = written(*read);
  EXPECT_EQ(out.size(), 7u);
  EXPECT_TRUE(out["action"]["args"].is_null());
  EXPECT_EQ(parse_posted(out), read);

  auto bare = parse_posted(json::array({1, "m", "k", "T", nullptr, nullptr, nullptr}));
  ASSERT_TRUE(bare);
  const json written_bare = written(*bare);
  EXPECT_TRUE(written_bare["body"].is_null() && written_bare["open"].is_null() && written_bare["action"].is_null());
}

TEST(PostedRecord, RefusesWhatIsMissingOrOfTheWrongType) {
  const json good = posted_json(1, "T");
  auto without = [&](const char* key) {
    json v = good;
    v.erase(key);
    return v;
  };
  auto with = [&](const char* key, json value) {
    json v = good;
    v[key] = std::move(value);
    return v;
  };
  const std::vector<std::pair<std::string, json>> bad{
      {"no title", without("title")},
      {"title a number", with("title", 3)},
      {"id beyond 32 bits", with("id", 2147483648LL)},
      {"id a fraction", with("id", 1.5)},
      {"id a text", with("id", "1")},
      {"body a number", with("body", 1)},
      {"action without ref", with("action", {{"label", "L"}})},
      {"action a text", with("action", "m/a")},
      {"six values", json::array({1, "m", "k", "T", nullptr, nullptr})},
      {"a text", "T"},
  };
  for (const auto& [name, value] : bad) EXPECT_FALSE(parse_posted(value)) << name;
  EXPECT_TRUE(parse_posted(with("id", -2147483648LL)));
}

TEST(Clicks, SplitTheRefAtTheFirstSlashAndOpenObjectsWhereShown) {
  auto module = run("Reply", "mail/send/now", std::nullopt);
  ASSERT_TRUE(module);
  const auto& click = std::get<ModuleClick>(*module);
  EXPECT_EQ(click.label, "Reply");
  EXPECT_EQ(click.params, (json{{"module", "mail"}, {"action", "send/now"}, {"args", nullptr}}));
  EXPECT_EQ(std::get<ModuleClick>(*run("L", "/", json{1})).params,
            (json{{"module", ""}, {"action", ""}, {"args", json{1}}}));
  EXPECT_FALSE(run("L", "noslash", std::nullopt));

  EXPECT_EQ(open(std::nullopt), Click(NoClick{}));
  EXPECT_EQ(std::get<ShellClick>(open(json{{"page", "x"}, {"whereShown", false}})).params,
            (json{{"command", "link.open"}, {"args", {{"page", "x"}, {"whereShown", true}}}}));
  for (const json& value : {json("text"), json(4), json::array({1}), json(true)})
    EXPECT_EQ(std::get<ShellClick>(open(value)).params["args"], value) << value;
}

TEST(Clicks, TheBodyOpensAndAnyOtherIdRunsTheAction) {
  auto posted = *parse_posted({{"id", 1}, {"module", "m"}, {"key", "k"}, {"title", "T"}, {"open", "there"},
                               {"action", {{"label", "default"}, {"ref", "m/act"}}}});
  EXPECT_TRUE(std::holds_alternative<ShellClick>(click_of(posted, "tap")));
  EXPECT_TRUE(std::holds_alternative<ModuleClick>(click_of(posted, "run")));
  EXPECT_TRUE(std::holds_alternative<ModuleClick>(click_of(posted, "anything")));
  posted.action->ref = "noslash";
  EXPECT_TRUE(std::holds_alternative<ShellClick>(click_of(posted, "run")));
  posted.open.reset();
  EXPECT_TRUE(std::holds_alternative<NoClick>(click_of(posted, "run")));
  EXPECT_EQ(clicked_params(posted), (json{{"module", "m"}, {"key", "k"}}));
}

TEST(Clicks, EveryLabelMarkIsReplaced) {
  EXPECT_EQ(with_label("{label} did not work", "Settings"), "Settings did not work");
  EXPECT_EQ(with_label("{label}/{label}", "A"), "A/A");
  EXPECT_EQ(with_label("no mark", "A"), "no mark");
  EXPECT_EQ(with_label("{label}", "{label}"), "{label}");
}

TEST(FeedUpdate, ReadsAllSevenKeysAndRefusesTheWholeUpdateForOneBadPart) {
  auto update = parse_update(update_json());
  ASSERT_TRUE(update) << update.error();
  EXPECT_EQ(update->epoch, "e1");
  EXPECT_EQ(update->badge, 3);
  EXPECT_EQ(update->up_to, 7);
  ASSERT_EQ(update->menu_bar.size(), 1u);
  EXPECT_EQ(update->show.at(0).body, "body");

  std::vector<std::pair<std::string, json>> bad;
  for (const char* key : {"epoch", "badge", "menuBar", "recent", "show", "withdraw", "upTo"}) {
    json v = update_json();
    v.erase(key);
    bad.emplace_back(std::string("without ") + key, v);
  }
  json v = update_json();
  v["badge"] = "3";
  bad.emplace_back("badge as text", v);
  v = update_json();
  v["upTo"] = 1LL << 40;
  bad.emplace_back("upTo beyond 32 bits", v);
  v = update_json();
  v["show"].push_back({{"id", 9}});
  bad.emplace_back("one bad show entry", v);
  v = update_json();
  v["menuBar"][0]["items"].push_back({{"title", "x"}, {"action", {{"args", 1}}}});
  bad.emplace_back("one bad menu item", v);
  for (const auto& [name, value] : bad) EXPECT_FALSE(parse_update(value)) << name;
}

TEST(FeedUpdate, ResumePointAndEpochs) {
  EXPECT_FALSE(subscribe_params(std::nullopt));
  EXPECT_EQ(subscribe_params(Resume{"e", -3}), (json{{"epoch", "e"}, {"after", -3}}));
  EXPECT_FALSE(epoch_changed(std::nullopt, "e"));
  EXPECT_FALSE(epoch_changed(Resume{"e", 1}, "e"));
  EXPECT_TRUE(epoch_changed(Resume{"e", 1}, "e2"));
  EXPECT_TRUE(epoch_changed(Resume{"", 1}, "e"));
}

TEST(DeliveredTable, WithdrawalsMatchTitleAndBodyByteForByte) {
  Delivered delivered;
  delivered.add({10, std::nullopt, "Hi", std::string("there")});
  delivered.add({11, std::nullopt, "Hi", std::nullopt});
  delivered.add({12, std::nullopt, "Hi", std::string("")});
  delivered.add({13, std::nullopt, "Hi", std::string("there")});
  delivered.add({14, std::nullopt, "hi", std::string("there")});

  auto withdrawn = [](std::optional<std::string> body) {
    Posted p;
    p.title = "Hi";
    p.body = std::move(body);
    return std::vector<Posted>{p};
  };
  EXPECT_EQ(delivered.matching(withdrawn("there")), (std::vector<std::uint32_t>{10, 13}));
  EXPECT_EQ(delivered.matching(withdrawn(std::nullopt)), (std::vector<std::uint32_t>{11, 12}));
  EXPECT_TRUE(delivered.matching(withdrawn("There")).empty());
  EXPECT_TRUE(delivered.matching(withdrawn("")).empty());

  delivered.closed(10);
  EXPECT_EQ(delivered.matching(withdrawn("there")), (std::vector<std::uint32_t>{13}));
  EXPECT_EQ(delivered.all(), (std::vector<std::uint32_t>{11, 12, 13, 14}));
}
