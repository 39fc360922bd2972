#pragma once
// The desktop's first preferred language, as a language tag ("sv-SE").

#include <functional>
#include <optional>
#include <string>

namespace system_language {

// From LANGUAGE (its first entry), LC_ALL, LC_MESSAGES and LANG, in that order.
std::optional<std::string> system_language();

// The same rule over any environment lookup, for tests.
std::optional<std::string> from_environment(const std::function<const char*(const char*)>& lookup);

}  // namespace system_language
