#pragma once
// Paging through everyone, or one group, in byte order of the identifiers.

#include "system/contacts/records.hpp"

namespace system_requests::contacts::rules {

struct Skipped {
  std::string id;
  std::string problem;
};

struct ListAsked {
  std::optional<std::string> group;
  std::optional<std::string> after;
  std::uint64_t limit = 500;
};

struct Page {
  std::vector<std::string> ids;
  std::optional<std::string> next;  // the page's last id when more follow
};

inline constexpr std::uint64_t most_listed = 1000;

Read<ListAsked> parse_list(const json& args);
// Sorts by bytes, drops repeats, starts after `after` (which need not be one of them).
Page page_of(const ListAsked& asked, std::vector<std::string> ids);
// {"contacts": [...], "next": id or null, "skipped": [{"id", "problem"}, ...]}.
JsonText contacts_page_text(const std::vector<PersonRecord>& people, const std::vector<Skipped>& skipped,
                            const std::optional<std::string>& next);
// The same page in two halves, for a caller that writes the people itself in between.
void begin_contacts_page(JsonWriter& out);
JsonText end_contacts_page(JsonWriter&& out, const std::vector<Skipped>& skipped,
                           const std::optional<std::string>& next);

}  // namespace system_requests::contacts::rules
