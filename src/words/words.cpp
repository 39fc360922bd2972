/*
 * Keeps the shell's words in step with the language the engine reports. One table ties each word's
 * name to its member, and the English fallback, the engine's value and the text direction are all
 * read by walking it. follow_language subscribes and passes the first answer and each later event
 * to hear, which swaps complete sets of words into the shared Spoken and posts the callback to the
 * main thread only when something changed.
 */
#include "words/words.hpp"

#include "core/main_pace.hpp"
#include "error_text/error_text.hpp"
#include "rpc/engine_client.hpp"

#include <array>
#include <cstdio>
#include <exception>

namespace words {

namespace {

constexpr unsigned char table_bytes[] = {
#include "words/app_words_en.inc"
};

// The member pointer lets one loop fill or read the words through out.*member. A word added to
// Words needs a row in the table below, or it stays empty in what is built here.
struct Named {
  const char* name;
  std::string Words::*member;
};

// The declared order, with the names under which the table and the engine carry each word.
constexpr std::array<Named, 11> named = {{
    {"show", &Words::show},
    {"quit", &Words::quit},
    {"closeWindow", &Words::close_window},
    {"didNotWork", &Words::did_not_work},
    {"couldNotOpen", &Words::could_not_open},
    {"settings", &Words::settings},
    {"builder", &Words::builder},
    {"troubleshoot", &Words::troubleshoot},
    {"bundledSettings", &Words::bundled_settings},
    {"bundledBuilder", &Words::bundled_builder},
    {"recover", &Words::recover},
}};

}  // namespace

std::string_view english_table() { return {reinterpret_cast<const char*>(table_bytes), sizeof table_bytes}; }

Words Words::english() {
  // With exceptions off, a table that does not parse gives a discarded value, which is no object,
  // so each word falls back to its own name, such as "quit".
  const auto table = nlohmann::json::parse(english_table(), nullptr, false);
  Words out;
  for (const auto& [name, member] : named) {
    const std::string key = std::string("engine.window.") + name;
    if (table.is_object()) {
      if (auto it = table.find(key); it != table.end() && it->is_string()) {
        out.*member = it->get<std::string>();
        continue;
      }
    }
    out.*member = name;
  }
  return out;
}

unicode::Direction direction_of(const Words& words) {
  for (const auto& [name, member] : named)
    if (const auto direction = unicode::base_direction(words.*member); direction != unicode::Direction::neutral)
      return direction;
  return unicode::Direction::neutral;
}

std::optional<Words> window_words_of(const nlohmann::json& value) {
  if (!value.is_object()) return std::nullopt;
  auto window = value.find("window");
  if (window == value.end() || !window->is_object()) return std::nullopt;
  Words out;
  for (const auto& [name, member] : named) {
    auto it = window->find(name);
    // One missing word drops the whole set, so two languages are never mixed.
    if (it == window->end() || !it->is_string()) return std::nullopt;
    out.*member = it->get<std::string>();
  }
  return out;
}

Words Spoken::current() {
  auto copy = words_.with([](Words& words) { return words; });
  return copy ? *copy : Words::english();
}

bool Spoken::change_to(const Words& words) {
  auto changed = words_.with([&](Words& current) {
    // Compared and replaced under one lock, so two callers bringing the same words cannot both
    // report a change.
    if (current == words) return false;
    current = words;
    return true;
  });
  return changed.value_or(false);
}

void hear(const core::Handle& app, const nlohmann::json& value, const OnChange& on_change) {
  auto words = window_words_of(value);
  if (!words) return;
  if (!app.state<Spoken>().change_to(*words)) return;
  // The callback and the words are captured by value because the task may run after this call has
  // returned.
  if (on_change) app.on_main([on_change, words = std::move(*words)] { on_change(words); });
}

namespace {

// The parameters are taken by value: the coroutine outlives the call that spawned it.
asio::awaitable<void> follow_language(core::Handle app, OnChange on_change, std::chrono::steady_clock::duration pause) {
  for (;;) {
    // Whatever throws ends this subscription only; the words are followed again after the pause.
    try {
      auto subscription = co_await app.state<rpc::EngineClient>().subscribe("language.subscribe");
      if (subscription) {
        hear(app, subscription->answer.result, on_change);
        auto pacer = std::make_shared<runtime::Pacer>(core::main_marks, 0);
        while (auto event = co_await subscription->next_event()) {
          hear(app, *event, on_change);
          // The next event is not taken until this wait is over. False ends the whole task, not
          // just this subscription.
          if (!co_await core::main_caught_up(app, pacer)) co_return;
        }
      }
    } catch (const std::exception& e) {
      std::fprintf(stderr, "failed to follow the words: %s\n", error_text::of(e).c_str());
    }
    // Reached after a refused, ended or failed subscription alike, so retries are always spaced by
    // the pause.
    if (!co_await runtime::sleep_for(pause)) co_return;
  }
}

}  // namespace

void serve_words(const core::Handle& app, OnChange on_change, std::chrono::steady_clock::duration pause) {
  runtime::spawn(app.executor(), follow_language(app, std::move(on_change), pause));
}

}  // namespace words
