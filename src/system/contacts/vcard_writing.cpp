#include "system/contacts/vcard_writing.hpp"

#include "system/contacts/vcard_attributes.hpp"
#include "system/contacts/vcard_pictures.hpp"
#include "system/contacts/vcard_reading.hpp"

#include <algorithm>
#include <array>
#include <map>

namespace system_requests::contacts::vcards {

namespace {

constexpr std::string_view label_attribute = "X-ABLABEL";

EVCardAttribute* new_attribute(const char* group, const char* name) { return api().e_vcard_attribute_new(group, name); }

void add_types(EVCardAttribute* attr, const std::vector<std::string>& types) {
  if (types.empty()) return;
  auto* param = api().e_vcard_attribute_param_new("TYPE");
  for (const auto& type : types) api().e_vcard_attribute_param_add_value(param, type.c_str());
  api().e_vcard_attribute_add_param(attr, param);
}

void remove_named(EVCard* card, std::string_view name) {
  for (auto* attr : attributes(card))
    if (name_of(attr) == name) api().e_vcard_remove_attribute(card, attr);
}

// Replaces every entry of a name with one of these values (none: the entries go).
void put_single(EVCard* card, const char* name, const std::vector<std::string>& values) {
  remove_named(card, name);
  if (values.empty()) return;
  auto* attr = new_attribute(nullptr, name);
  for (const auto& value : values) api().e_vcard_attribute_add_value(attr, value.c_str());
  api().e_vcard_append_attribute(card, attr);
}

// The next free "itemN" group, for an entry with a label of its own.
class Groups {
 public:
  explicit Groups(EVCard* card) {
    for (auto* attr : attributes(card)) {
      const auto group = group_of(attr);
      if (!group.starts_with("item")) continue;
      if (auto n = digits_of<unsigned>(std::string_view(group).substr(4)); n) last_ = std::max(last_, *n);
    }
  }
  std::string next() { return "item" + std::to_string(++last_); }

 private:
  unsigned last_ = 0;
};

// Brings the e-mail or phone entries to `wanted`: an entry that reads as a wanted one is kept whole
// (its parameters and label), the others are made from the label table.
void put_entries(EVCard* card, const char* name, const std::vector<Entry>& wanted, bool phone) {
  const auto labels = labels_by_group(card);
  std::vector<std::pair<EVCardAttribute*, Entry>> existing;
  for (auto* attr : attributes(card))
    if (name_of(attr) == name) existing.emplace_back(attr, entry_of(attr, labels, phone));
  std::vector<EVCardAttribute*> fresh;
  std::vector<bool> used(existing.size(), false);
  Groups groups(card);
  for (const auto& entry : wanted) {
    bool kept = false;
    for (std::size_t i = 0; i < existing.size() && !kept; ++i) {
      if (used[i] || existing[i].second != entry) continue;
      used[i] = true;
      kept = true;
      fresh.push_back(api().e_vcard_attribute_copy(existing[i].first));
    }
    if (kept) continue;
    const auto types = entry.label ? types_of_label(*entry.label, phone) : std::vector<std::string>{};
    EVCardAttribute* attr = nullptr;
    if (entry.label && types.empty()) {
      const auto group = groups.next();
      attr = new_attribute(group.c_str(), name);
      auto* label = new_attribute(group.c_str(), "X-ABLabel");
      api().e_vcard_attribute_add_value(label, entry.label->c_str());
      fresh.push_back(attr);
      fresh.push_back(label);
    } else {
      attr = new_attribute(nullptr, name);
      add_types(attr, types);
      fresh.push_back(attr);
    }
    api().e_vcard_attribute_add_value(attr, entry.value.c_str());
  }
  for (auto& [attr, entry] : existing) api().e_vcard_remove_attribute(card, attr);
  for (auto* attr : fresh) api().e_vcard_append_attribute(card, attr);
  // Labels whose entry went go with it.
  std::map<std::string, int> grouped;
  for (auto* attr : attributes(card))
    if (name_of(attr) != label_attribute && !group_of(attr).empty()) ++grouped[group_of(attr)];
  for (auto* attr : attributes(card))
    if (name_of(attr) == label_attribute && !group_of(attr).empty() && !grouped.contains(group_of(attr)))
      api().e_vcard_remove_attribute(card, attr);
}

std::vector<std::string> photo_types(std::string_view bytes) {
  const auto kind = rules::picture_kind(bytes).value_or("image/jpeg");
  return {upper(kind.substr(kind.find('/') + 1))};
}

// The full name of a card's name parts (N: family, given, additional, prefixes, suffixes) in the
// order they are said: prefixes, given, additional, family, suffixes.
std::string composed_name(const std::vector<std::string>& parts) {
  std::string out;
  for (std::size_t at : {3u, 1u, 2u, 0u, 4u}) {
    if (at >= parts.size() || parts[at].empty()) continue;
    if (!out.empty()) out += ' ';
    out += parts[at];
  }
  return out;
}

// The names the desktop's contact editor offers to file a person under, in its order, made of the
// name parts (N) and the organization: "Family, Given", "Given Family", "Family, Given Additional",
// the organization, "Family, Given (Organization)" and "Organization (Family, Given)".
std::array<std::string, 6> filing_forms(const std::vector<std::string>& parts, const std::string& organization) {
  const auto part = [&](std::size_t at) { return at < parts.size() ? parts[at] : std::string(); };
  const auto joined = [](const std::string& a, const std::string& b, const char* between) {
    return a.empty() ? b : b.empty() ? a : a + between + b;
  };
  const std::string family = part(0), given = part(1), additional = part(2);
  const std::string family_first = joined(family, given, ", ");
  return {family_first,
          joined(given, family, " "),
          additional.empty() ? family_first : family_first + " " + additional,
          organization,
          family_first + " (" + organization + ")",
          organization + " (" + family_first + ")"};
}

// Whether the editor offers that form for these parts: one with the middle names needs some, one
// with the organization needs one, and one with both needs a name as well.
bool filing_form_fits(std::size_t form, const std::vector<std::string>& parts, const std::string& organization) {
  const auto has = [&](std::size_t at) { return at < parts.size() && !parts[at].empty(); };
  switch (form) {
    case 2:
      return has(2);
    case 3:
      return !organization.empty();
    case 4:
    case 5:
      return !organization.empty() && (has(0) || has(1));
    default:
      return true;
  }
}

// After a new name or organization, the name the card is filed under takes the same form of the new
// ones, when it was one of the forms made of the old ones; a name of the person's own stays. A form
// that no longer fits (the organization gone) gives way to the data server's own: "Family, Given",
// else the organization; with neither the card has none, and the data server makes one as it reads.
void refile(EVCard* card, const std::vector<std::string>& parts_before, const std::string& organization_before,
            const std::vector<std::string>& parts_now, const std::string& organization_now) {
  std::string filed;
  for (auto* attr : attributes(card))
    if (name_of(attr) == "X-EVOLUTION-FILE-AS") {
      filed = first_value(attr);
      break;
    }
  if (filed.empty()) return;  // none written: the data server makes it from the name each time
  const auto before = filing_forms(parts_before, organization_before);
  const auto form = static_cast<std::size_t>(std::find(before.begin(), before.end(), filed) - before.begin());
  if (form == before.size()) return;
  const auto now = filing_forms(parts_now, organization_now);
  std::string wanted = filing_form_fits(form, parts_now, organization_now) ? now[form] : now[0];
  if (wanted.empty()) wanted = organization_now;
  if (wanted != filed)
    put_single(card, "X-EVOLUTION-FILE-AS", wanted.empty() ? std::vector<std::string>{} : std::vector{wanted});
}

}  // namespace

void write(EVCard* card, const Person& wanted, const PhotoChange& photo) {
  const auto now = read(card);
  std::vector<std::string> name_parts;
  for (auto* attr : attributes(card))
    if (name_of(attr) == "N") {  // the first, as the card is read
      name_parts = values_of(attr);
      name_parts.resize(std::max<std::size_t>(name_parts.size(), 1));
      break;
    }
  // The full name the card would make of its parts, as the desktop makes one when it has no other.
  const auto made_name = [&](const Person& person, const std::vector<std::string>& parts) {
    rules::PersonRecord shown;
    shown.full_name = composed_name(parts);
    shown.given_name = person.given_name;
    shown.family_name = person.family_name;
    shown.nickname = person.nickname;
    shown.organization = person.organization;
    for (const auto& e : person.emails) shown.emails.push_back({e.value, e.label});
    for (const auto& p : person.phones) shown.phones.push_back({p.value, p.label});
    return rules::display_name(shown);
  };
  const std::string made_before = made_name(now, name_parts);
  const auto parts_before = name_parts;
  const bool renamed = now.given_name != wanted.given_name || now.family_name != wanted.family_name;
  if (renamed || name_parts.empty()) {
    // Additional names, prefixes and suffixes another program wrote stay.
    name_parts.resize(std::max<std::size_t>(name_parts.size(), 5));
    name_parts[0] = wanted.family_name;
    name_parts[1] = wanted.given_name;
    put_single(card, "N", name_parts);
  }
  // A full name as written stays until a name part changes; one made of the other parts follows them.
  const std::string made_now = made_name(wanted, name_parts);
  if (now.full_name.empty() || now.full_name == made_before) {
    if (now.full_name != made_now) put_single(card, "FN", {made_now});
  } else if (renamed) {
    const auto composed = composed_name(name_parts);
    put_single(card, "FN", {composed.empty() ? made_now : composed});
  }
  if (now.nickname != wanted.nickname)
    put_single(card, "NICKNAME", wanted.nickname.empty() ? std::vector<std::string>{} : std::vector{wanted.nickname});
  if (now.organization != wanted.organization) {
    std::vector<std::string> parts;
    for (auto* attr : attributes(card))
      if (name_of(attr) == "ORG") {
        parts = values_of(attr);
        break;
      }
    if (parts.empty()) parts.resize(1);
    parts[0] = wanted.organization;
    const bool empty = std::all_of(parts.begin(), parts.end(), [](const std::string& part) { return part.empty(); });
    put_single(card, "ORG", empty ? std::vector<std::string>{} : parts);
  }
  if (renamed || now.organization != wanted.organization)
    refile(card, parts_before, now.organization, name_parts, wanted.organization);
  if (now.emails != wanted.emails) put_entries(card, "EMAIL", wanted.emails, false);
  if (now.phones != wanted.phones) put_entries(card, "TEL", wanted.phones, true);
  if (now.profiles != wanted.profiles) {
    remove_named(card, "X-SOCIALPROFILE");
    for (const auto& profile : wanted.profiles) {
      auto* attr = new_attribute(nullptr, "X-SOCIALPROFILE");
      if (!profile.service.empty()) {
        auto* param = api().e_vcard_attribute_param_new("TYPE");
        api().e_vcard_attribute_param_add_value(param, profile.service.c_str());
        api().e_vcard_attribute_add_param(attr, param);
      }
      api().e_vcard_attribute_add_value(attr, profile.value.c_str());
      api().e_vcard_append_attribute(card, attr);
    }
  }
  if (now.birthday != wanted.birthday)
    put_single(card, "BDAY",
               wanted.birthday ? std::vector{rules::birthday_text(*wanted.birthday)} : std::vector<std::string>{});
  if (now.groups != wanted.groups) put_single(card, "CATEGORIES", wanted.groups);
  if (photo.kind != PhotoChange::Kind::keep) remove_named(card, "PHOTO");
  if (photo.kind == PhotoChange::Kind::set && photo.bytes.size() <= photo_limit) {
    auto* attr = new_attribute(nullptr, "PHOTO");
    auto* encoding = api().e_vcard_attribute_param_new("ENCODING");
    api().e_vcard_attribute_param_add_value(encoding, "b");
    api().e_vcard_attribute_add_param(attr, encoding);
    add_types(attr, photo_types(photo.bytes));
    api().e_vcard_attribute_add_value_decoded(attr, photo.bytes.data(), static_cast<int>(photo.bytes.size()));
    api().e_vcard_append_attribute(card, attr);
  }
}

}  // namespace system_requests::contacts::vcards
