#include "config/assets.hpp"
#include "config/context.hpp"
#include "navigation/web_pages.hpp"
#include "page/bridge.hpp"
#include "page/commands.hpp"
#include "page/subscriptions.hpp"

#include <gtest/gtest.h>

using nlohmann::json;

TEST(RoleRule, OnlyTheWindowRoleMayAttach) {
  struct Case {
    const char* method;
    std::optional<json> params;
    bool refused;
  };
  const Case cases[] = {
      {"shell.attach", json{{"role", "window"}}, false},
      {"shell.attach", json{{"role", "system"}}, true},
      {"shell.attach", json{{"role", 5}}, true},
      {"shell.attach", json::object(), true},
      {"shell.attach", json(nullptr), true},
      {"shell.attach", std::nullopt, true},
      {"shell.attach", json::array({"window"}), true},
      {"Shell.attach", json{{"role", "system"}}, false},
      {"shell.attach ", json{{"role", "system"}}, false},
  };
  for (const auto& c : cases) {
    auto refusal = page::role_refusal(c.method, c.params);
    EXPECT_EQ(refusal.has_value(), c.refused) << c.method << " " << (c.params ? c.params->dump() : "none");
    if (refusal) {
      EXPECT_EQ(*refusal, "Only the app's own window can attach as the shell.");
    }
  }
}

TEST(CallTimeout, LongOnlyForTheTwoConnectorMethods) {
  EXPECT_EQ(page::call_timeout("connectors.setPermission"), std::chrono::seconds(200));
  EXPECT_EQ(page::call_timeout("connectors.call"), std::chrono::seconds(200));
  for (const char* method : {"modules.runAction", "connectors.callX", "Connectors.call", "version", ""})
    EXPECT_EQ(page::call_timeout(method), std::chrono::seconds(30)) << method;
  EXPECT_EQ(page::run_action_timeout, std::chrono::seconds(600));
}

TEST(PageShapes, AnswersAndFailuresKeepTheirMembersInOrder) {
  EXPECT_EQ(page::answer_json({json{{"b", 1}, {"a", 2}}, std::nullopt}).dump(),
            R"({"result":{"a":2,"b":1},"took":null})");
  EXPECT_EQ(page::answer_json({nullptr, json(12)}).dump(), R"({"result":null,"took":12})");
  EXPECT_EQ(page::failure_json({"Nope.", "denied", true}).dump(),
            R"({"message":"Nope.","reason":"denied","spoken":true})");
  EXPECT_EQ(page::failure_json({"Nope.", std::nullopt, false}).dump(), R"({"message":"Nope."})");
}

TEST(Subscriptions, StopAllOfEndsOnlyThatWebViewsEntries) {
  page::Subscriptions table;
  std::vector<std::shared_ptr<std::atomic<bool>>> flags;
  for (const char* label : {"main", "preview-1", "main"}) {
    const auto id = table.next_id();
    ASSERT_TRUE(table.track(id, [&]() -> std::expected<page::Pump, std::string> {
      page::Pump pump{label, {}};
      flags.push_back(pump.stopped);
      return pump;
    }));
  }
  ASSERT_TRUE(table.stop_all_of("main"));
  EXPECT_TRUE(*flags[0]);
  EXPECT_FALSE(*flags[1]);
  EXPECT_TRUE(*flags[2]);
  EXPECT_EQ(table.count().value(), 1u);
  auto removed = table.untrack(2);
  ASSERT_TRUE(removed && *removed);
  EXPECT_EQ((*removed)->label, "preview-1");
  EXPECT_EQ(table.untrack(2).value(), std::nullopt) << "a second untrack finds nothing";
  EXPECT_EQ(table.untrack(99).value(), std::nullopt);
  EXPECT_EQ(table.next_id(), 4u) << "ids keep rising";
}

TEST(Subscriptions, ARefusedStartLeavesAGapAndAPoisonedTableRefuses) {
  page::Subscriptions table;
  const auto id = table.next_id();
  auto refused = table.track(id, [] { return std::expected<page::Pump, std::string>(std::unexpected("closed")); });
  EXPECT_EQ(refused.error(), "closed");
  EXPECT_EQ(table.next_id(), 2u);
  table.poison_for_test();
  EXPECT_EQ(table.stop_all_of("main").error(), core::poisoned_lock);
  EXPECT_EQ(table.untrack(1).error(), core::poisoned_lock);
}

TEST(Permissions, EightCommandsForMainAndPreviewsOnly) {
  const auto context = config::build_context();
  const std::vector<std::string> eight = {"engine_call",        "engine_run_action", "engine_subscribe",
                                          "engine_unsubscribe", "window_state_read", "window_state_write",
                                          "set_window_theme",   "set_webview_zoom"};
  EXPECT_EQ(config::granted_commands(context, "main"), eight);
  EXPECT_EQ(config::granted_commands(context, "preview-3"), eight);
  for (const char* label : {"sign-in-1", "mainx", "preview", "other", ""})
    EXPECT_TRUE(config::granted_commands(context, label).empty()) << label;
  EXPECT_FALSE(config::command_granted(context, "main", "window_close"));
}

TEST(BridgeGate, RefusesForeignSendersAndUnknownCommands) {
  const auto context = config::build_context();
  struct Case {
    page::Sender sender;
    const char* command;
    std::optional<std::string> refusal;
  };
  const std::string not_ours = "The command did not come from the app's own page.";
  const Case cases[] = {
      {{"main", true, true}, "engine_call", std::nullopt},
      {{"preview-2", true, true}, "set_webview_zoom", std::nullopt},
      {{"main", true, false}, "engine_call", not_ours},
      {{"main", false, true}, "engine_call", not_ours},
      {{"sign-in-1", true, true}, "engine_call", "The window sign-in-1 may not use engine_call."},
      {{"other", true, true}, "window_state_read", "The window other may not use window_state_read."},
      {{"main", true, true}, "eval", "There is no command eval."},
  };
  for (const auto& c : cases) EXPECT_EQ(page::refusal(context, c.sender, c.command), c.refusal) << c.sender.label;
  EXPECT_FALSE(page::gets_bridge("sign-in-4"));
  EXPECT_TRUE(page::gets_bridge("preview-1"));
}

TEST(BridgeScript, CarriesTheTokenAndLabelAsLiterals) {
  const std::string token = page::new_token();
  EXPECT_EQ(token.size(), 32u);
  EXPECT_NE(token, page::new_token());
  const std::string script = page::bridge_script("pre\"view-1", token);
  EXPECT_NE(script.find("const token = \"" + token + "\";"), std::string::npos);
  EXPECT_NE(script.find(R"(const label = "pre\"view-1";)"), std::string::npos);
}

TEST(BridgeScript, ALongTextIsCutIntoPiecesBetweenCharacters) {
  // "é" is two bytes, "😀" four: cuts at 1 to 7 bytes on fall before, at or after them.
  const std::string text = "a\u00e9\U0001F600b";  // bytes: a | c3 a9 | f0 9f 98 80 | b
  struct Case {
    std::size_t at, most, end;
  };
  const Case cases[] = {
      {0, 1, 1}, {0, 2, 1}, {0, 3, 3}, {0, 4, 3},   {0, 5, 3},
      {0, 6, 3}, {0, 7, 7}, {0, 8, 8}, {0, 100, 8}, {1, 1, 3},  // a character longer than a piece goes whole
      {3, 4, 7}, {3, 3, 7}, {7, 1, 8},
  };
  for (const auto& c : cases) EXPECT_EQ(page::piece_end(text, c.at, c.most), c.end) << c.at << " + " << c.most;
}

TEST(Config, IdentityAndMainWindow) {
  const auto context = config::build_context();
  EXPECT_EQ(context.identity.product_name, "Tovra");
  EXPECT_EQ(context.identity.version, "0.9.24");
  EXPECT_EQ(context.identity.identifier, "se.quellmark.tovraapp");
  const auto* main = context.window("main");
  ASSERT_NE(main, nullptr);
  EXPECT_EQ(main->title, "The Tovra App");
  EXPECT_EQ(std::pair(main->width, main->height), std::pair(1100, 720));
  EXPECT_EQ(std::pair(main->min_width, main->min_height), std::pair(640, 420));
  EXPECT_FALSE(main->visible);
  EXPECT_EQ(main->background, (config::Rgba{0x0F, 0x10, 0x12, 0xFF}));
  EXPECT_EQ(context.page_root(), "tovra-app://app/");
}

TEST(Assets, PathsResolveToTableKeys) {
  EXPECT_EQ(config::asset_key("index.html"), "/index.html");
  EXPECT_EQ(config::asset_key("/index.html#preview=2"), "/index.html");
  EXPECT_EQ(config::asset_key("/"), "/index.html");
  EXPECT_EQ(config::asset_key(""), "/index.html");
  EXPECT_EQ(config::asset_key("/assets/a.js?x=1"), "/assets/a.js");
  EXPECT_EQ(config::serve("/nothing-here.js").value(), std::nullopt);
  EXPECT_EQ(config::media_type("/assets/x.woff2"), "font/woff2");
  EXPECT_EQ(config::media_type("/assets/x.js"), "text/javascript");
}

TEST(Assets, PolicyGetsTheHashesInItsScriptSources) {
  EXPECT_EQ(config::policy_with_hashes("default-src 'self'; script-src 'self' blob:; img-src 'self'",
                                       {"'sha256-a'", "'sha256-b'"}),
            "default-src 'self'; script-src 'self' blob: 'sha256-a' 'sha256-b'; img-src 'self'");
  EXPECT_EQ(config::policy_with_hashes("default-src 'self'", {"'sha256-a'"}), "default-src 'self'");
}

TEST(WebPages, KeepsTheNewestVersion) {
  navigation::WebPages pages;
  auto offer = [&](const json& value) { pages.offer(*navigation::allowed_from("webPages.subscribe", value)); };
  offer({{"version", 4}, {"allowed", {"https://a.example"}}});
  offer({{"version", 3}, {"allowed", {"https://old.example"}}});
  EXPECT_EQ(pages.current()->origins, std::set<std::string>{"https://a.example"});
  offer({{"version", 4}, {"allowed", {"https://b.example", 7}}});
  EXPECT_EQ(pages.current()->origins, std::set<std::string>{"https://b.example"});
  offer({{"version", 5}, {"allowed", "https://c.example"}});
  EXPECT_TRUE(pages.current()->origins.empty()) << "a text instead of a list allows nothing";
  EXPECT_EQ(navigation::allowed_from("webPages.subscribe ", json::object()), std::nullopt);
  for (const json& version : {json(-1), json(1.5), json("7"), json(nullptr)})
    EXPECT_EQ(navigation::allowed_from("webPages.subscribe", {{"version", version}})->version, 0u) << version;
  pages.poison_for_test();
  EXPECT_EQ(pages.current(), std::nullopt);
  EXPECT_FALSE(pages.offer({}));
}
