#pragma once
// The shell's own words (menu items and failure titles): English until the engine tells the
// person's language, then the engine's.

#include "core/guarded.hpp"
#include "core/handle.hpp"
#include "unicode/text.hpp"

#include <nlohmann/json.hpp>

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace words {

struct Words {
  std::string show;
  std::string quit;
  std::string close_window;
  std::string did_not_work;    // holds "{label}"
  std::string could_not_open;  // holds "{label}"
  std::string settings;
  std::string builder;
  std::string troubleshoot;
  std::string bundled_settings;
  std::string bundled_builder;
  std::string recover;

  bool operator==(const Words&) const = default;

  // From the compiled-in English app-word table, parsed on every call.
  static Words english();
};

// The direction the words read in, as the shell lays out what shows them: that of the first word
// (in the declared order) with a strongly directed character; neutral when none has one.
unicode::Direction direction_of(const Words& words);

// The compiled-in English app-word table, as JSON text.
std::string_view english_table();

// The eleven words under the member "window" of the engine's language value; nothing unless all
// eleven are there as texts.
std::optional<Words> window_words_of(const nlohmann::json& value);

// The current words (managed state).
class Spoken {
 public:
  explicit Spoken(Words words) : words_(std::move(words)) {}

  // English when the lock is poisoned.
  Words current();
  // True when any word differs and the words were replaced; false on a poisoned lock.
  bool change_to(const Words& words);

  core::Guarded<Words>& guarded() { return words_; }

 private:
  core::Guarded<Words> words_;
};

// Rebuilds the menus in new words; run on the main thread.
using OnChange = std::function<void(const Words&)>;

// Takes the words out of a language value and, when they changed, has the menus rebuilt.
void hear(const core::Handle& app, const nlohmann::json& value, const OnChange& on_change);

// Starts the task that follows "language.subscribe" for the life of the process; returns at once.
void serve_words(const core::Handle& app, OnChange on_change,
                 std::chrono::steady_clock::duration pause = std::chrono::seconds(1));

}  // namespace words
