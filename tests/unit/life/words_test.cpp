/*
 * Checks the words the shell shows: the English ones compiled in, those read from a "window"
 * object, the direction they are read in, and how a change reaches the shell. window_words_of
 * turns JSON into Words or nothing, Spoken keeps the current Words behind a lock, and hear joins
 * the two by storing readable new words and calling back once for each change. The tests start
 * from one Swedish window and spoil single parts of it.
 */
#include "words/words.hpp"

#include <gtest/gtest.h>

#include <stdexcept>

using nlohmann::json;

namespace {

// Holds just the members window_words_of requires, so erasing any one makes the window unreadable.
// Each call gives a new object that a test may change freely.
json swedish_window() {
  return {{"show", "Visa"},
          {"quit", "Avsluta Tovra"},
          {"closeWindow", "Stäng fönster"},
          {"didNotWork", "{label} fungerade inte"},
          {"couldNotOpen", "Kunde inte öppna {label}"},
          {"settings", "Inställningar…"},
          {"builder", "Byggaren"},
          {"troubleshoot", "Felsök"},
          {"bundledSettings", "Öppna inställningar utan mina ändringar"},
          {"bundledBuilder", "Öppna byggaren utan mina ändringar"},
          {"recover", "Ta tillbaka appens genvägar och layout"}};
}

TEST(ShellWords, EnglishComesFromTheCompiledInAppWordTable) {
  const auto english = words::Words::english();
  EXPECT_EQ(english.show, "Show");
  EXPECT_EQ(english.quit, "Quit Tovra");
  EXPECT_EQ(english.close_window, "Close Window");
  EXPECT_EQ(english.did_not_work, "{label} did not work");
  EXPECT_EQ(english.could_not_open, "Could not open {label}");
  EXPECT_EQ(english.settings, "Settings\u2026");
  EXPECT_EQ(english.builder, "Builder");
  EXPECT_EQ(english.troubleshoot, "Troubleshoot");
  EXPECT_EQ(english.bundled_settings, "Open Settings without my changes");
  EXPECT_EQ(english.bundled_builder, "Open Builder without my changes");
  EXPECT_EQ(english.recover, "Bring back the app's shortcuts and layout");
  // The table is compiled in whole, not only the shell's eleven entries.
  auto table = json::parse(words::english_table());
  // A key outside the eleven above, written in the dotted form the whole table uses.
  EXPECT_EQ(table.at("engine.window.show"), "Show");
}

// The shell lays its widgets out as its words read, whatever the desktop's language.
TEST(ShellWords, ReadInTheDirectionOfTheFirstWordThatHasOne) {
  // Takes the optional's value unchecked, so the windows passed in must keep all eleven words as
  // texts; the cases below replace words and never erase them.
  const auto of = [](json window) { return words::direction_of(*words::window_words_of({{"window", window}})); };
  json arabic = swedish_window();
  // items() gives references, so this assignment writes into the window itself.
  for (auto& [name, word] : arabic.items()) word = "\u0625\u0638\u0647\u0627\u0631";  // "show", in Arabic
  json opens_neutral = arabic;
  opens_neutral["show"] = "12 \u2026";  // digits and an ellipsis say nothing of the direction
  json all_neutral = swedish_window();
  for (auto& [name, word] : all_neutral.items()) word = "\u2026 1";
  EXPECT_EQ(words::direction_of(words::Words::english()), unicode::Direction::left_to_right);
  EXPECT_EQ(of(swedish_window()), unicode::Direction::left_to_right);
  EXPECT_EQ(of(arabic), unicode::Direction::right_to_left);
  // The first word has no direction and is passed over, so the next one decides. Only when no word
  // has one, as in the case below, is the answer neutral.
  EXPECT_EQ(of(opens_neutral), unicode::Direction::right_to_left);
  EXPECT_EQ(of(all_neutral), unicode::Direction::neutral);
}

TEST(ShellWords, WindowWordsAreReadOnlyWhenAllElevenAreTexts) {
  // Applies one change to a fresh window and wraps it as a message, so that each row differs from
  // a readable one in a single point.
  auto with = [](auto change) {
    json window = swedish_window();
    change(window);
    return json{{"language", "sv"}, {"window", window}};
  };
  struct Case {
    const char* name;
    json value;
    bool readable;
  };
  const Case cases[] = {
      {"all eleven", with([](json&) {}), true},
      {"a twelfth member", with([](json& w) { w["extra"] = 1; }), true},
      {"recover missing", with([](json& w) { w.erase("recover"); }), false},
      {"a word not a text", with([](json& w) { w["quit"] = 3; }), false},
      {"window not an object", json{{"window", "Visa"}}, false},
      {"no window", json{{"language", "sv"}}, false},
      {"not an object", json::array({swedish_window()}), false},
  };
  for (const auto& c : cases) EXPECT_EQ(words::window_words_of(c.value).has_value(), c.readable) << c.name;
  auto read = words::window_words_of(with([](json&) {}));
  ASSERT_TRUE(read);
  EXPECT_EQ(read->close_window, "Stäng fönster");
  EXPECT_EQ(read->recover, "Ta tillbaka appens genvägar och layout");
}

TEST(ShellWords, HearingChangesTheWordsAndRebuildsOncePerChange) {
  runtime::Runtime runtime(1);
  // Work handed to the app runs at once on the calling thread, so rebuilt can be checked as soon
  // as hear returns.
  core::Handle app(runtime, [](std::function<void()> work) { work(); });
  app.manage(std::make_shared<words::Spoken>(words::Words::english()));
  std::vector<words::Words> rebuilt;
  words::OnChange on_change = [&](const words::Words& w) { rebuilt.push_back(w); };

  json swedish = {{"window", swedish_window()}};
  words::hear(app, swedish, on_change);
  // The same words a second time are no change and must not rebuild anything.
  words::hear(app, swedish, on_change);
  ASSERT_EQ(rebuilt.size(), 1u);
  EXPECT_EQ(rebuilt[0].show, "Visa");
  EXPECT_EQ(app.state<words::Spoken>().current().quit, "Avsluta Tovra");

  // One missing word makes the whole message unreadable. The Swedish words then stay as they are,
  // with no mix of old and new and no return to English; a null or empty window is treated alike.
  json broken = swedish;
  broken["window"].erase("show");
  words::hear(app, broken, on_change);
  words::hear(app, json{{"window", nullptr}}, on_change);
  EXPECT_EQ(rebuilt.size(), 1u);
  EXPECT_EQ(app.state<words::Spoken>().current().show, "Visa");

  words::hear(app, json{{"window", json::object()}}, on_change);
  EXPECT_EQ(rebuilt.size(), 1u);
}

TEST(ShellWords, APoisonedLockGivesEnglishAndStoresNothing) {
  words::Spoken spoken(*words::window_words_of(json{{"window", swedish_window()}}));
  EXPECT_EQ(spoken.current().show, "Visa");
  // An exception thrown while the lock is held poisons it for good, and still reaches the caller.
  EXPECT_THROW(spoken.guarded().with([](words::Words&) -> int { throw std::runtime_error("boom"); }),
               std::runtime_error);
  EXPECT_EQ(spoken.current(), words::Words::english());
  auto other = words::Words::english();
  other.show = "Zeig";
  // After that a change is refused, and current() answers with English, neither the Swedish words
  // stored before nor the ones offered here.
  EXPECT_FALSE(spoken.change_to(other));
  EXPECT_EQ(spoken.current(), words::Words::english());
}

}  // namespace
