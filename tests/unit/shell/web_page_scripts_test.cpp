#include "web_page_scripts/rules.hpp"

#include <gtest/gtest.h>

namespace {

using nlohmann::json;
namespace scripts = web_page_scripts;

const std::string plain_key =
    R"({"key":"k","code":"KeyK","location":0,"repeat":false,"ctrlKey":false,"shiftKey":false,"altKey":false,"metaKey":true})";

json with(const char* key, json value) {
  json out = json::parse(plain_key);
  out[key] = std::move(value);
  return out;
}

TEST(FrameScripts, APressedKeyHasExactlyItsEightTypedKeys) {
  auto key = scripts::pressed_key(plain_key);
  ASSERT_TRUE(key);
  EXPECT_EQ(key->key, "k");
  EXPECT_TRUE(key->meta_key);
  EXPECT_EQ(scripts::pressed_json(*key), plain_key) << "keys in field order, compact";
  EXPECT_TRUE(scripts::pressed_key(with("code", "").dump())) << "a blank code is fine";
  EXPECT_TRUE(scripts::pressed_key(with("key", std::string(32, 'x')).dump()));
  EXPECT_TRUE(scripts::pressed_key(with("key", "ÅÄÖåäöÅÄÖåäöÅÄÖåäöÅÄÖåäöÅÄÖåäöÅÄ").dump()))
      << "32 characters, more bytes";
  EXPECT_TRUE(scripts::pressed_key(with("location", 255).dump()));

  json extra = json::parse(plain_key);
  extra["which"] = 75;
  json missing = json::parse(plain_key);
  missing.erase("repeat");
  for (const json& bad :
       {extra, missing, with("key", std::string(33, 'x')), with("key", ""), with("location", 300), with("location", -1),
        with("location", 1.5), with("repeat", 0), with("code", nullptr), with("code", std::string(33, 'c')),
        with("key", std::string("a\0", 2)), with("code", std::string("\0", 1))})
    EXPECT_FALSE(scripts::pressed_key(bad.dump())) << bad;
  EXPECT_FALSE(scripts::pressed_key("{not json"));
  EXPECT_FALSE(scripts::pressed_key("[]"));
}

TEST(FrameScripts, OnlyFramesOfOriginsAllowedNowAreHeard) {
  int nudged = 0;
  std::vector<scripts::PressedKey> passed;
  const scripts::Actions actions{[&] { ++nudged; }, [&](const scripts::PressedKey& key) { passed.push_back(key); }};
  const std::set<std::string> allowed{"https://maps.example", "https://tiles.example:8443"};
  auto message = [](std::string origin, bool top, json body) {
    return json{{"origin", std::move(origin)}, {"top", top}, {"body", std::move(body)}};
  };

  scripts::on_full_speed(message("https://maps.example", false, 0), allowed, actions);
  scripts::on_full_speed(message("https://tiles.example:8443", false, 0), allowed, actions);
  EXPECT_EQ(nudged, 2);
  scripts::on_full_speed(message("https://maps.example", true, 0), allowed, actions);    // the main frame
  scripts::on_full_speed(message("https://tiles.example", false, 0), allowed, actions);  // port differs
  scripts::on_full_speed(message("https://other.example", false, 0), allowed, actions);
  scripts::on_full_speed(message("null", false, 0), allowed, actions);
  scripts::on_full_speed(message("https://maps.example", false, 0), {}, actions);
  scripts::on_full_speed(json{{"origin", "https://maps.example"}, {"body", 0}}, allowed, actions);
  EXPECT_EQ(nudged, 2);

  scripts::on_pass_key(message("https://maps.example", false, plain_key), allowed, actions);
  scripts::on_pass_key(message("https://maps.example", false, json::parse(plain_key)), allowed, actions);  // not text
  scripts::on_pass_key(message("https://maps.example", false, with("key", "").dump()), allowed, actions);
  scripts::on_pass_key(message("https://other.example", false, plain_key), allowed, actions);
  ASSERT_EQ(passed.size(), 1u);
  EXPECT_EQ(passed[0].code, "KeyK");
}

}  // namespace
