/*
 * Runs people through real vCards with the Evolution contacts library: a person is written into a
 * card, the card turned to text, the text parsed and read again. Other tests start from card text
 * as other programs write it, apply an edit to the person read from it, and write that back into
 * the same card to see what changes and what survives. Where the library has its own reading of a
 * field, the two are compared, and the differences in birthdays are spelled out. Small helpers at
 * the top own the cards and their texts, so the tests deal only in persons and strings.
 */
#include "system/contacts/vcards.hpp"

#include "system/contacts/person_body.hpp"
#include "system/contacts/vcard_reading.hpp"
#include "system/contacts/vcard_writing.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <memory>

namespace {

using namespace system_requests::contacts;
using nlohmann::json;

// Gives back the one reference a Card holds. Cards are GObjects, so they must be released by unref
// and not by delete.
struct CardFree {
  void operator()(EContact* card) const { g_object_unref(card); }
};
using Card = std::unique_ptr<EContact, CardFree>;

// The library's functions are reached through what cards() loaded. If loading failed, the reason
// is reported in the test that asked.
const vcards::Cards& api() {
  const auto& loaded = vcards::cards();
  EXPECT_TRUE(loaded.has_value()) << loaded.error();
  return *loaded;
}

// EContact is a subclass of EVCard whose structure begins with its parent's, so the same pointer
// serves as both. No reference is added: the Card must outlive the result.
EVCard* as_card(const Card& card) { return reinterpret_cast<EVCard*>(card.get()); }

// The new contact's reference goes straight into the Card, which releases it.
Card parse(const std::string& text) { return Card(api().e_contact_new_from_vcard(text.c_str())); }

// The library allocates the text for the caller, so it is copied into a string before g_free.
std::string text_of(const Card& card) {
  gchar* text = api().e_vcard_to_string(as_card(card), EVC_FORMAT_VCARD_30);
  std::string out = text;
  g_free(text);
  return out;
}

// Written into a card, the card's text read again: what another program reading the book gets.
vcards::Person through_text(const vcards::Person& person, const vcards::PhotoChange& photo = {},
                            std::optional<std::string>* bytes = nullptr) {
  // Going through text instead of reading the first card directly shows up anything that lives
  // only in memory, or that escaping and parsing would change.
  Card card(api().e_contact_new());
  vcards::write(as_card(card), person, photo);
  auto again = parse(text_of(card));
  return vcards::read(as_card(again), bytes);
}

// Lines are given without their ends; vCard wants CR LF after each one, the last included.
std::string card_text(std::initializer_list<const char*> lines) {
  std::string text = "BEGIN:VCARD\r\nVERSION:3.0\r\n";
  for (const char* line : lines) text += std::string(line) + "\r\n";
  return text + "END:VCARD\r\n";
}

TEST(ContactCards, TheServiceBodiesComeBackFromACard) {
  // Between them the bodies cover a full birthday, one without a year and none, labels that are
  // built-in, custom and null, and texts with the comma and semicolon that vCard uses as
  // separators.
  const json bodies[] = {
      {{"given_name", "Ana"},
       {"family_name", "Sørensen-Ruiz"},
       {"nickname", "Ani"},
       {"organization", "Acme; Tools, Inc."},
       {"emails",
        {{{"label", "_$!<Home>!$_"}, {"value", "ana@example.org"}}, {{"label", nullptr}, {"value", "a@b.c"}}}},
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
       {"phones",
        {{{"label", "_$!<Pager>!$_"}, {"value", "1"}},
         {{"label", "_$!<HomeFAX>!$_"}, {"value", "2"}},
         {{"label", "_$!<OtherFAX>!$_"}, {"value", "3"}},
         {{"label", "_$!<Main>!$_"}, {"value", "4"}},
         {{"label", "_$!<Home>!$_"}, {"value", "5"}},
         {{"label", "_$!<Anniversary>!$_"}, {"value", "6"}}}},
       {"profiles", {{{"service", "Mastodon"}, {"username", "@li@example.social"}}}},
       {"has_photo", false}},
  };
  // The full name each card gets, made of the rest as the person has no other.
  const char* full_names[] = {"Ana Sørensen-Ruiz", "only@example.org", "李"};
  for (std::size_t i = 0; i < std::size(bodies); ++i) {
    const auto& body = bodies[i];
    auto person = vcards::person_of_body(body);
    // A body carries no groups, so they are set by hand. The comma in the second one would split
    // it into two categories if it were not escaped.
    person.groups = {"Family", "Book club, Tuesdays"};
    const auto back = through_text(person);
    EXPECT_EQ(back.full_name, full_names[i]);
    auto without = back;
    // The person had no full name, but the card must have one and got it from the other fields. It
    // is checked on its own above and cleared here so the rest can be compared whole.
    without.full_name.clear();
    EXPECT_EQ(without, person) << body.dump();
    // The body holds the full name too (its groups are records of their own).
    auto stored = vcards::person_of_body(vcards::body_of(back));
    stored.groups = back.groups;
    EXPECT_EQ(stored, back) << body.dump();
  }
}

TEST(ContactCards, LabelsBothWays) {
  // A kind outranks PREF, so CELL with PREF is still Mobile, and FAX joins with HOME or WORK in
  // either order. VOICE and INTERNET name no kind: CAR with VOICE is just "car", and INTERNET
  // alone gives no label. An unknown word becomes a custom label in lower case, without its
  // X-EVOLUTION- prefix.
  const struct {
    std::vector<std::string> types;
    std::optional<std::string> phone, email;
  } read[] = {
      {{"HOME", "VOICE"}, "_$!<Home>!$_", "_$!<Home>!$_"},
      {{"INTERNET", "WORK"}, "_$!<Work>!$_", "_$!<Work>!$_"},
      {{"CELL"}, "_$!<Mobile>!$_", "_$!<Mobile>!$_"},
      {{"CELL", "PREF"}, "_$!<Mobile>!$_", "_$!<Mobile>!$_"},
      {{"MAIN"}, "_$!<Main>!$_", "_$!<Main>!$_"},
      // A preferred phone is the main number; a preferred address is of no kind.
      {{"PREF"}, "_$!<Main>!$_", std::nullopt},
      {{"INTERNET", "PREF"}, "_$!<Main>!$_", std::nullopt},
      {{"PREF", "WORK"}, "_$!<Work>!$_", "_$!<Work>!$_"},
      {{"IPHONE"}, "iPhone", "iPhone"},
      {{"FAX"}, "_$!<OtherFAX>!$_", "_$!<OtherFAX>!$_"},
      {{"HOME", "FAX"}, "_$!<HomeFAX>!$_", "_$!<HomeFAX>!$_"},
      {{"FAX", "WORK"}, "_$!<WorkFAX>!$_", "_$!<WorkFAX>!$_"},
      {{"PAGER"}, "_$!<Pager>!$_", "_$!<Pager>!$_"},
      {{"OTHER"}, "_$!<Other>!$_", "_$!<Other>!$_"},
      {{"X-EVOLUTION-ASSISTANT"}, "assistant", "assistant"},
      {{"CAR", "VOICE"}, "car", "car"},
      {{"INTERNET"}, std::nullopt, std::nullopt},
      {{}, std::nullopt, std::nullopt},
  };
  for (const auto& c : read) {
    // The words are joined only to name the failing row.
    std::string shown;
    for (const auto& type : c.types) shown += type + ",";
    EXPECT_EQ(vcards::label_of_types(c.types, true), c.phone) << shown;
    EXPECT_EQ(vcards::label_of_types(c.types, false), c.email) << shown;
  }
  // Every label the service writes reads back as itself, through TYPE words where the table has
  // them and through the card's own label otherwise.
  for (const char* label : {"_$!<Home>!$_", "_$!<Work>!$_", "_$!<School>!$_", "_$!<Other>!$_", "_$!<Mobile>!$_",
                            "_$!<Main>!$_", "_$!<HomeFAX>!$_", "_$!<WorkFAX>!$_", "_$!<OtherFAX>!$_", "_$!<Pager>!$_",
                            "iPhone", "Mum", "home", "Work: 2nd floor"}) {
    vcards::Person person;
    person.given_name = "L";
    // The same label goes on a phone and an address, as the two follow different tables. A custom
    // "home" has to come back as "home"; written as the HOME type it would return as the built-in
    // label.
    person.phones = {{"123", label}};
    person.emails = {{"l@example.org", label}};
    const auto back = through_text(person);
    EXPECT_EQ(back.phones, person.phones) << label;
    EXPECT_EQ(back.emails, person.emails) << label;
  }
  // The words themselves are checked here, since a round trip alone would also pass if both
  // directions were wrong in the same way. Only a phone gets VOICE beside HOME.
  EXPECT_EQ(vcards::types_of_label("_$!<Mobile>!$_", true), (std::vector<std::string>{"CELL"}));
  EXPECT_EQ(vcards::types_of_label("_$!<Home>!$_", true), (std::vector<std::string>{"HOME", "VOICE"}));
  EXPECT_EQ(vcards::types_of_label("_$!<Home>!$_", false), (std::vector<std::string>{"HOME"}));
  // "main" is a phone's kind; an address so labelled keeps it as its own label.
  EXPECT_EQ(vcards::types_of_label("_$!<Main>!$_", true), (std::vector<std::string>{"PREF"}));
  // No words means that the label cannot be told by TYPE and has to be written as the card's own
  // label.
  EXPECT_TRUE(vcards::types_of_label("_$!<Main>!$_", false).empty());
}

// The string belongs to the card and is copied here. A field the card lacks comes back as null and
// is taken as empty, which lets it be compared with a Person's plain strings.
std::string field(const Card& card, EContactField which) {
  const auto* value = static_cast<const char*>(e_contact_get_const(card.get(), which));
  return value ? value : "";
}

// Names, nickname, organization and addresses as the contacts library reads them: the first of two
// name lines (a name in two languages), the values stripped as it strips them (a quoted-printable
// blank at the end, a blank the iPhone puts before the name), an address marked only preferred of
// no kind, a grouped entry's empty label none.
TEST(ContactCards, NamesAndAddressesAsTheLibraryReadsThem) {
  // In the quoted-printable row =C3=91 is Ñ and =20 a blank, so the family name decodes to "Ñ Ñ "
  // and loses only its last blank. Likewise "Kate  Bell" keeps the two blanks inside it.
  const struct {
    const char* what;
    std::vector<const char*> lines;
    std::string full, given, family;
  } cases[] = {
      {"English first",
       {"FN;ALTID=1;LANGUAGE=en:Yamada Taro", "FN;ALTID=1;LANGUAGE=ja:山田太郎", "N;ALTID=1;LANGUAGE=en:Yamada;Taro;;;",
        "N;ALTID=1;LANGUAGE=ja:山田;太郎;;;"},
       "Yamada Taro",
       "Taro",
       "Yamada"},
      {"Japanese first",
       {"N;ALTID=1;LANGUAGE=ja:山田;太郎;;;", "N;ALTID=1;LANGUAGE=en:Yamada;Taro;;;", "FN;ALTID=1;LANGUAGE=ja:山田太郎",
        "FN;ALTID=1;LANGUAGE=en:Yamada Taro"},
       "山田太郎",
       "太郎",
       "山田"},
      {"quoted-printable blanks at the end",
       {"N;CHARSET=UTF-8;ENCODING=QUOTED-PRINTABLE:=C3=91=20=C3=91=20;=C3=91=20;;;",
        "FN;CHARSET=UTF-8;ENCODING=QUOTED-PRINTABLE:=C3=91=20=C3=91=20=C3=91=20"},
       "Ñ Ñ Ñ",
       "Ñ",
       "Ñ Ñ"},
      {"blanks around", {"N:Bell ;\tKate;;;", "FN: Kate  Bell"}, "Kate  Bell", "Kate", "Bell"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // Version 2.1 is the one that has bare type words such as EMAIL;PREF and the quoted-printable
    // encoding used above.
    std::string text = "BEGIN:VCARD\r\nVERSION:2.1\r\n";
    for (const char* line : c.lines) text += std::string(line) + "\r\n";
    // These lines are the same for each case, with blanks or a tab around the values. Of ORG only
    // the first part is the organization; "Sales" is a unit within it.
    text +=
        "NICKNAME: Tar\r\nORG:\tNippon ;Sales\r\nEMAIL;PREF: taro@example.org \r\nEMAIL;PREF;WORK:t@work.example\r\n";
    // The first number is marked only as preferred, which for a phone means main. The second is
    // tied by "item1" to a label line that is empty, and so has no label.
    text += "TEL;PREF:+81 3 1234 5678\r\nitem1.TEL:+81 90 1234 5678\r\nitem1.X-ABLabel:\r\nEND:VCARD\r\n";
    auto card = parse(text);
    const auto person = vcards::read(as_card(card));
    EXPECT_EQ(person.full_name, c.full);
    EXPECT_EQ(person.given_name, c.given);
    EXPECT_EQ(person.family_name, c.family);
    EXPECT_EQ(person.nickname, "Tar");
    EXPECT_EQ(person.organization, "Nippon");
    EXPECT_EQ(person.emails,
              (std::vector<vcards::Entry>{{"taro@example.org", std::nullopt}, {"t@work.example", "_$!<Work>!$_"}}));
    EXPECT_EQ(person.phones,
              (std::vector<vcards::Entry>{{"+81 3 1234 5678", "_$!<Main>!$_"}, {"+81 90 1234 5678", std::nullopt}}));
    // The library's own reading of the same card.
    EXPECT_EQ(field(card, E_CONTACT_FULL_NAME), person.full_name);
    EXPECT_EQ(field(card, E_CONTACT_GIVEN_NAME), person.given_name);
    EXPECT_EQ(field(card, E_CONTACT_FAMILY_NAME), person.family_name);
    EXPECT_EQ(field(card, E_CONTACT_NICKNAME), person.nickname);
    EXPECT_EQ(field(card, E_CONTACT_ORG), person.organization);
    // The library numbers its addresses from one, so its first is the person's entry at index 0;
    // the preferred phone is the one it calls primary.
    EXPECT_EQ(field(card, E_CONTACT_EMAIL_1), person.emails[0].value);
    EXPECT_EQ(field(card, E_CONTACT_PHONE_PRIMARY), person.phones[0].value);
  }
}

// Lines a Person can hold are mixed with ones it has no field for, such as ADR, URL, NOTE and the
// spouse. The birthday's year, 1604, is the one its own parameter says to leave out. The two
// addresses give their types in two styles, as one list and as repeated parameters.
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
  // The title, the suffix and the organization's unit have no field and appear only in the card or
  // its full name. The profile takes the line's address, not the x-user name, and its service from
  // TYPE.
  vcards::Person expected;
  expected.full_name = "Dr. Jane Q. Doe PhD";
  expected.given_name = "Jane";
  expected.family_name = "Doe";
  expected.additional_names = "Q.";
  expected.organization = "Initech";
  expected.emails = {{"jane@home.example", "_$!<Home>!$_"}, {"jane@initech.example", "_$!<Work>!$_"}};
  expected.phones = {{"+1 555 0100", "Lake house"}, {"+1 555 0199", "_$!<Mobile>!$_"}};
  expected.profiles = {{"twitter", "https://twitter.com/janedoe"}};
  expected.birthday = system_requests::contacts::rules::Birthday{7, 4, std::nullopt};
  expected.groups = {"Friends", "Work"};
  EXPECT_EQ(person, expected);

  // A nickname set, a phone added, the work address taken away.
  auto changed = person;
  // Each change touches a different property, and one of them is a removal, so that adding,
  // setting and deleting are tried in a single write.
  changed.nickname = "JD";
  changed.phones.push_back({"+1 555 0142", "_$!<Pager>!$_"});
  changed.emails.pop_back();
  // Written into the card it was read from, not a new one: what the person cannot express survives
  // only because the card still has it.
  vcards::write(as_card(card), changed);
  const auto text = text_of(card);
  auto again = parse(text);
  EXPECT_EQ(vcards::read(as_card(again)), changed);
  // Whole lines or their ends are looked for in the text, because reading the card again would not
  // show the lines that a Person leaves out. The unchanged entries must keep their original
  // parameters and their item1 group too.
  for (const char* kept : {"N:Doe;Jane;Q.;Dr.;PhD", "FN:Dr. Jane Q. Doe PhD", "ORG:Initech;Research",
                           "TYPE=INTERNET,HOME,PREF:jane@home.example", "item1.TEL:+1 555 0100",
                           "item1.X-ABLabel:Lake house", "ADR;TYPE=HOME:;;1 Main St;Springfield;;12345;USA",
                           "URL:https://jane.example", "NOTE:Met at the conference\\, 2019",
                           "X-APPLE-OMIT-YEAR=1604:1604-07-04", "X-EVOLUTION-SPOUSE:John", "UID:outside-1"})
    EXPECT_NE(text.find(kept), std::string::npos) << kept << " in\n" << text;
  // The address taken away must leave the text entirely, not merely be skipped when read.
  EXPECT_EQ(text.find("initech.example"), std::string::npos) << text;

  // A new family name rewrites the name but keeps the additional name, the title and the suffix.
  changed.family_name = "Roe";
  // A second write on the same card, after the first has already changed it. One new name part
  // alters both N and FN: Doe becomes Roe between the parts that stay.
  vcards::write(as_card(card), changed);
  const auto renamed = text_of(card);
  EXPECT_NE(renamed.find("N:Roe;Jane;Q.;Dr.;PhD"), std::string::npos) << renamed;
  EXPECT_NE(renamed.find("FN:Dr. Jane Q. Roe PhD"), std::string::npos) << renamed;
}

// The full name is the card's FN as written: an edit that touches no name part keeps it, one that
// does makes it again from the name parts with the additional names; a full name the card made of
// its other parts (no names at all) follows them.
TEST(ContactCards, FullNamesAsTheDesktopWritesThem) {
  // Each case gives a card, an edit made to the person read from it, and the full name expected
  // once the result has been through text.
  struct Case {
    const char* what;
    std::vector<const char*> lines;
    std::function<void(vcards::Person&)> edit;
    std::string full_name;  // read back after the edit
  };
  // "Hopper, Grace" stays through an added address, but a new family name gives "Grace Murray":
  // the full name is built anew from the parts, given name first, and the old form is not copied.
  // With no names, the next source is used, the organization or else the address.
  const Case cases[] = {
      {"a middle name, nothing changed",
       {"N:Hopper;Grace;Gnome;;", "FN:Grace Gnome Hopper"},
       [](vcards::Person&) {},
       "Grace Gnome Hopper"},
      {"a middle name, a nickname set",
       {"N:Hopper;Grace;Gnome;;", "FN:Grace Gnome Hopper"},
       [](vcards::Person& p) { p.nickname = "Amazing"; },
       "Grace Gnome Hopper"},
      {"a middle name, a new given name",
       {"N:Hopper;Grace;Gnome;;", "FN:Grace Gnome Hopper"},
       [](vcards::Person& p) { p.given_name = "Gracie"; },
       "Gracie Gnome Hopper"},
      {"a full name of another form, an address added",
       {"N:Hopper;Grace;;;", "FN:Hopper, Grace"},
       [](vcards::Person& p) {
         p.emails.push_back({"grace@example.org", std::nullopt});
       },
       "Hopper, Grace"},
      {"a full name of another form, a new family name",
       {"N:Hopper;Grace;;;", "FN:Hopper, Grace"},
       [](vcards::Person& p) { p.family_name = "Murray"; },
       "Grace Murray"},
      {"no names, named by the address, a new address",
       {"N:;;;;", "FN:old@example.org", "EMAIL:old@example.org"},
       [](vcards::Person& p) {
         p.emails = {{"new@example.org", std::nullopt}};
       },
       "new@example.org"},
      {"no names, the names taken away",
       {"N:Hopper;Grace;;;", "FN:Grace Hopper", "ORG:Navy"},
       [](vcards::Person& p) { p.given_name = p.family_name = ""; },
       "Navy"},
      {"no full name written", {"N:Hopper;Grace;Gnome;;"}, [](vcards::Person&) {}, "Grace Gnome Hopper"},
      {"a full name only", {"FN:Grace Hopper"}, [](vcards::Person& p) { p.organization = "Navy"; }, "Grace Hopper"},
      {"a name in two languages, a new given name",
       {"N;ALTID=1;LANGUAGE=en:Yamada;Taro;Ichiro;;", "N;ALTID=1;LANGUAGE=ja:山田;太郎;;;",
        "FN;ALTID=1;LANGUAGE=en:Taro Ichiro Yamada"},
       [](vcards::Person& p) { p.given_name = "Jiro"; },
       "Jiro Ichiro Yamada"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    std::string text = "BEGIN:VCARD\r\nVERSION:3.0\r\nUID:g\r\n";
    for (const char* line : c.lines) text += std::string(line) + "\r\n";
    text += "END:VCARD\r\n";
    auto card = parse(text);
    // Starting from what the card holds means that the edit is the only difference write() sees.
    // An untouched full name therefore arrives equal to the old one, even when the names beside it
    // have changed.
    auto wanted = vcards::read(as_card(card));
    c.edit(wanted);
    vcards::write(as_card(card), wanted);
    auto again = parse(text_of(card));
    EXPECT_EQ(vcards::read(as_card(again)).full_name, c.full_name) << text_of(card);
  }
}

// The name a card is filed under follows a new name in the form it had, as the desktop's contact
// editor keeps it; one the person wrote stays.
TEST(ContactCards, TheNameACardIsFiledUnderFollowsARename) {
  // Like the case above, but an expected value of none means that the card must have no such line
  // at all, which is different from an empty one.
  struct Case {
    const char* what;
    std::vector<const char*> lines;
    std::function<void(vcards::Person&)> edit;
    std::optional<std::string> filed;  // X-EVOLUTION-FILE-AS after the edit, none when the card has none
  };
  // The edit most cases share. The organization row uses it as well, to show that a rename leaves
  // a card filed under "Navy" where it is.
  const auto given = [](vcards::Person& p) { p.given_name = "Gracie"; };
  // The form is told from the old value: "Hopper, Grace (Navy)" is family, given, organization, so
  // a new given name makes "Hopper, Gracie (Navy)". "Amazing Grace" fits none of the forms and is
  // left alone. When the organization it was filed under goes, the card falls back to "Hopper,
  // Grace"; when the names go as well, the line is dropped.
  const Case cases[] = {
      {"family first", {"N:Hopper;Grace;;;", "X-EVOLUTION-FILE-AS:Hopper\\, Grace"}, given, "Hopper, Gracie"},
      {"given first", {"N:Hopper;Grace;;;", "X-EVOLUTION-FILE-AS:Grace Hopper"}, given, "Gracie Hopper"},
      {"with the middle names",
       {"N:Hopper;Grace;Brewster;;", "X-EVOLUTION-FILE-AS:Hopper\\, Grace Brewster"},
       given,
       "Hopper, Gracie Brewster"},
      {"a new family name",
       {"N:Hopper;Grace;;;", "X-EVOLUTION-FILE-AS:Hopper\\, Grace"},
       [](vcards::Person& p) { p.family_name = "Murray"; },
       "Murray, Grace"},
      {"the organization, a rename", {"N:Hopper;Grace;;;", "ORG:Navy", "X-EVOLUTION-FILE-AS:Navy"}, given, "Navy"},
      {"the organization, a new one",
       {"N:Hopper;Grace;;;", "ORG:Navy", "X-EVOLUTION-FILE-AS:Navy"},
       [](vcards::Person& p) { p.organization = "Harvard"; },
       "Harvard"},
      {"name and organization",
       {"N:Hopper;Grace;;;", "ORG:Navy", "X-EVOLUTION-FILE-AS:Hopper\\, Grace (Navy)"},
       given,
       "Hopper, Gracie (Navy)"},
      {"organization and name",
       {"N:Hopper;Grace;;;", "ORG:Navy", "X-EVOLUTION-FILE-AS:Navy (Hopper\\, Grace)"},
       [](vcards::Person& p) { p.organization = "Harvard"; },
       "Harvard (Hopper, Grace)"},
      {"the organization gone",
       {"N:Hopper;Grace;;;", "ORG:Navy", "X-EVOLUTION-FILE-AS:Navy"},
       [](vcards::Person& p) { p.organization = ""; },
       "Hopper, Grace"},
      {"one of the person's own", {"N:Hopper;Grace;;;", "X-EVOLUTION-FILE-AS:Amazing Grace"}, given, "Amazing Grace"},
      {"no rename",
       {"N:Hopper;Grace;;;", "X-EVOLUTION-FILE-AS:Hopper\\, Grace"},
       [](vcards::Person& p) { p.nickname = "Amazing"; },
       "Hopper, Grace"},
      {"none written", {"N:Hopper;Grace;;;"}, given, std::nullopt},
      {"every name and the organization gone",
       {"N:Hopper;Grace;;;", "ORG:Navy", "X-EVOLUTION-FILE-AS:Navy"},
       [](vcards::Person& p) { p.given_name = p.family_name = p.organization = ""; },
       std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<const char*> lines{"UID:g"};
    lines.insert(lines.end(), c.lines.begin(), c.lines.end());
    std::string text = "BEGIN:VCARD\r\nVERSION:3.0\r\n";
    for (const char* line : lines) text += std::string(line) + "\r\n";
    auto card = parse(text + "END:VCARD\r\n");
    auto wanted = vcards::read(as_card(card));
    c.edit(wanted);
    vcards::write(as_card(card), wanted);
    auto again = parse(text_of(card));
    // The string is owned by the parsed card, so that card has to stay alive until the comparison
    // below is done.
    const char* filed = static_cast<const char*>(e_contact_get_const(again.get(), E_CONTACT_FILE_AS));
    // The library makes one of the name when the card has none; the card's own text says which.
    if (c.filed) {
      EXPECT_STREQ(filed, c.filed->c_str()) << text_of(again);
    } else {
      EXPECT_EQ(text_of(card).find("X-EVOLUTION-FILE-AS"), std::string::npos) << text_of(card);
    }
  }
}

TEST(ContactCards, NamesAndBirthdaysInTheFormsOtherProgramsWrite) {
  struct Case {
    const char* line;
    std::string given;
    std::optional<system_requests::contacts::rules::Birthday> birthday;
    const char* library;  // the date the contacts library reads, as year-month-day
  };
  using B = system_requests::contacts::rules::Birthday;
  // Dates are taken with or without dashes, and a time after the date is ignored. Text that is no
  // date, or a day that does not exist, leaves the birthday unset and does not spoil the rest of
  // the card.
  const Case cases[] = {
      {"BDAY:1990-05-17", "Only Full", B{5, 17, 1990}, "1990-5-17"},
      {"BDAY:19900517", "Only Full", B{5, 17, 1990}, "1990-5-17"},
      // Without a year the library reads no date at all.
      {"BDAY:--0517", "Only Full", B{5, 17, std::nullopt}, "0-0-0"},
      {"BDAY:--05-17", "Only Full", B{5, 17, std::nullopt}, "0-0-0"},
      {"BDAY:1990-05-17T00:00:00Z", "Only Full", B{5, 17, 1990}, "1990-5-17"},
      // A day that does not exist is none, where the library reads it all the same.
      {"BDAY:1990-02-30", "Only Full", std::nullopt, "1990-2-30"},
      {"BDAY:soon", "Only Full", std::nullopt, "0-0-0"},
  };
  for (const auto& c : cases) {
    // There is no N line, so the whole full name is read as the given name and the family name
    // stays empty.
    auto card = parse(card_text({"FN:Only Full", c.line}));
    const auto person = vcards::read(as_card(card));
    EXPECT_EQ(person.given_name, c.given) << c.line;
    EXPECT_EQ(person.family_name, "") << c.line;
    EXPECT_EQ(person.birthday, c.birthday) << c.line;
    // Unlike the const getter, this one returns a structure the caller owns, freed at the end of
    // the loop. It is there even when no date could be read, with zeros in it.
    auto* date = static_cast<EContactDate*>(e_contact_get(card.get(), E_CONTACT_BIRTH_DATE));
    ASSERT_TRUE(date) << c.line;
    // The numbers are joined without padding, which is why the table has 1990-5-17 and not
    // 1990-05-17.
    EXPECT_EQ(std::to_string(date->year) + "-" + std::to_string(date->month) + "-" + std::to_string(date->day),
              c.library)
        << c.line;
    e_contact_date_free(date);
  }
}

TEST(ContactCards, PhotosInlineAndAsDataButNeverAnyFileACardNames) {
  // The sample has NUL bytes in it, so its length is given: 8 for the signature, 4 for the length
  // field and 4 for IHDR make 16.
  const std::string png("\x89PNG\r\n\x1A\n\0\0\0\rIHDR", 16);
  vcards::Person person;
  person.given_name = "P";
  person.has_photo = true;
  std::optional<std::string> bytes;
  // The picture travels beside the person, in the change on the way in and through the pointer on
  // the way out, because a Person holds only the has_photo flag.
  auto back = through_text(person, {vcards::PhotoChange::Kind::set, png}, &bytes);
  EXPECT_TRUE(back.has_photo);
  EXPECT_EQ(bytes, png);

  Card card(api().e_contact_new());
  vcards::write(as_card(card), person, {vcards::PhotoChange::Kind::set, png});
  const auto text = text_of(card);
  ASSERT_NE(text.find("PHOTO;"), std::string::npos) << text;
  // Cuts out the property's name and parameters, up to the colon, so that the checks below cannot
  // be met by the encoded picture or by another line.
  const auto line = text.substr(text.find("PHOTO;"), text.find(':', text.find("PHOTO;")) - text.find("PHOTO;"));
  EXPECT_NE(line.find("ENCODING=b"), std::string::npos) << text;
  EXPECT_NE(line.find("TYPE=PNG"), std::string::npos) << text;
  // The person passed in still says has_photo, yet the picture goes: the change decides what
  // happens to it, not the flag.
  vcards::write(as_card(card), person, {vcards::PhotoChange::Kind::remove, {}});
  EXPECT_EQ(text_of(card).find("PHOTO"), std::string::npos);
  EXPECT_FALSE(vcards::read(as_card(card)).has_photo);

  // Only bytes held in the card itself count as a picture. The data URI decodes to the eight-byte
  // PNG signature, while a file path or a web address is not followed, and an inline photo with no
  // content is none.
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
    // The flag must agree with the bytes: a card that merely names a picture elsewhere reads as
    // having no photo.
    EXPECT_EQ(read.has_photo, expected.has_value()) << line;
  }
}

}  // namespace
