/*
 * Exercises the login_links functions on fixed input: which addresses count as a login callback
 * and how they are written back, how many links one opening may bring, which command line
 * arguments are links, and when a list of connectors shows that a login is over. The cases pass
 * strings and JSON straight in and compare the results, sharing no state. The last test instead
 * reads the desktop file from the source tree, since that is what makes the desktop send such
 * links to the app.
 */
#include "login_links/login_links.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

using nlohmann::json;

namespace {

TEST(LoginLinks, TheCallbackRuleLooksAtSchemeHostAndPathOnly) {
  struct Case {
    const char* url;
    std::optional<std::string> link;
  };
  const Case cases[] = {
      {"tovra://oauth/callback?code=abc&state=x%20y", "tovra://oauth/callback?code=abc&state=x%20y"},
      {"TOVRA://oauth/callback?code=1", "tovra://oauth/callback?code=1"},
      {"Tovra://oauth/callback", "tovra://oauth/callback"},
      {"tovra://oauth/callback#done", "tovra://oauth/callback#done"},
      {"tovra://OAUTH/callback?code=1", std::nullopt},
      {"tovra://oauth/callback/?code=1", std::nullopt},
      {"tovra://oauth/Callback", std::nullopt},
      {"tovra://oauth/callbacks", std::nullopt},
      {"tovra://oauth", std::nullopt},
      {"tovra:oauth/callback", std::nullopt},
      {"tovra://login/callback", std::nullopt},
      {"https://oauth/callback", std::nullopt},
      {"not a link", std::nullopt},
      {"", std::nullopt},
      // A login comes back to the app itself: no one to sign in as, no port.
      {"tovra://user:pw@oauth:99/callback", std::nullopt},
      {"tovra://user@oauth/callback", std::nullopt},
      {"tovra://:pw@oauth/callback", std::nullopt},
      {"tovra://oauth:99/callback", std::nullopt},
      {"tovra://oauth:0/callback", std::nullopt},
      {"tovra://oauth/%63allback", std::nullopt},
      // Empty ones are none, and the address is written without them.
      {"tovra://@oauth:/callback?code=1", "tovra://oauth/callback?code=1"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(login_links::login_callback(c.url), c.link) << c.url;
    // Both functions must agree on each row, so a rule changed in one alone fails here.
    EXPECT_EQ(login_links::is_login_callback(c.url), c.link.has_value()) << c.url;
  }
}

TEST(LoginLinks, ALinkLongerThanTheBoundIsNoLoginLink) {
  const std::string head = "tovra://oauth/callback?code=";
  // Fills the link up to the bound exactly: the head takes 28 bytes, so with 64 KiB (65536) the
  // filler is 65508 bytes.
  const std::string longest = head + std::string(login_links::max_link_bytes - head.size(), 'a');
  EXPECT_EQ(login_links::login_callback(longest), longest);
  EXPECT_EQ(login_links::login_callback(longest + "a"), std::nullopt);
  // Counted in bytes: a character of two bytes counts twice.
  EXPECT_EQ(login_links::login_callback(longest.substr(0, longest.size() - 1) + "\xc3\xa9"), std::nullopt);
}

TEST(LoginLinks, AnOpeningIsReadOnlyAsFarAsItsBoundsAndTheRestIsCountedNeverPrinted) {
  std::vector<std::string> links;
  // Too long by the 28 bytes before the filler. It must stay first, because the expected range
  // below starts at begin() + 1.
  links.push_back("tovra://oauth/callback?code=" + std::string(login_links::max_link_bytes, 's'));
  for (std::size_t i = 0; i < login_links::max_links_per_opening + 3; ++i)
    links.push_back("tovra://oauth/callback?code=secret" + std::to_string(i));
  // At the bound exactly: still read, but past the opening's count.
  links.push_back(std::string(login_links::max_link_bytes, 'x'));
  // GoogleTest allows one stderr capture at a time, so each capture is fetched before the next one
  // starts.
  testing::internal::CaptureStderr();
  const auto kept = login_links::within_bounds(links);
  const std::string printed = testing::internal::GetCapturedStderr();
  // A link that is too long takes no place in the count. Of 21 links one is dropped for its
  // length, the next 16 are kept in order, and 19 + 1 - 16 = 4 are left over, which is the 4 in
  // the printed line.
  EXPECT_EQ(kept, std::vector<std::string>(links.begin() + 1, links.begin() + 1 + login_links::max_links_per_opening));
  EXPECT_EQ(printed,
            "failed to hand a login back to the engine: 1 links longer than 64 KiB\n"
            "failed to hand a login back to the engine: 4 links beyond 16 in one opening\n");
  EXPECT_EQ(printed.find("secret"), std::string::npos);

  testing::internal::CaptureStderr();
  EXPECT_EQ(login_links::within_bounds({"tovra://oauth/callback?code=1"}).size(), 1u);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "") << "nothing left out, nothing said";
}

TEST(LoginLinks, LinksOnTheCommandLineAreThoseOfTheAppsScheme) {
  // The first argument is skipped even though it is a link here, as that place holds the program's
  // own name. The scheme is matched in any case but the text is returned unchanged, and "tovra"
  // without a colon is no link.
  EXPECT_EQ(login_links::links_in({"tovra://oauth/callback", "--kept-running", "TOVRA://x", "https://a", "tovra",
                                   "tovra://oauth/callback?code=1"}),
            (std::vector<std::string>{"TOVRA://x", "tovra://oauth/callback?code=1"}));
}

TEST(LoginLinks, ALoginFinishesOnlyWhenAnAuthorizingConnectorMovesOnToADoneStatus) {
  // Names and statuses are json and not strings, so that a row can put a number where a text
  // belongs.
  auto list = [](std::vector<std::pair<json, json>> entries) {
    json connectors = json::array();
    for (auto& [name, status] : entries) connectors.push_back({{"name", name}, {"status", status}});
    return json{{"connectors", connectors}};
  };
  const std::set<std::string> signing_in{"mail", "calendar"};
  struct Case {
    const char* name;
    json list;
    bool finished;
  };
  const Case cases[] = {
      {"connected", list({{"mail", "connected"}}), true},
      {"connecting", list({{"calendar", "connecting"}}), true},
      {"idle", list({{"mail", "idle"}}), true},
      {"still authorizing", list({{"mail", "authorizing"}}), false},
      {"failed", list({{"mail", "failed"}}), false},
      {"gone from the list", list({{"other", "connected"}}), false},
      {"status in capitals", list({{"mail", "Connected"}}), false},
      {"name not a text", list({{1, "connected"}}), false},
      {"no list", json{{"connectors", "mail"}}, false},
      {"not an object", json::array(), false},
  };
  for (const auto& c : cases) EXPECT_EQ(login_links::a_login_finished(signing_in, c.list), c.finished) << c.name;
  // An entry whose status is not a text, such as d, is passed over and does not spoil the rest.
  EXPECT_EQ(login_links::with_status(list({{"a", "authorizing"}, {"b", "idle"}, {"c", "authorizing"}, {"d", 3}}),
                                     "authorizing"),
            (std::set<std::string>{"a", "c"}));
}

TEST(LoginLinks, TheDesktopFileClaimsTheAppsScheme) {
  // The source tree is the one that holds the stand-in engine's script.
  const auto source = std::filesystem::path(TOVRA_STANDIN_SCRIPT).parent_path().parent_path().parent_path();
  std::ifstream in(source / "config/desktop/se.quellmark.tovraapp.desktop");
  ASSERT_TRUE(in);
  std::stringstream text;
  text << in.rdbuf();
  // The newlines on both sides make this match a whole line, so a longer or commented-out entry
  // does not pass.
  EXPECT_NE(text.str().find("\nMimeType=x-scheme-handler/tovra;\n"), std::string::npos);
  // %u makes the desktop pass the opened address as one argument.
  EXPECT_NE(text.str().find("\nExec=tovra-desktop %u\n"), std::string::npos);
}

}  // namespace
