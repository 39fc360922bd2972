/*
 * Checks whether a text is written as a URL or a relative reference, first character by character
 * and then by its scheme if it has one; nothing is decoded, and an empty text passes.
 */
#include "system/url_text.hpp"

#include <cctype>
#include <cstring>

namespace system_requests {

bool url_parses(std::string_view text) {
  const auto hex = [](char c) { return std::isxdigit(static_cast<unsigned char>(c)) != 0; };
  bool fragment = false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (c == '%') {
      // Both digits must lie inside the text: "%4" at the end fails, "%41" passes.
      if (i + 2 >= text.size() || !hex(text[i + 1]) || !hex(text[i + 2])) return false;
      i += 2;
      continue;
    }
    if (c == '#') {
      if (fragment) return false;
      fragment = true;
      continue;
    }
    const bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                       std::strchr("-._~:/?[]@!$&'()*+,;=", c) != nullptr;
    // strchr also finds the list's own closing zero, so a zero byte has to be refused separately.
    if (!plain || c == '\0') return false;
  }
  // A colon before the first "/", "?" or "#" ends a scheme, which starts with a letter and holds
  // only letters, digits, "+", "-" and ".".
  const auto first = text.find_first_of(":/?#");
  if (first != std::string_view::npos && text[first] == ':') {
    if (first == 0 || !std::isalpha(static_cast<unsigned char>(text[0]))) return false;
    for (char c : text.substr(0, first))
      if (!std::isalnum(static_cast<unsigned char>(c)) && c != '+' && c != '-' && c != '.') return false;
  }
  return true;
}

}  // namespace system_requests
