// The document's files made ready ahead: which files a document links, and a request that comes
// before, during or after their making.

#include "config/prepared_assets.hpp"

#include <gtest/gtest.h>

#include <future>
#include <thread>

using namespace std::chrono_literals;

namespace {

config::Served served(std::string bytes) { return {std::move(bytes), "text/javascript"}; }

}  // namespace

TEST(LinkedAssets, TheDocumentsModuleScriptAndStyleSheetOnceEachInOrder) {
  struct Case {
    const char* html;
    std::vector<std::string> keys;
  };
  const Case cases[] = {
      {R"(<head><script type="module" crossorigin src="/assets/index-Ab1.js"></script>
          <link rel="stylesheet" media="print" crossorigin href="/assets/index-Cd2.css">
          <script>first()</script></head>)",
       {"/assets/index-Ab1.js", "/assets/index-Cd2.css"}},
      // A query is no part of the key, and a file named twice is made once.
      {R"(<link rel="stylesheet" href="/assets/a.css?v=2"><script src="/assets/a.css"></script>)", {"/assets/a.css"}},
      // Only the document's own assets folder, only scripts and style sheets, only in tags.
      {R"(<script src="https://elsewhere.example/assets/x.js"></script><script src="assets/y.js"></script>
          <link rel="icon" href="/assets/icon.png"><img src="/assets/z.js"><p>src="/assets/w.js"</p>)",
       {}},
      {"", {}},
  };
  for (const auto& [html, keys] : cases) EXPECT_EQ(config::linked_assets(html), keys) << html;
}

TEST(PreparedAssets, AMadeFileIsTakenOnceAndAnUnexpectedOrFailedOneNotAtAll) {
  config::PreparedAssets assets;
  EXPECT_FALSE(assets.take("/assets/a.js", 0ms));

  assets.expect({"/assets/a.js", "/assets/b.css", "/assets/gone.js"});
  assets.made("/assets/a.js", served("a"));
  assets.made("/assets/b.css", std::unexpected(std::string("did not decompress")));
  assets.made("/assets/gone.js", std::optional<config::Served>());
  assets.made("/assets/never-expected.js", served("x"));

  auto a = assets.take("/assets/a.js", 0ms);
  ASSERT_TRUE(a);
  EXPECT_EQ(a->bytes, "a");
  EXPECT_EQ(a->media_type, "text/javascript");
  for (const char* key : {"/assets/a.js", "/assets/b.css", "/assets/gone.js", "/assets/never-expected.js"})
    EXPECT_FALSE(assets.take(key, 0ms)) << key;
}

TEST(PreparedAssets, ARequestWhileTheFileIsMadeWaitsForItAndPastItsPatienceGoesOn) {
  config::PreparedAssets assets;
  assets.expect({"/assets/a.js", "/assets/slow.js"});
  auto waiting = std::async(std::launch::async, [&] { return assets.take("/assets/a.js", 60s); });
  // The request is in its wait (or not yet): either way it must get the file once made.
  std::this_thread::sleep_for(20ms);
  assets.made("/assets/a.js", served("made while asked"));
  auto taken = waiting.get();
  ASSERT_TRUE(taken);
  EXPECT_EQ(taken->bytes, "made while asked");

  // Never made: the request serves the file itself after its patience.
  EXPECT_FALSE(assets.take("/assets/slow.js", 10ms));
  // A second document asks for a file again before the first's was taken: the later making counts.
  assets.expect({"/assets/a.js"});
  assets.made("/assets/a.js", served("again"));
  assets.expect({"/assets/a.js"});
  auto late = std::async(std::launch::async, [&] { return assets.take("/assets/a.js", 60s); });
  assets.made("/assets/a.js", served("third"));
  ASSERT_TRUE(late.get());
}
