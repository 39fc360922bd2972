/*
 * Turns the locale variables of an environment into language tags, and builds the environment list
 * meant for the engine. Both readers take the lookup as a function and pass raw values through
 * tag_of, but they weigh LANGUAGE differently: with LANGUAGE=sv and LANG=C, from_environment gives
 * "sv" and message_languages gives nothing.
 */
#include "system_language/system_language.hpp"

#include <cstdlib>
#include <string_view>

namespace system_language {

namespace {

// "sv_SE.UTF-8@euro" -> "sv-SE"; the C locale names no language.
std::optional<std::string> tag_of(std::string value) {
  if (auto cut = value.find_first_of(".@"); cut != std::string::npos) value.resize(cut);
  // Tested after the cut, so "C.UTF-8" counts as C too.
  if (value.empty() || value == "C" || value == "POSIX") return std::nullopt;
  for (char& c : value) {
    if (c == '_') c = '-';
  }
  return value;
}

}  // namespace

std::optional<std::string> from_environment(const std::function<const char*(const char*)>& lookup) {
  if (const char* languages = lookup("LANGUAGE"); languages && *languages) {
    std::string list(languages);
    std::string first = list.substr(0, list.find(':'));
    // An empty or C first entry falls through to the locale variables; later entries of the list
    // are not tried.
    if (auto tag = tag_of(first)) return tag;
  }
  for (const char* name : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
    // The first non-empty variable decides even when it yields no tag: LC_ALL=C hides LANG=sv_SE.
    if (const char* value = lookup(name); value && *value) return tag_of(value);
  }
  return std::nullopt;
}

std::vector<std::string> message_languages(const std::function<const char*(const char*)>& lookup) {
  std::optional<std::string> locale;
  for (const char* name : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
    if (const char* value = lookup(name); value && *value) {
      locale = tag_of(value);
      break;
    }
  }
  if (!locale) return {};
  std::vector<std::string> wanted;
  if (const char* languages = lookup("LANGUAGE"); languages && *languages) {
    const std::string_view list(languages);
    // Empty pieces are passed over: "sv::en" gives sv, en. The last piece sets start past the
    // size, which ends the loop.
    for (std::size_t start = 0; start <= list.size();) {
      auto end = list.find(':', start);
      if (end == std::string_view::npos) end = list.size();
      if (auto tag = tag_of(std::string(list.substr(start, end - start)))) wanted.push_back(std::move(*tag));
      start = end + 1;
    }
  }
  if (wanted.empty()) wanted.push_back(std::move(*locale));
  return wanted;
}

std::optional<std::string> system_language() {
  return from_environment([](const char* name) { return std::getenv(name); });
}

std::vector<std::string> engine_environment(const char* const* environment,
                                            const std::optional<std::string>& language) {
  constexpr std::string_view name = "TOVRA_SYSTEM_LANGUAGE=";
  std::vector<std::string> out;
  for (auto e = environment; e && *e; ++e) {
    const std::string_view entry(*e);
    // Dropped so that the list does not hold the name twice once the new value is added.
    if (language && entry.starts_with(name)) continue;
    out.emplace_back(entry);
  }
  if (language) out.push_back(std::string(name) + *language);
  return out;
}

}  // namespace system_language
