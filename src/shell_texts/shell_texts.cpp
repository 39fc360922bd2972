/*
 * Chooses between Swedish and English and builds the texts of two dialogs: the question before a
 * service is used, and the notice that a running copy does not answer. The language is worked out
 * from the environment's wanted languages and then passed in by the caller, so the text builders
 * depend on their arguments alone. Whatever has no Swedish text comes out in English.
 */
#include "shell_texts/shell_texts.hpp"

#include "system_language/system_language.hpp"

#include <array>
#include <cstdlib>

namespace shell_texts {

namespace {

// The views point at string literals, which live as long as the program; the question built from a
// row gets its own copies.
struct AskingService {
  std::string_view service;
  std::string_view asking_sv;
  std::string_view detail_sv;
};

// The services that ask before their first use of the person's store. Swedish names the store as
// the person's own ("dina kalendrar"), as Swedish says it.
constexpr std::array<AskingService, 4> asked{{
    {"calendar", "Får The Tovra App använda dina kalendrar?",
     "The Tovra App kan då läsa och ändra det som finns i dina kalendrar på den här datorn."},
    {"reminders", "Får The Tovra App använda dina påminnelser?",
     "The Tovra App kan då läsa och ändra det som finns i dina påminnelser på den här datorn."},
    {"contacts", "Får The Tovra App använda dina kontakter?",
     "The Tovra App kan då läsa och ändra det som finns bland dina kontakter på den här datorn."},
    {"photos", "Får The Tovra App använda dina bilder?",
     "The Tovra App kan då läsa och ändra det som finns bland dina bilder på den här datorn."},
}};

// With "Calendars" the title is "Let The Tovra App use your Calendars?"; the name goes in as
// given, its case unchanged.
AccessQuestion in_english(std::string_view display) {
  const std::string name(display);
  return {"Let The Tovra App use your " + name + "?",
          "The Tovra App can then read and change what is in " + name + " on this computer.", "Allow", "Don't Allow"};
}

// "sv-SE" -> "sv", in lower case.
std::string primary(std::string_view tag) {
  // Without a hyphen, find gives npos and the whole tag is kept, so "sv" stays "sv".
  std::string out(tag.substr(0, tag.find('-')));
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return out;
}

}  // namespace

// The first tag in a known language wins and others are passed over: "de-DE", "sv-SE", "en" gives
// Swedish. An empty list gives English.
Language language_of(const std::vector<std::string>& wanted) {
  for (const auto& tag : wanted) {
    const auto language = primary(tag);
    if (language == "sv") return Language::swedish;
    if (language == "en") return Language::english;
  }
  return Language::english;
}

Language desktop_language() {
  // Worked out on the first call and kept, so a later change to the environment has no effect.
  static const Language language =
      language_of(system_language::message_languages([](const char* name) { return std::getenv(name); }));
  return language;
}

AccessQuestion access_question(std::string_view service, std::string_view display, Language language) {
  if (language == Language::swedish)
    for (const auto& row : asked)
      if (row.service == service)
        return {std::string(row.asking_sv), std::string(row.detail_sv), "Tillåt", "Tillåt inte"};
  // Also reached in Swedish for a service without a row, so title, detail and buttons stay in one
  // language.
  return in_english(display);
}

// `seconds` is used only when the other copy is not stopped: pid 4211 and 10 seconds give
// "(process 4211) has not answered for 10 seconds".
NotAnswering not_answering(long pid, bool stopped, long seconds, Language language) {
  const std::string process = std::to_string(pid);
  if (language == Language::swedish)
    return {"The Tovra App körs redan men svarar inte",
            stopped
                ? "En annan kopia av appen (process " + process +
                      ") är stoppad och svarar inte. Låt den fortsätta eller avsluta den, och öppna sedan "
                      "appen igen."
                : "En annan kopia av appen (process " + process + ") har inte svarat på " + std::to_string(seconds) +
                      " sekunder. Vänta en stund och öppna appen igen, eller avsluta den kopian först.",
            "Stäng"};
  return {"The Tovra App is already running but does not answer",
          stopped
              ? "Another copy of the app (process " + process +
                    ") is stopped and does not answer. Let it go on or end it, then open the app again."
              : "Another copy of the app (process " + process + ") has not answered for " + std::to_string(seconds) +
                    " seconds. Wait a moment and open the app again, or end that copy first.",
          "Close"};
}

}  // namespace shell_texts
