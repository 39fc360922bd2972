#pragma once
// The texts the shell itself shows the person where the desktop would ask in its own words (the
// access question), in English and Swedish, in the desktop's language as its own dialogs are.
// The engine's words (menus, failure titles) and the answers to the engine are not here: those
// follow the engine, and the answers stay English for the agent.

#include <string>
#include <string_view>
#include <vector>

namespace shell_texts {

enum class Language { english, swedish };

// The first of the wanted languages (tags, most wanted first) that the texts are written in;
// English when none is.
Language language_of(const std::vector<std::string>& wanted);

// The desktop's language for these texts, from the process environment, read once.
Language desktop_language();

// The question asked before a service first uses the person's store.
struct AccessQuestion {
  std::string asking;
  std::string detail;
  std::string allow;
  std::string refuse;

  bool operator==(const AccessQuestion&) const = default;
};

// For the service named `service` (a row name such as "calendar"), which English calls `display`;
// a service without Swedish texts is asked in English.
AccessQuestion access_question(std::string_view service, std::string_view display, Language language);

// What a start tells the person when a copy of the app already runs and does not answer it, so
// the start ends without a window of its own.
struct NotAnswering {
  std::string heading;
  std::string detail;
  std::string close;

  bool operator==(const NotAnswering&) const = default;
};

// For the copy that is process `pid`; `stopped` when the system holds it stopped, else it has not
// answered within `seconds`.
NotAnswering not_answering(long pid, bool stopped, long seconds, Language language);

}  // namespace shell_texts
