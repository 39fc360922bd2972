#include "navigation/guard.hpp"
#include "navigation/rules.hpp"

#include <gtest/gtest.h>

namespace {

using navigation::Allowed;

constexpr std::string_view app_scheme = "tovra-app";

TEST(Navigation, OriginsSerialiseLikeTheEngineWritesThem) {
  struct Case {
    std::string_view url;
    std::optional<std::string> origin;
  };
  const Case cases[] = {
      {"http://127.0.0.1:8123/a/b?c#d", "http://127.0.0.1:8123"},
      {"https://Example.COM/path", "https://example.com"},
      {"https://example.com:443/", "https://example.com"},
      {"https://example.com:8443/", "https://example.com:8443"},
      {"http://example.com:80", "http://example.com"},
      {"https://user:secret@example.com/x", "https://example.com"},
      {"http://[::1]:9000/", "http://[::1]:9000"},
      {"blob:https://example.com/6b1e-44", "https://example.com"},
      {"about:blank", std::nullopt},
      {"data:text/html,hi", std::nullopt},
      {"file:///etc/passwd", std::nullopt},
      {"not a url", std::nullopt},
      // Read as browsers read them, so the check sees what WebKit loads.
      {"https:example.com/x", "https://example.com"},
      {" http://127.1:8123/ ", "http://127.0.0.1:8123"},
      {"http://0x7f000001:8123/", "http://127.0.0.1:8123"},
      {"https://Bücher.example/", "https://xn--bcher-kva.example"},
      {"https://exa mple.com/", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(navigation::origin_of(c.url), c.origin) << c.url;
}

TEST(Navigation, OnlyTheAppPageAndBlankOrSrcdocStayInTheApp) {
  for (std::string_view url : {"tovra-app://app/index.html", "TOVRA-APP://app/", "about:blank", "about:srcdoc",
                               "about:blank#top", "about:srcdoc?x=1"})
    EXPECT_TRUE(navigation::stays_in_app(url, app_scheme)) << url;
  for (std::string_view url : {"about:config", "about:blankx", "https://example.com/", "file:///tmp/x.html",
                               "javascript:alert(1)", "data:text/html,x", "", "tovra-appx://app/"})
    EXPECT_FALSE(navigation::stays_in_app(url, app_scheme)) << url;
}

TEST(Navigation, FramesLoadExactlyTheAllowedOrigins) {
  const Allowed allowed{{"http://127.0.0.1:8123", "https://Example.com", "https://site.example/"}, 3};
  EXPECT_TRUE(navigation::frame_may_load("http://127.0.0.1:8123/any/path?q", allowed, app_scheme));
  EXPECT_FALSE(navigation::frame_may_load("http://127.0.0.1:8124/", allowed, app_scheme)) << "another port";
  EXPECT_FALSE(navigation::frame_may_load("https://127.0.0.1:8123/", allowed, app_scheme)) << "another scheme";
  EXPECT_FALSE(navigation::frame_may_load("https://example.com/", allowed, app_scheme))
      << "the engine's upper case never matches";
  EXPECT_FALSE(navigation::frame_may_load("https://site.example/", allowed, app_scheme)) << "nor does a trailing slash";
  EXPECT_TRUE(navigation::frame_may_load("about:srcdoc", Allowed{}, app_scheme));
  EXPECT_FALSE(navigation::frame_may_load("http://127.0.0.1:8123/", Allowed{}, app_scheme));
}

TEST(Navigation, TheGuardRefusesOutsidePagesAndNamesOnlyTheScheme) {
  navigation::WebPages pages;
  pages.offer({{"http://127.0.0.1:8123"}, 1});
  auto verdict = navigation::decide(pages, "main", "https://evil.example/steal?token=abc", app_scheme);
  EXPECT_FALSE(verdict.allow);
  EXPECT_EQ(verdict.line, "kept the window from leaving the app for a https address");
  EXPECT_TRUE(navigation::decide(pages, "main", "http://127.0.0.1:8123/x", app_scheme).allow);
  EXPECT_TRUE(navigation::decide(pages, "preview-2", "tovra-app://app/index.html#preview=2", app_scheme).allow);
  EXPECT_EQ(navigation::decide(pages, "main", "file:///home/me/a.pdf", app_scheme).line,
            "kept the window from leaving the app for a file address");
  EXPECT_EQ(navigation::decide(pages, "main", "%%%:/x?secret", app_scheme).line,
            "kept the window from leaving the app for a malformed address");

  // Sign-in windows follow their own rule only, whatever the allowed set holds.
  EXPECT_TRUE(navigation::decide(pages, "sign-in-3", "https://accounts.example/login", app_scheme).allow);
  EXPECT_FALSE(navigation::decide(pages, "sign-in-3", "tovra-app://app/index.html", app_scheme).allow);
  EXPECT_TRUE(navigation::decide(pages, "sign-in-3", "http://127.0.0.1:8123/x", app_scheme).allow);
  EXPECT_FALSE(navigation::decide(pages, "sign-in-3", "http://example.com/", app_scheme).allow);

  pages.poison_for_test();
  EXPECT_FALSE(navigation::decide(pages, "main", "http://127.0.0.1:8123/x", app_scheme).allow);
  EXPECT_TRUE(navigation::allowed_origins(pages).empty());
}

TEST(Navigation, AWholeWindowShowsOnlyTheAppPage) {
  struct Case {
    std::string_view label, url;
    bool shown;
  };
  const Case cases[] = {
      {"main", "tovra-app://app/index.html", true},
      {"preview-2", "tovra-app://app/index.html#preview=2", true},
      {"main", "about:blank", true},
      {"main", "http://127.0.0.1:8123/page.html", false},  // allowed in frames, never as the window's page
      {"preview-2", "https://x.example/", false},
      {"main", "data:text/html,x", false},
      {"sign-in-1", "https://accounts.example/", true},  // their own rule decided already
  };
  for (const auto& c : cases) {
    auto verdict = navigation::decide_page(c.label, c.url, app_scheme);
    EXPECT_EQ(verdict.allow, c.shown) << c.label << " " << c.url;
    EXPECT_EQ(verdict.line.has_value(), !c.shown) << c.label << " " << c.url;
  }
  EXPECT_EQ(navigation::decide_page("main", "http://127.0.0.1:8123/?token=abc", app_scheme).line,
            "kept the window from leaving the app for a http address");
}

TEST(Navigation, AWindowOnAnOutsidePageGoesBackToItsOwnPage) {
  constexpr std::string_view root = "tovra-app://app/";
  EXPECT_EQ(navigation::way_back_from("main", "http://127.0.0.1:8123/", app_scheme, root), "tovra-app://app/");
  EXPECT_EQ(navigation::way_back_from("preview-7", "https://x.example/", app_scheme, root),
            "tovra-app://app/index.html#preview=7");
  EXPECT_EQ(navigation::way_back_from("preview-x", "https://x.example/", app_scheme, root), "tovra-app://app/");
  EXPECT_EQ(navigation::way_back_from("main", "tovra-app://app/index.html", app_scheme, root), std::nullopt);
  EXPECT_EQ(navigation::way_back_from("main", "about:blank", app_scheme, root), std::nullopt);
  EXPECT_EQ(navigation::way_back_from("sign-in-1", "https://x.example/", app_scheme, root), std::nullopt);
}

}  // namespace
