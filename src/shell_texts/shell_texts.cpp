#include "shell_texts/shell_texts.hpp"

#include "system_language/system_language.hpp"

#include <array>
#include <cstdlib>

namespace shell_texts {

namespace {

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

AccessQuestion in_english(std::string_view display) {
  const std::string name(display);
  return {"Let The Tovra App use your " + name + "?",
          "The Tovra App can then read and change what is in " + name + " on this computer.", "Allow", "Don't Allow"};
}

// "sv-SE" -> "sv", in lower case.
std::string primary(std::string_view tag) {
  std::string out(tag.substr(0, tag.find('-')));
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return out;
}

}  // namespace

Language language_of(const std::vector<std::string>& wanted) {
  for (const auto& tag : wanted) {
    const auto language = primary(tag);
    if (language == "sv") return Language::swedish;
    if (language == "en") return Language::english;
  }
  return Language::english;
}

Language desktop_language() {
  static const Language language =
      language_of(system_language::message_languages([](const char* name) { return std::getenv(name); }));
  return language;
}

AccessQuestion access_question(std::string_view service, std::string_view display, Language language) {
  if (language == Language::swedish)
    for (const auto& row : asked)
      if (row.service == service)
        return {std::string(row.asking_sv), std::string(row.detail_sv), "Tillåt", "Tillåt inte"};
  return in_english(display);
}

}  // namespace shell_texts
