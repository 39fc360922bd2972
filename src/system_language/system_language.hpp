#pragma once
// The desktop's first preferred language, as a language tag ("sv-SE").

#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace system_language {

// From LANGUAGE (its first entry), LC_ALL, LC_MESSAGES and LANG, in that order.
std::optional<std::string> system_language();

// The same rule over any environment lookup, for tests.
std::optional<std::string> from_environment(const std::function<const char*(const char*)>& lookup);

// The languages the desktop shows its own dialogs in, most wanted first, as tags, chosen as
// gettext chooses them for GTK: the entries of LANGUAGE, or without it the messages locale
// (LC_ALL, LC_MESSAGES, LANG); none when that locale is unset or C, which shows the untranslated
// texts whatever LANGUAGE says.
std::vector<std::string> message_languages(const std::function<const char*(const char*)>& lookup);

// The engine's environment: the shell's own, with TOVRA_SYSTEM_LANGUAGE set to `language` when
// there is one; when there is none, an inherited value passes through unchanged.
std::vector<std::string> engine_environment(const char* const* environment, const std::optional<std::string>& language);

}  // namespace system_language
