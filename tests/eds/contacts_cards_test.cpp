// Cards other programs wrote (tests/eds/cards; its README names where each file comes from), added
// to the book by another client of the data server and read back with the Contacts tools: every
// field the tools answer against what the contacts library itself reads of the same card, save
// where the table below says why the app reads otherwise.

#include "base64/base64.hpp"
#include "support/contacts_role.hpp"
#include "support/file_text.hpp"
#include "support/other_address_book.hpp"
#include "system/contacts/records.hpp"

#include <glib.h>
#include <gtest/gtest.h>
#include <libebook/libebook.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <filesystem>
#include <map>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace {

using nlohmann::json;
using Reading = std::map<std::string, std::string>;  // field -> what is read of it, as text

const std::filesystem::path cards_folder = std::filesystem::path(TOVRA_TESTS_DIR) / "eds" / "cards";

// The cards of a file, in order.
std::vector<std::string> cards_of(std::string_view text) {
  std::vector<std::string> cards;
  for (std::size_t at = text.find("BEGIN:VCARD"); at != std::string_view::npos; at = text.find("BEGIN:VCARD", at)) {
    const auto end = text.find("END:VCARD", at);
    if (end == std::string_view::npos) break;
    cards.emplace_back(text.substr(at, end + 9 - at));
    at = end;
  }
  return cards;
}

std::string text_or_none(const void* value) { return value ? static_cast<const char*>(value) : ""; }

std::string checksum(std::string_view bytes) {
  gchar* sum =
      g_compute_checksum_for_data(G_CHECKSUM_SHA1, reinterpret_cast<const guchar*>(bytes.data()), bytes.size());
  std::string out = std::to_string(bytes.size()) + " bytes " + std::string(sum).substr(0, 12);
  g_free(sum);
  return out;
}

// An entry and its kinds: one kind, or the kinds the library gives it, joined by "|".
std::string entry_text(const std::string& value, const std::vector<std::string>& kinds) {
  std::string out = value;
  for (std::size_t i = 0; i < kinds.size(); ++i) out += (i ? "|" : " (") + kinds[i];
  return kinds.empty() ? out : out + ")";
}

// The label a card gives an entry of its own: its group's X-ABLabel, read as the app reads labels.
std::string own_label(EContact* contact, EVCardAttribute* attr) {
  const char* group = e_vcard_attribute_get_group(attr);
  if (!group || !*group) return {};
  for (GList* at = e_vcard_get_attributes(E_VCARD(contact)); at; at = at->next) {
    auto* other = static_cast<EVCardAttribute*>(at->data);
    const char* its = e_vcard_attribute_get_group(other);
    if (!its || g_ascii_strcasecmp(its, group) != 0 ||
        g_ascii_strcasecmp(e_vcard_attribute_get_name(other), "X-ABLABEL") != 0)
      continue;
    gchar* label = e_vcard_attribute_get_value(other);
    std::string out = system_requests::contacts::rules::plain_label(text_or_none(label));
    g_free(label);
    return out;
  }
  return {};
}

// The kinds of a phone number: the library's phone fields that read it on a card of its own.
std::vector<std::string> phone_kinds(EVCardAttribute* attr) {
  static constexpr std::array<std::pair<EContactField, const char*>, 17> fields{{
      {E_CONTACT_PHONE_ASSISTANT, "assistant"},
      {E_CONTACT_PHONE_BUSINESS, "work"},
      {E_CONTACT_PHONE_BUSINESS_FAX, "workfax"},
      {E_CONTACT_PHONE_CALLBACK, "callback"},
      {E_CONTACT_PHONE_CAR, "car"},
      {E_CONTACT_PHONE_COMPANY, "company"},
      {E_CONTACT_PHONE_HOME, "home"},
      {E_CONTACT_PHONE_HOME_FAX, "homefax"},
      {E_CONTACT_PHONE_ISDN, "isdn"},
      {E_CONTACT_PHONE_MOBILE, "mobile"},
      {E_CONTACT_PHONE_OTHER, "other"},
      {E_CONTACT_PHONE_OTHER_FAX, "otherfax"},
      {E_CONTACT_PHONE_PAGER, "pager"},
      {E_CONTACT_PHONE_PRIMARY, "main"},
      {E_CONTACT_PHONE_RADIO, "radio"},
      {E_CONTACT_PHONE_TELEX, "telex"},
      {E_CONTACT_PHONE_TTYTDD, "ttytdd"},
  }};
  EContact* alone = e_contact_new();
  e_vcard_append_attribute(E_VCARD(alone), e_vcard_attribute_copy(attr));
  std::vector<std::string> kinds;
  for (const auto& [field, word] : fields)
    if (e_contact_get_const(alone, field)) kinds.emplace_back(word);
  g_object_unref(alone);
  return kinds;
}

// The kinds of an e-mail address: the ones the desktop's contact editor gives addresses.
std::vector<std::string> email_kinds(EVCardAttribute* attr) {
  std::vector<std::string> kinds;
  for (const auto& [type, word] : {std::pair{"HOME", "home"}, std::pair{"WORK", "work"}, std::pair{"OTHER", "other"}})
    if (e_vcard_attribute_has_type(attr, type)) kinds.emplace_back(word);
  return kinds;
}

// Every entry of a kind of the card: its value as the library gives it, its own label or kinds.
void read_entries(EContact* contact, EContactField field, const char* name, Reading& out,
                  std::vector<std::string> (*kinds_of)(EVCardAttribute*)) {
  auto* values = static_cast<GList*>(e_contact_get(contact, field));
  GList* attrs = e_contact_get_attributes(contact, field);
  int n = 0;
  for (GList *v = values, *a = attrs; v && a; v = v->next, a = a->next) {
    auto* attr = static_cast<EVCardAttribute*>(a->data);
    const auto own = own_label(contact, attr);
    out[std::string(name) + " " + std::to_string(++n)] =
        entry_text(text_or_none(v->data), own.empty() ? kinds_of(attr) : std::vector{own});
  }
  g_list_free_full(values, g_free);
  g_list_free_full(attrs, reinterpret_cast<GDestroyNotify>(e_vcard_attribute_free));
}

// The person as the contacts library reads the card from the book.
Reading library_reading(EContact* contact) {
  Reading out;
  out["name"] = text_or_none(e_contact_get_const(contact, E_CONTACT_FULL_NAME));
  out["given_name"] = text_or_none(e_contact_get_const(contact, E_CONTACT_GIVEN_NAME));
  out["family_name"] = text_or_none(e_contact_get_const(contact, E_CONTACT_FAMILY_NAME));
  out["nickname"] = text_or_none(e_contact_get_const(contact, E_CONTACT_NICKNAME));
  out["organization"] = text_or_none(e_contact_get_const(contact, E_CONTACT_ORG));
  read_entries(contact, E_CONTACT_EMAIL, "email", out, email_kinds);
  read_entries(contact, E_CONTACT_TEL, "phone", out, phone_kinds);
  auto* date = static_cast<EContactDate*>(e_contact_get(contact, E_CONTACT_BIRTH_DATE));
  if (!date) {
    out["birthday"] = "none";
  } else {
    char text[40];
    std::snprintf(text, sizeof text, "%04u-%02u-%02u", date->year, date->month, date->day);
    out["birthday"] = text;
    e_contact_date_free(date);
  }
  auto* photo = static_cast<EContactPhoto*>(e_contact_get(contact, E_CONTACT_PHOTO));
  if (!photo) {
    out["photo"] = "none";
  } else if (photo->type == E_CONTACT_PHOTO_TYPE_INLINED) {
    out["photo"] = checksum({reinterpret_cast<const char*>(photo->data.inlined.data), photo->data.inlined.length});
  } else {
    out["photo"] = std::string("at ") + text_or_none(photo->data.uri);
  }
  e_contact_photo_free(photo);
  std::set<std::string> groups;
  auto* categories = static_cast<GList*>(e_contact_get(contact, E_CONTACT_CATEGORY_LIST));
  for (GList* at = categories; at; at = at->next)
    if (at->data && *static_cast<const char*>(at->data)) groups.insert(static_cast<const char*>(at->data));
  g_list_free_full(categories, g_free);
  for (const auto& group : groups) out["groups"] += (out["groups"].empty() ? "" : "|") + group;
  return out;
}

// The person as the tools answer: a listing's entry, and the photo "get_contact" answers.
Reading app_reading(const json& person, const json& photo) {
  Reading out;
  for (const char* key : {"name", "given_name", "family_name", "nickname", "organization"})
    out[key] = person[key].get<std::string>();
  for (const auto& [key, name] : {std::pair{"emails", "email"}, std::pair{"phones", "phone"}}) {
    int n = 0;
    for (const auto& entry : person[key]) {
      std::vector<std::string> kinds;
      if (entry["label"].is_string()) kinds.push_back(entry["label"]);
      out[std::string(name) + " " + std::to_string(++n)] = entry_text(entry["value"], kinds);
    }
  }
  const auto& birthday = person["birthday"];
  out["birthday"] = birthday.is_null() ? "none" : birthday.get<std::string>();
  out["photo"] = photo.is_object() ? checksum(base64::decode(photo["base64"].get<std::string>()).value()) : "none";
  std::set<std::string> groups(person["groups"].begin(), person["groups"].end());
  for (const auto& group : groups) out["groups"] += (out["groups"].empty() ? "" : "|") + group;
  return out;
}

// Whether the app's reading of a field agrees with the library's: the same text, or for an entry
// the same value with a kind that is one of the library's kinds (or none where it gives none).
bool agrees(const std::string& library, const std::string& app) {
  if (library == app) return true;
  const auto kinds_at = library.rfind(" (");
  const auto kind_at = app.rfind(" (");
  if (kinds_at == std::string::npos || kind_at == std::string::npos || library.back() != ')' || app.back() != ')')
    return false;
  if (library.substr(0, kinds_at) != app.substr(0, kind_at)) return false;
  const auto kind = app.substr(kind_at + 2, app.size() - kind_at - 3);
  auto kinds = library.substr(kinds_at + 2, library.size() - kinds_at - 3) + "|";
  for (std::size_t at = 0, bar; (bar = kinds.find('|', at)) != std::string::npos; at = bar + 1)
    if (kinds.substr(at, bar - at) == kind) return true;
  return false;
}

// Where the app reads a card otherwise than the library, and why.
struct Otherwise {
  const char* file;
  int card;  // from 1, in the file's order
  const char* field;
  const char* library;
  const char* app;
  const char* why;
};

constexpr const char* no_name =
    "the card has no name: the app names the person by the first address, as it names anyone";
constexpr const char* no_kind =
    "a number of no kind (or only VOICE, every number's default) is the library's \"other\" phone; the app answers "
    "it without a label, as it writes one without a label";
constexpr const char* main_type = "the card marks the main number MAIN, which the library has no field for";
constexpr const char* other_type = "the card marks the number OTHER, which the library's phone fields do not read";
constexpr const char* type_word = "the card's own TYPE word, kept as the label; the library gives addresses no kind";

const std::vector<Otherwise> otherwise = {
    {"John_Doe_ANDROID.vcf", 1, "name", "", "john.doe@company.com", no_name},
    {"John_Doe_ANDROID.vcf", 2, "name", "", "jane.doe@company.com", no_name},
    {"fullcontact.vcf", 1, "email 3", "school@example.com", "school@example.com (school)", type_word},
    {"fullcontact.vcf", 1, "email 5", "custom@example.com", "custom@example.com (customtype)", type_word},
    {"fullcontact.vcf", 1, "phone 5", "555-555-1115 (other)", "555-555-1115", no_kind},
    {"fullcontact.vcf", 1, "phone 8", "555-555-1118 (other)", "555-555-1118", no_kind},
    {"fullcontact.vcf", 1, "phone 9", "555-555-1119 (other)", "555-555-1119", no_kind},
    {"gmail-single2.vcf", 1, "phone 1", "5555551111 (other)", "5555551111", no_kind},
    {"gmail-single2.vcf", 1, "phone 4", "5555551114 (other)", "5555551114", no_kind},
    {"gmail-single2.vcf", 1, "phone 6", "5555551116", "5555551116 (main)", main_type},
    {"v2_1.vcf", 1, "phone 4", "Other Phone (other)", "Other Phone", no_kind},
    {"v3.vcf", 1, "phone 1", "01577-1725821 (other)", "01577-1725821", no_kind},
    {"v4.vcf", 2, "birthday", "1972-31-01", "none",
     "BDAY:19723101 has no month 31: the library reads it as a date all the same, the app as none"},
    {"v4.vcf", 2, "phone 6", "Festnetz", "Festnetz (main)", main_type},
    {"v4.vcf", 2, "phone 9", "sonstige", "sonstige (other)", other_type},
    {"v4.vcf", 2, "phone 10", "ohne (other)", "ohne", no_kind},
};

using ContactsCards = testsupport::ContactsRoleTest;

TEST_F(ContactsCards, OtherProgramsCardsReadAsTheLibraryReadsThem) {
  seed_store(system_requests::stores::Access::allowed);
  testsupport::OtherProgram other;
  struct Added {
    std::string file;
    int card;
    std::string id;
  };
  std::vector<Added> added;
  std::vector<std::filesystem::path> files;
  for (const auto& entry : std::filesystem::directory_iterator(cards_folder))
    if (entry.path().extension() == ".vcf") files.push_back(entry.path());
  std::sort(files.begin(), files.end());
  for (const auto& path : files) {
    int n = 0;
    for (const auto& card : cards_of(testsupport::file_text(path))) {
      auto id = other.add(card);
      ASSERT_FALSE(id.empty()) << path.filename() << " card " << n + 1;
      added.push_back({path.filename().string(), ++n, std::move(id)});
    }
  }
  EXPECT_EQ(files.size(), 18u);
  EXPECT_EQ(added.size(), 26u);
  // Photos answered as the card holds them, not made small.
  thumbnail_ = [](std::string_view bytes) { return std::optional<std::string>(bytes); };
  serve();

  std::map<std::string, json> listed;
  const auto all = answer_of("list_contacts", {{"limit", 1000}});
  for (const auto& person : all["contacts"]) listed[person["id"]] = person;
  ASSERT_EQ(listed.size(), added.size());

  std::vector<const Otherwise*> seen;
  for (const auto& [file, card, id] : added) {
    SCOPED_TRACE(file + " card " + std::to_string(card));
    auto contact = other.contact(id);
    ASSERT_TRUE(contact);
    // The data server keeps a card's picture as a file of its own; the library reads it back inline.
    ASSERT_TRUE(e_contact_inline_local_photos(contact.get(), nullptr));
    const auto library = library_reading(contact.get());
    const auto photo = answer_of("get_contact", {{"id", id}})["contact"]["photo"];
    const auto app = app_reading(listed[id], photo);
    std::set<std::string> fields;
    for (const auto& reading : {library, app})
      for (const auto& [field, text] : reading) fields.insert(field);
    for (const auto& field : fields) {
      const auto in = [&](const Reading& reading) {
        const auto at = reading.find(field);
        return at == reading.end() ? std::string("(nothing)") : at->second;
      };
      const auto said = std::find_if(otherwise.begin(), otherwise.end(), [&](const Otherwise& row) {
        return row.file == file && row.card == card && row.field == field;
      });
      if (said != otherwise.end()) {
        seen.push_back(&*said);
        EXPECT_EQ(in(library), said->library) << field;
        EXPECT_EQ(in(app), said->app) << field;
        continue;
      }
      EXPECT_TRUE(agrees(in(library), in(app)))
          << field << ": the library reads \"" << in(library) << "\", the app \"" << in(app) << "\"";
    }
    // Found by the parts of the name the library reads.
    for (const char* part : {"given_name", "family_name"}) {
      const auto& query = library.at(part);
      if (query.empty()) continue;
      const auto answer = answer_of("search_contacts", {{"query", query}, {"limit", 1000}});
      const auto& found = answer["contacts"];
      EXPECT_TRUE(std::any_of(found.begin(), found.end(), [&](const json& person) { return person["id"] == id; }))
          << "a search for \"" << query << "\"";
    }
  }
  for (const auto& row : otherwise)
    EXPECT_NE(std::find(seen.begin(), seen.end(), &row), seen.end())
        << row.file << " card " << row.card << " " << row.field << " no longer read otherwise";
}

}  // namespace
