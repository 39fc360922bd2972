#pragma once

// The plain reading of an address the finder must agree with: trimmed by ICU, an e-mail lower-cased
// by ICU, a phone reduced to its ASCII digits without a leading "00".

#include "system/contacts/finding.hpp"
#include "unicode/text.hpp"

#include <string>
#include <string_view>

namespace test_support {

inline system_requests::contacts::rules::Address plain_address_of(std::string_view text) {
  using system_requests::contacts::rules::Address;
  const auto trimmed = unicode::trim(text);
  if (trimmed.find('@') != std::string_view::npos) return {Address::Kind::email, unicode::lower(trimmed)};
  std::string digits;
  for (char c : trimmed)
    if (c >= '0' && c <= '9') digits += c;
  if (digits.starts_with("00")) digits.erase(0, 2);
  if (digits.empty()) return {};
  return {Address::Kind::phone, digits};
}

}  // namespace test_support
