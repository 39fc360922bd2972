#include "system/contacts/vcards.hpp"

#include <gtest/gtest.h>

#include <memory>

namespace {

using namespace system_requests::contacts;
using nlohmann::json;

struct CardFree {
  void operator()(EContact* card) const { g_object_unref(card); }
};
using Card = std::unique_ptr<EContact, CardFree>;

const vcards::Cards& api() {
  const auto& loaded = vcards::cards();
  EXPECT_TRUE(loaded.has_value()) << loaded.error();
  return *loaded;
}

EVCard* as_card(const Card& card) { return reinterpret_cast<EVCard*>(card.get()); }

Card parse(const std::string& text) { return Card(api().e_contact_new_from_vcard(text.c_str())); }

std::string text_of(const Card& card) {
  gchar* text = api().e_vcard_to_string(as_card(card), EVC_FORMAT_VCARD_30);
  std::string out = text;
  g_free(text);
  return out;
}

// Written into a card, the card's text read again: what another program reading the book gets.
vcards::Person through_text(const vcards::Person& person, const vcards::PhotoChange& photo = {},
                            std::optional<std::string>* bytes = nullptr) {
  Card card(api().e_contact_new());
  vcards::write(as_card(card), person, photo);
  auto again = parse(text_of(card));
  return vcards::read(as_card(again), bytes);
}

std::string card_text(std::initializer_list<const char*> lines) {
  std::string text = "BEGIN:VCARD\r\nVERSION:3.0\r\n";
  for (const char* line : lines) text += std::string(line) + "\r\n";
  return text + "END:VCARD\r\n";
}

TEST(ContactCards, TheServiceBodiesComeBackFromACard) {
  const json bodies[] = {
      {{"given_name", "Ana"},
       {"family_name", "Sørensen-Ruiz"},
       {"nickname", "Ani"},
       {"organization", "Acme; Tools, Inc."},
       {"emails", {{{"label", "_$!<Home>!$_"}, {"value", "ana@example.org"}}, {{"label", nullptr}, {"value", "a@b.c"}}}},
       {"phones",
        {{{"label", "_$!<Mobile>!$_"}, {"value", "+44 7700 900123"}},
         {{"label", "_$!<WorkFAX>!$_"}, {"value", "020 7946 0000"}},
         {{"label", "iPhone"}, {"value", "555"}},
         {{"label", "Gym, front desk"}, {"value", "556"}},
         {{"label", "_$!<School>!$_"}, {"value", "557"}}}},
       {"birthday", {{"month", 2u}, {"day", 29u}, {"year", 1996}}},
       {"has_photo", false}},
      {{"given_name", ""},
       {"family_name", ""},
       {"nickname", ""},
       {"organization", ""},
       {"emails", {{{"label", "_$!<Other>!$_"}, {"value", "only@example.org"}}}},
       {"phones", json::array()},
       {"birthday", {{"month", 12u}, {"day", 31u}}},
       {"has_photo", false}},
      {{"given_name", "李"},
       {"family_name", ""},
       {"nickname", ""},
       {"organization", ""},
       {"emails", {{{"label", "_$!<Main>!$_"}, {"value", "x@y.z"}}, {{"label", "_$!<Work>!$_"}, {"value", "w@y.z"}}}},
       {"phones", {{{"label", "_$!<Pager>!$_"}, {"value", "1"}}, {{"label", "_$!<HomeFAX>!$_"}, {"value", "2"}},
                   {{"label", "_$!<OtherFAX>!$_"}, {"value", "3"}}, {{"label", "_$!<Main>!$_"}, {"value", "4"}},
                   {{"label", "_$!<Home>!$_"}, {"value", "5"}}, {{"label", "_$!<Anniversary>!$_"}, {"value", "6"}}}},
       {"profiles", {{{"service", "Mastodon"}, {"username", "@li@example.social"}}}},
       {"has_photo", false}},
  };
  for (const auto& body : bodies) {
    auto person = vcards::person_of_body(body);
    person.groups = {"Family", "Book club, Tuesdays"};
    const auto back = through_text(person);
    EXPECT_EQ(back, person) << body.dump();
    EXPECT_EQ(vcards::person_of_body(vcards::body_of(back)), vcards::person_of_body(body)) << body.dump();
  }
}

// The body written as text is the body's document dumped, byte for byte: every field and none,
// texts that need escapes, bytes that are not UTF-8, a birthday with and without its year.
TEST(ContactCards, TheBodyTextIsTheBodyDumped) {
  vcards::Person full;
  full.given_name = "Ana \"Ani\" \\ Sørensen\n\t\x01";
  full.family_name = "李";
  full.nickname = "bad \xff\xfe bytes \xc3";
  full.organization = "Acme; Tools, Inc.";
  full.emails = {{"ana@example.org", "_$!<Home>!$_"}, {"a@b.c", std::nullopt}};
  full.phones = {{"+44 7700 900123", "Gym, \"front\" desk"}};
  full.profiles = {{"Mastodon", "@li@example.social"}, {"", ""}};
  full.birthday = rules::Birthday{2, 29, 1996};
  full.has_photo = true;
  vcards::Person no_year;
  no_year.birthday = rules::Birthday{12, 31, std::nullopt};
  vcards::Person early;
  early.birthday = rules::Birthday{1, 1, -44};
  for (const auto& person : {full, no_year, early, vcards::Person{}})
    EXPECT_EQ(vcards::body_text_of(person),
              vcards::body_of(person).dump(-1, ' ', false, json::error_handler_t::replace));
}

TEST(ContactCards, LabelsBothWays) {
  const std::pair<std::vector<std::string>, std::optional<std::string>> read[] = {
      {{"HOME", "VOICE"}, "_$!<Home>!$_"},
      {{"INTERNET", "WORK"}, "_$!<Work>!$_"},
      {{"CELL"}, "_$!<Mobile>!$_"},
      {{"CELL", "PREF"}, "_$!<Mobile>!$_"},
      {{"MAIN"}, "_$!<Main>!$_"},
      {{"PREF"}, "_$!<Main>!$_"},
      {{"IPHONE"}, "iPhone"},
      {{"FAX"}, "_$!<OtherFAX>!$_"},
      {{"HOME", "FAX"}, "_$!<HomeFAX>!$_"},
      {{"FAX", "WORK"}, "_$!<WorkFAX>!$_"},
      {{"PAGER"}, "_$!<Pager>!$_"},
      {{"OTHER"}, "_$!<Other>!$_"},
      {{"X-EVOLUTION-ASSISTANT"}, "assistant"},
      {{"CAR", "VOICE"}, "car"},
      {{"INTERNET"}, std::nullopt},
      {{}, std::nullopt},
  };
  for (const auto& [types, label] : read) {
    std::string shown;
    for (const auto& type : types) shown += type + ",";
    EXPECT_EQ(vcards::label_of_types(types), label) << shown;
  }
  // Every label the service writes reads back as itself, through TYPE words where the table has
  // them and through the card's own label otherwise.
  for (const char* label : {"_$!<Home>!$_", "_$!<Work>!$_", "_$!<School>!$_", "_$!<Other>!$_", "_$!<Mobile>!$_",
                            "_$!<Main>!$_", "_$!<HomeFAX>!$_", "_$!<WorkFAX>!$_", "_$!<OtherFAX>!$_", "_$!<Pager>!$_",
                            "iPhone", "Mum", "home", "Work: 2nd floor"}) {
    vcards::Person person;
    person.given_name = "L";
    person.phones = {{"123", label}};
    person.emails = {{"l@example.org", label}};
    const auto back = through_text(person);
    EXPECT_EQ(back.phones, person.phones) << label;
    EXPECT_EQ(back.emails, person.emails) << label;
  }
  EXPECT_EQ(vcards::types_of_label("_$!<Mobile>!$_", true), (std::vector<std::string>{"CELL"}));
  EXPECT_EQ(vcards::types_of_label("_$!<Home>!$_", true), (std::vector<std::string>{"HOME", "VOICE"}));
  EXPECT_EQ(vcards::types_of_label("_$!<Home>!$_", false), (std::vector<std::string>{"HOME"}));
}

const std::string other_program = card_text({
    "UID:outside-1",
    "N:Doe;Jane;Q.;Dr.;PhD",
    "FN:Dr. Jane Q. Doe PhD",
    "ORG:Initech;Research",
    "EMAIL;TYPE=INTERNET,HOME,PREF:jane@home.example",
    "EMAIL;TYPE=INTERNET;TYPE=WORK:jane@initech.example",
    "item1.TEL:+1 555 0100",
    "item1.X-ABLabel:Lake house",
    "TEL;TYPE=CELL:+1 555 0199",
    "ADR;TYPE=HOME:;;1 Main St;Springfield;;12345;USA",
    "URL:https://jane.example",
    "NOTE:Met at the conference\\, 2019",
    "BDAY;X-APPLE-OMIT-YEAR=1604:1604-07-04",
    "CATEGORIES:Friends,Work",
    "X-SOCIALPROFILE;TYPE=twitter;x-user=janedoe:https://twitter.com/janedoe",
    "X-EVOLUTION-SPOUSE:John",
});

TEST(ContactCards, ACardAnotherProgramWroteReadsAndKeepsWhatTheServiceLacks) {
  auto card = parse(other_program);
  const auto person = vcards::read(as_card(card));
  vcards::Person expected;
  expected.given_name = "Jane";
  expected.family_name = "Doe";
  expected.organization = "Initech";
  expected.emails = {{"jane@home.example", "_$!<Home>!$_"}, {"jane@initech.example", "_$!<Work>!$_"}};
  expected.phones = {{"+1 555 0100", "Lake house"}, {"+1 555 0199", "_$!<Mobile>!$_"}};
  expected.profiles = {{"twitter", "https://twitter.com/janedoe"}};
  expected.birthday = system_requests::contacts::rules::Birthday{7, 4, std::nullopt};
  expected.groups = {"Friends", "Work"};
  EXPECT_EQ(person, expected);

  // A nickname set, a phone added, the work address taken away.
  auto changed = person;
  changed.nickname = "JD";
  changed.phones.push_back({"+1 555 0142", "_$!<Pager>!$_"});
  changed.emails.pop_back();
  vcards::write(as_card(card), changed);
  const auto text = text_of(card);
  auto again = parse(text);
  EXPECT_EQ(vcards::read(as_card(again)), changed);
  for (const char* kept : {"N:Doe;Jane;Q.;Dr.;PhD", "FN:Dr. Jane Q. Doe PhD", "ORG:Initech;Research",
                           "TYPE=INTERNET,HOME,PREF:jane@home.example", "item1.TEL:+1 555 0100",
                           "item1.X-ABLabel:Lake house", "ADR;TYPE=HOME:;;1 Main St;Springfield;;12345;USA",
                           "URL:https://jane.example", "NOTE:Met at the conference\\, 2019",
                           "X-APPLE-OMIT-YEAR=1604:1604-07-04", "X-EVOLUTION-SPOUSE:John", "UID:outside-1"})
    EXPECT_NE(text.find(kept), std::string::npos) << kept << " in\n" << text;
  EXPECT_EQ(text.find("initech.example"), std::string::npos) << text;

  // A new family name rewrites the name but keeps the title and suffix.
  changed.family_name = "Roe";
  vcards::write(as_card(card), changed);
  const auto renamed = text_of(card);
  EXPECT_NE(renamed.find("N:Roe;Jane;Q.;Dr.;PhD"), std::string::npos) << renamed;
  EXPECT_NE(renamed.find("FN:Jane Roe"), std::string::npos) << renamed;
}

TEST(ContactCards, NamesAndBirthdaysInTheFormsOtherProgramsWrite) {
  struct Case {
    const char* line;
    std::string given;
    std::optional<system_requests::contacts::rules::Birthday> birthday;
  };
  using B = system_requests::contacts::rules::Birthday;
  const Case cases[] = {
      {"BDAY:1990-05-17", "Only Full", B{5, 17, 1990}},
      {"BDAY:19900517", "Only Full", B{5, 17, 1990}},
      {"BDAY:--0517", "Only Full", B{5, 17, std::nullopt}},
      {"BDAY:--05-17", "Only Full", B{5, 17, std::nullopt}},
      {"BDAY:1990-05-17T00:00:00Z", "Only Full", B{5, 17, 1990}},
      {"BDAY:1990-02-30", "Only Full", std::nullopt},
      {"BDAY:soon", "Only Full", std::nullopt},
  };
  for (const auto& c : cases) {
    auto card = parse(card_text({"FN:Only Full", c.line}));
    const auto person = vcards::read(as_card(card));
    EXPECT_EQ(person.given_name, c.given) << c.line;
    EXPECT_EQ(person.family_name, "") << c.line;
    EXPECT_EQ(person.birthday, c.birthday) << c.line;
  }
}

TEST(ContactCards, PhotosInlineAndAsDataButNeverAnyFileACardNames) {
  const std::string png("\x89PNG\r\n\x1A\n\0\0\0\rIHDR", 16);
  vcards::Person person;
  person.given_name = "P";
  person.has_photo = true;
  std::optional<std::string> bytes;
  auto back = through_text(person, {vcards::PhotoChange::Kind::set, png}, &bytes);
  EXPECT_TRUE(back.has_photo);
  EXPECT_EQ(bytes, png);

  Card card(api().e_contact_new());
  vcards::write(as_card(card), person, {vcards::PhotoChange::Kind::set, png});
  const auto text = text_of(card);
  ASSERT_NE(text.find("PHOTO;"), std::string::npos) << text;
  const auto line = text.substr(text.find("PHOTO;"), text.find(':', text.find("PHOTO;")) - text.find("PHOTO;"));
  EXPECT_NE(line.find("ENCODING=b"), std::string::npos) << text;
  EXPECT_NE(line.find("TYPE=PNG"), std::string::npos) << text;
  vcards::write(as_card(card), person, {vcards::PhotoChange::Kind::remove, {}});
  EXPECT_EQ(text_of(card).find("PHOTO"), std::string::npos);
  EXPECT_FALSE(vcards::read(as_card(card)).has_photo);

  const std::pair<const char*, std::optional<std::string>> lines[] = {
      {"PHOTO;VALUE=uri:data:image/png;base64,iVBORw0KGgo=", std::string("\x89PNG\r\n\x1A\n", 8)},
      {"PHOTO;VALUE=uri:file:///etc/passwd", std::nullopt},
      {"PHOTO;VALUE=uri:https://example.org/me.jpg", std::nullopt},
      {"PHOTO;ENCODING=b;TYPE=JPEG:", std::nullopt},
  };
  for (const auto& [line, expected] : lines) {
    auto outside = parse(card_text({"FN:X", line}));
    std::optional<std::string> read_bytes;
    const auto read = vcards::read(as_card(outside), &read_bytes);
    EXPECT_EQ(read_bytes, expected) << line;
    EXPECT_EQ(read.has_photo, expected.has_value()) << line;
  }
}

}  // namespace
