/*
 * Checks a listing request, cuts one page out of a list of ids and writes that page as JSON. A
 * page's `next` is its own last id, so handing it back as `after` resumes right behind it. The two
 * writing halves share one JsonWriter: begin leaves the contacts array open, the people go into
 * it, and end closes it.
 */
#include "system/contacts/listing.hpp"

#include "system/fields.hpp"
#include "unicode/text.hpp"

#include <algorithm>

namespace system_requests::contacts::rules {

Read<ListAsked> parse_list(const json& args) {
  ListAsked asked;
  // A null limit leaves the default of 500; group and after make no such exception and refuse a
  // null as not text.
  if (const auto* limit = fields::find(args, "limit"); limit && !limit->is_null()) {
    auto n = fields::whole_number(*limit);
    if (!n || *n < 1 || *n > most_listed)
      return std::unexpected("limit is a whole number from 1 to " + std::to_string(most_listed) + ".");
    asked.limit = *n;
  }
  if (const auto* group = fields::find(args, "group")) {
    if (!group->is_string()) return std::unexpected("group is text.");
    auto name = group->get<std::string>();
    // A blank group counts as none asked.
    if (!unicode::is_blank(name)) asked.group = std::move(name);
  }
  if (const auto* after = fields::find(args, "after")) {
    if (!after->is_string()) return std::unexpected("after is text.");
    auto id = after->get<std::string>();
    if (!id.empty()) asked.after = std::move(id);
  }
  return asked;
}

Page page_of(const ListAsked& asked, std::vector<std::string> ids) {
  std::sort(ids.begin(), ids.end());
  ids.erase(std::unique(ids.begin(), ids.end()), ids.end());
  // The first id greater than `after`, so an `after` that is gone still works: ids a, c, d after b
  // with limit 1 give page c, next c.
  auto from = asked.after ? std::upper_bound(ids.begin(), ids.end(), *asked.after) : ids.begin();
  const auto left = static_cast<std::uint64_t>(ids.end() - from);
  const auto taken = std::min(left, asked.limit);
  Page page{std::vector<std::string>(from, from + static_cast<std::ptrdiff_t>(taken)), std::nullopt};
  // Limit 0 would leave the page empty with ids left over, and back() needs an element.
  if (left > taken && !page.ids.empty()) page.next = page.ids.back();
  return page;
}

void begin_contacts_page(JsonWriter& out) {
  out.begin_object();
  out.key("contacts");
  out.begin_array();
}

JsonText end_contacts_page(JsonWriter&& out, const std::vector<Skipped>& skipped,
                           const std::optional<std::string>& next) {
  out.end_array();
  out.key("next");
  if (next)
    out.string(*next);
  else
    out.null();
  out.key("skipped");
  out.begin_array();
  for (const auto& entry : skipped) {
    out.begin_object();
    out.key("id");
    out.string(entry.id);
    out.key("problem");
    out.string(entry.problem);
    out.end_object();
  }
  out.end_array();
  out.end_object();
  return std::move(out).done();
}

JsonText contacts_page_text(const std::vector<PersonRecord>& people, const std::vector<Skipped>& skipped,
                            const std::optional<std::string>& next) {
  JsonWriter out(people.size() * contact_text_size + 64);
  begin_contacts_page(out);
  for (const auto& person : people) write_contact(out, person);
  return end_contacts_page(std::move(out), skipped, next);
}

}  // namespace system_requests::contacts::rules
