/*
 * Turns the TYPE words of a card entry into a stored label and back, and opens the contacts
 * library once. Both directions are pure functions of their arguments, and a phone and an e-mail
 * address can get different results for the same words. What one direction changes must be checked
 * against the other, since a label written as types is later read from them.
 */
#include "system/contacts/vcards.hpp"

#include "system/contacts/vcard_attributes.hpp"

#include <algorithm>
#include <array>

namespace system_requests::contacts::vcards {

namespace {

std::string wrapped(std::string_view word) {
  return std::string(rules::label_open) + std::string(word) + std::string(rules::label_close);
}

}  // namespace

// Loaded once per process; a failed load is kept too, so later calls get the same error and do not
// try again.
const std::expected<Cards, std::string>& cards() {
  static const auto loaded =
      TOVRA_LAZY_LOAD(Cards, EDS_CARD_FUNCTIONS, "libebook-contacts-1.2.so.4", "the contacts library");
  return loaded;
}

std::optional<std::string> label_of_types(const std::vector<std::string>& types, bool phone) {
  const auto has = [&](std::string_view word) { return std::find(types.begin(), types.end(), word) != types.end(); };
  // Fax comes before the table, which would otherwise answer HOME for {"HOME", "FAX"} and lose the
  // fax.
  if (has("FAX")) {
    if (has("HOME")) return wrapped("HomeFAX");
    if (has("WORK")) return wrapped("WorkFAX");
    return wrapped("OtherFAX");
  }
  // Row order decides when several words match: {"HOME", "CELL"} reads as Mobile.
  static constexpr std::array<std::pair<std::string_view, std::string_view>, 9> table{{{"CELL", "Mobile"},
                                                                                       {"MOBILE", "Mobile"},
                                                                                       {"PAGER", "Pager"},
                                                                                       {"MAIN", "Main"},
                                                                                       {"HOME", "Home"},
                                                                                       {"WORK", "Work"},
                                                                                       {"OTHER", "Other"},
                                                                                       {"SCHOOL", "School"},
                                                                                       {"X-SCHOOL", "School"}}};
  if (has("IPHONE")) return std::string("iPhone");
  for (const auto& [type, word] : table)
    if (has(type)) return wrapped(word);
  static constexpr std::array<std::string_view, 6> plain{"INTERNET", "VOICE", "PREF", "X400", "MSG", "TEXT"};
  for (const auto& type : types) {
    // These words name no kind, so they are passed over and a later word can still give the label.
    if (std::find(plain.begin(), plain.end(), type) != plain.end()) continue;
    std::string_view word = type;
    // The longer prefix is tried first: X-EVOLUTION-CALLBACK becomes "callback", where "X-" alone
    // would leave "evolution-callback".
    for (std::string_view prefix : {"X-EVOLUTION-", "X-"})
      if (word.starts_with(prefix)) {
        word.remove_prefix(prefix.size());
        break;
      }
    if (!word.empty()) return lower(word);
  }
  // A preferred phone is the main number, as the contacts library reads it; a preferred e-mail
  // address is only preferred, of no kind.
  if (phone && has("PREF")) return wrapped("Main");
  return std::nullopt;
}

// An empty result means that no type words stand for the label, so the caller has to keep its text
// some other way.
std::vector<std::string> types_of_label(std::string_view label, bool phone) {
  // Tested before the custom-label check, because iPhone is stored without the wrapping and would
  // pass for a custom text.
  if (phone && label == "iPhone") return {"IPHONE"};
  const auto word = rules::plain_label(label);
  if (word == label) return {};  // a custom label: kept as the writer's own text
  const auto voice = [&](std::string type) {
    return phone ? std::vector<std::string>{std::move(type), "VOICE"} : std::vector<std::string>{std::move(type)};
  };
  if (word == "home") return voice("HOME");
  if (word == "work") return voice("WORK");
  if (word == "other") return voice("OTHER");
  if (!phone) return {};  // the rest, "main" too, kept as the card's own label
  // Reads back as Main, since PREF is skipped as a plain word and then picked up by the phone
  // rule.
  if (word == "main") return {"PREF"};
  if (word == "mobile") return {"CELL"};
  if (word == "pager") return {"PAGER"};
  if (word == "homefax") return {"HOME", "FAX"};
  if (word == "workfax") return {"WORK", "FAX"};
  if (word == "otherfax") return {"OTHER", "FAX"};
  return {};
}

}  // namespace system_requests::contacts::vcards
