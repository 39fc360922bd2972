/*
 * Checks the rules that turn stored people and a caller's arguments into contact answers, on
 * records built in memory. The address tests build on one another: address_of is held against
 * fixed examples and a plain model, same_address against a table, and then AddressBook against a
 * search through everyone with same_address. A book can be made from whole records, where the
 * first person by place wins, or from pairs of id and address, where the lowest id wins. The other
 * tests cover the texts for wrong arguments, paging by id, coming birthdays and the match text for
 * a name search.
 */
#include "support/address_model.hpp"
#include "system/contacts/finding.hpp"
#include "system/contacts/listing.hpp"
#include "unicode/text.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>

namespace {

using namespace system_requests::contacts::rules;
using system_requests::Answer;
using namespace std::chrono;
using nlohmann::json;

// An @ makes the text an e-mail address, trimmed and lower-cased; otherwise its ASCII digits make
// a phone number, without a leading 00. A text that leaves no digits gives an empty Address.
TEST(ContactAddresses, Normalised) {
  EXPECT_EQ(address_of("  Ada@Example.ORG \t"), (Address{Address::Kind::email, "ada@example.org"}));
  EXPECT_EQ(address_of("ÅSA@EXAMPLE.SE"), (Address{Address::Kind::email, "åsa@example.se"}));
  EXPECT_EQ(address_of("\u00a0+46 (70) 123-45.67\u2003"), (Address{Address::Kind::phone, "46701234567"}));
  // Dropping the 00 leaves 4670123, the same digits a leading + would leave, so both ways of
  // writing a country prefix meet in one form.
  EXPECT_EQ(address_of("0046 70 123"), (Address{Address::Kind::phone, "4670123"}));
  // Nothing is left once the 00 is dropped, so this is no address at all, not a phone number with
  // no digits.
  EXPECT_EQ(address_of("00"), Address{});
  EXPECT_EQ(address_of("no digits"), Address{});
  EXPECT_EQ(address_of("٣٤٥"), Address{});  // digits of other scripts are dropped
}

TEST(ContactAddresses, SameAddress) {
  struct Case {
    const char* a;
    const char* b;
    bool same;
  };
  // E-mail addresses must be equal once normalised. Phone numbers may also match by their ends:
  // 070 123 45 67 loses its trunk 0, and the remaining 701234567 ends 46701234567. Short numbers
  // must match whole: seven digits, 5551234, match the end of a longer number, but the six of 123
  // 456 do not. A text with no address in it is not even the same as itself.
  const Case cases[] = {
      {" Ada@Example.org ", "ada@example.org", true},
      {"ada.l@example.org", "adal@example.org", false},
      {"ada+x@example.org", "ada@example.org", false},
      {"070 123 45 67", "+46 70-123 45 67", true},
      {"00 46 70 123 45 67", "+46 70 123 45 67", true},
      {"555 12 34", "+1 (212) 555-12 34", true},
      {"123 456", "9 123 456", false},
      {"+1", "1", true},
      {"hello", "hello", false},
      {"ada@example.org", "0701234567", false},
      // Equal lengths: only the first one's trunk "0" is dropped.
      {"0 123 456 789", "9 123 456 789", true},
      {"9 123 456 789", "0 123 456 789", false},
  };
  for (const auto& c : cases) EXPECT_EQ(same_address(c.a, c.b), c.same) << c.a << " / " << c.b;
}

// The lists say where a text is stored, not what it is: the tests also put phone numbers among the
// e-mail addresses and the other way round.
PersonRecord person(std::string id, std::vector<std::string> emails, std::vector<std::string> phones) {
  PersonRecord p;
  p.id = std::move(id);
  // The id doubles as the given name. The full name stays empty, since nothing here derives it.
  p.given_name = p.id;
  for (auto& e : emails) p.emails.push_back({std::move(e), std::nullopt});
  for (auto& n : phones) p.phones.push_back({std::move(n), std::nullopt});
  return p;
}

TEST(ContactAddresses, TheBookFindsTheFirstPersonAndEchoesTheAskedText) {
  // Persons a and b share both an e-mail address and a phone number in different spellings, so the
  // order in this list decides who is found. Person c has a number stored as an e-mail address and
  // an e-mail address stored as a phone number; both must still be found.
  AddressBook book({person("a", {"shared@example.org"}, {"070 123 45 67"}),
                    person("b", {"Shared@Example.org", "b@example.org"}, {"+46 70 123 45 67", "123"}),
                    person("c", {"no-at-sign 0 888 777 6"}, {"c@example.org"})});
  auto found = Answer(book.found_text({"+46 70 123 45 67", "SHARED@example.org", "123", "1234", "0888 7776",
                                       "c@example.org", "nobody", "+46 70 123 45 67"}))
                   .value()["found"];
  // There is one entry for each asked text, in the order asked, and the repeated number at the end
  // gets its own. The check is fatal because expected has eight places.
  ASSERT_EQ(found.size(), 8u);
  // "123" finds b because the whole number is equal, while "1234" finds nobody: it is too short to
  // match by its end. "0888 7776" finds c through the digits of the text that has no @.
  const char* expected[] = {"a", "a", "b", nullptr, "c", "c", nullptr, "a"};
  for (std::size_t i = 0; i < found.size(); ++i) {
    if (expected[i])
      EXPECT_EQ(found[i]["contact"]["id"], expected[i]) << i;
    else
      EXPECT_EQ(found[i]["contact"], nullptr) << i;
  }
  // The answer carries the text as it was asked, not the stored spelling or the normalised form,
  // so a caller can match answers to questions.
  EXPECT_EQ(found[0]["address"], "+46 70 123 45 67");
  EXPECT_EQ(found[1]["address"], "SHARED@example.org");
}

// Built from addresses alone, people are taken in id order and read back by id.
TEST(ContactAddresses, ABookOfAddressesNamesTheOwners) {
  // In any order, and in the store's order by id.
  const std::vector<std::vector<std::pair<std::string, std::string>>> orders{
      {{"b", "shared@example.org"}, {"b", "070 123 45 67"}, {"a", "Shared@Example.org"}, {"c", "+46 70 123 45 67"}},
      {{"a", "Shared@Example.org"},
       {"b", "shared@example.org"},
       {"b", "070 123 45 67"},
       {"c", "+46 70 123 45 67"},
       {"c", "c@example.org"},
       {"d", "0 70 123 45 67"}}};
  // The shared address gives a even where b comes first in the list, and the number gives b
  // although c and d hold it too.
  for (const auto& addresses : orders) {
    auto book = AddressBook::of_addresses(addresses);
    // The last text is stored just in the second, longer list, which is why the expected value
    // below depends on the list's size.
    auto owners = book.owners({"shared@example.org", "0046701234567", "nobody@example.org", "C@example.org "});
    EXPECT_EQ(owners,
              (std::vector<std::optional<std::string>>{
                  "a", "b", std::nullopt, addresses.size() > 4 ? std::optional<std::string>("c") : std::nullopt}));
  }
  // This overload gets the owners' ids and the people separately. An id with no person among them,
  // here "gone", gives a null contact and not an error or a shorter list.
  auto found = Answer(found_text({"x", "y"}, {"a", "gone"}, {person("a", {}, {})})).value()["found"];
  EXPECT_EQ(found[0]["contact"]["id"], "a");
  EXPECT_EQ(found[1]["contact"], nullptr);
}

// Plain ASCII texts are read without ICU; every answer is the one ICU's trimming and lower-casing give.
TEST(ContactAddresses, PlainTextsNormalisedAsUnicodeTextIs) {
  // A \x escape takes in all hex digits that follow it, so \x1f directly before A would be read as
  // one longer number. That is why some texts are split into pieces that the language joins again.
  std::vector<std::string> texts{"", "@", " @ ", "Ada@Example.ORG", "\t\n\v\f\r ADA@X \r\n", "a@b@C", "NO-AT 0046 70",
                                 "00", "0", "+1 (212) 555-12 34",
                                 "\x1f"
                                 "A@B\x1f",
                                 "\x7f"
                                 "Z@Y",
                                 "  0 70 123  ",
                                 // and some that are not ASCII, read through ICU as before
                                 "\u00a0Åsa@X\u2003", "\u2003 070 12\u00a0",
                                 "\xE2\x80"
                                 "12",
                                 "12\xff", "\xff@A", "\u0085 \u3000X@Y\u3000", "٣٤٥ 12",
                                 "\xE2\x80\xA8"
                                 "5\xE2"};
  // Each ASCII character is tried at both ends of an address, among digits and on both sides of an
  // @, so a plain path that trims or lowers one character too many or too few is found.
  for (int c = 0; c < 0x80; ++c) {
    // Built by count, not from a literal, so that character 0 gives a text of one byte and not an
    // empty one.
    const std::string one(1, static_cast<char>(c));
    texts.push_back(one + "Ab@Cd" + one);
    // Digits change the number itself: 5 gives 50012535, where the 00 no longer leads and must be
    // kept. The @ turns the text into an e-mail address.
    texts.push_back(one + "0012" + one + "3" + one);
    texts.push_back("X" + one + "@" + one);
  }
  for (const auto& text : texts) {
    // PrintToString shows control bytes as escapes, without which many of these texts could not be
    // told apart in a failure message.
    EXPECT_EQ(address_of(text), test_support::plain_address_of(text)) << testing::PrintToString(text);
  }
}

// Both ways of building a book find, for every asked text, the first person (by place, or by id
// when built from addresses) holding a same address: checked against same_address over everyone.
TEST(ContactAddresses, TheBookFindsWhatSameAddressFindsAmongEveryone) {
  std::mt19937 random(14);
  // The chosen element is returned as a copy. That is needed, because some calls below pass a
  // temporary list that is gone by the end of the statement.
  const auto pick = [&](const auto& list) { return list[random() % std::size(list)]; };
  const std::vector<std::string> locals{"ada", "Ada", "ADA", "bo", "Åsa", "åSA", "x.y+z"};
  const std::vector<std::string> domains{"example.org", "Example.ORG", "ex.se", "ÉX.se"};
  // The lengths lie on both sides of seven digits, where matching by the end begins, and some
  // numbers are the end of another or start with a trunk 0.
  const std::vector<std::string> numbers{"701234567", "70123456", "1234567", "0123456", "812345", "123", "9123456789"};
  const std::vector<std::string> trunks{"", "0", "00", "0046", "+46 ", "46", "0 ", "9"};
  const std::vector<std::string> spaces{"", " ", "\t", "\u00a0", "\u2003", " \n"};
  const auto text = [&] {
    std::string core;
    // Of six equal draws, two give an e-mail address, three a phone number and one a text with few
    // or no usable digits.
    switch (random() % 6) {
      case 0:
      case 1:
        core = pick(locals) + "@" + pick(domains);
        break;
      case 2:
      case 3:
      case 4: {
        for (char c : pick(trunks) + pick(numbers)) {
          core += c;
          // A separator follows about one character in four, and may fall inside a prefix such as
          // 00, which must still be recognised once the separators are dropped.
          if (random() % 4 == 0) core += pick(std::vector<std::string>{" ", "-", ".", "(", ")"});
        }
        break;
      }
      default:
        core = pick(std::vector<std::string>{"no digits", "00", "", "٣٤٥"});
    }
    return pick(spaces) + core + pick(spaces);
  };
  for (int round = 0; round < 60; ++round) {
    // A few people, each with a few addresses (in either list: the kind is the text's).
    std::vector<PersonRecord> people;
    const int count = 1 + static_cast<int>(random() % 12);
    for (int p = 0; p < count; ++p) {
      std::vector<std::string> emails, phones;
      for (int e = static_cast<int>(random() % 3); e > 0; --e) emails.push_back(text());
      for (int n = static_cast<int>(random() % 3); n > 0; --n) phones.push_back(text());
      // Ids are drawn at random, so the order by id differs from the order by place, and two
      // people may even share an id.
      people.push_back(person("id" + std::to_string(random() % 1000), emails, phones));
    }
    std::vector<std::string> asked;
    for (int a = 0; a < 30; ++a) asked.push_back(text());
    // Random texts alone would often find nobody. Asking for each stored value too gives many
    // hits, and many cases where several people hold the same address.
    for (const auto& person : people)
      for (const auto* list : {&person.emails, &person.phones})
        for (const auto& entry : *list) asked.push_back(entry.value);

    // By place: the first person in the given order.
    const auto first_holding = [&](const std::vector<const PersonRecord*>& order, const std::string& asked_text) {
      // The asked text goes first, since same_address is not symmetric: it drops the trunk 0 of
      // its first argument when the lengths are equal. Swapping the two would make this search
      // disagree with the book.
      for (const auto* holder : order)
        for (const auto* list : {&holder->emails, &holder->phones})
          for (const auto& entry : *list)
            if (same_address(asked_text, entry.value)) return std::optional<std::string>(holder->id);
      return std::optional<std::string>();
    };
    std::vector<const PersonRecord*> by_place, by_id;
    // These pointers refer into people, so nothing may be added to it from here on.
    for (const auto& person : people) by_place.push_back(&person);
    by_id = by_place;
    std::stable_sort(by_id.begin(), by_id.end(), [](auto* a, auto* b) { return a->id < b->id; });
    std::vector<std::optional<std::string>> first_by_place, first_by_id;
    for (const auto& a : asked) {
      first_by_place.push_back(first_holding(by_place, a));
      first_by_id.push_back(first_holding(by_id, a));
    }
    EXPECT_EQ(AddressBook(people).owners(asked), first_by_place) << round;

    // From the addresses: in the store's order (e-mail addresses by id, then phones by id), all by
    // id, and shuffled.
    std::vector<std::pair<std::string, std::string>> emails, phones;
    for (const auto* holder : by_id) {
      for (const auto& entry : holder->emails) emails.emplace_back(holder->id, entry.value);
      for (const auto& entry : holder->phones) phones.emplace_back(holder->id, entry.value);
    }
    // E-mail addresses of all people come first, then all phone numbers, each part by id. An id
    // can therefore turn up again after higher ones.
    auto store_order = emails;
    store_order.insert(store_order.end(), phones.begin(), phones.end());
    auto all_by_id = store_order;
    // The sort is stable, so one person's addresses keep their order, with e-mail addresses before
    // phone numbers.
    std::stable_sort(all_by_id.begin(), all_by_id.end(), [](auto& a, auto& b) { return a.first < b.first; });
    auto shuffled = store_order;
    std::shuffle(shuffled.begin(), shuffled.end(), random);
    // All three orders must give the same owners: the lowest id wins, whatever order the pairs
    // were added in.
    for (const auto* pairs : {&store_order, &all_by_id, &shuffled}) {
      AddressBook::Builder builder;
      for (const auto& [id, value] : *pairs) builder.add(id, value);
      // The book is moved into shared storage and then asked through a const pointer, so owners
      // must work without changing the book.
      const auto book = std::make_shared<const AddressBook>(std::move(builder).build());
      EXPECT_EQ(book->owners(asked), first_by_id) << round;
      EXPECT_EQ(AddressBook::of_addresses(*pairs).owners(asked), first_by_id) << round;
    }
  }
  // A book whose addresses are all short still finds them after it moved.
  AddressBook::Builder builder;
  // Short strings are commonly held inside the string object itself, so their bytes change place
  // when it moves. A book that kept pointers to them would fail the lookups made after the move
  // into make_unique.
  builder.add("b", "A@B");
  builder.add("a", "1");
  auto book = std::make_unique<AddressBook>(std::move(builder).build());
  EXPECT_EQ(book->owners({"a@b", "+1", "2"}), (std::vector<std::optional<std::string>>{"b", "a", std::nullopt}));
}

TEST(ContactArguments, TextsForWrongValues) {
  // The parsers return different types, so each row wraps its own in a function that gives the
  // error text, or nothing on success. Nothing never equals the expected text, so a wrong value
  // that is accepted fails the row.
  const std::tuple<const char*, const char*, std::function<std::optional<std::string>(const json&)>> cases[] = {
      {R"({"limit": 0})", "limit is a whole number from 1 to 1000.",
       [](const json& a) {
         auto r = parse_list(a);
         return r ? std::nullopt : std::optional(r.error());
       }},
      {R"({"limit": 1001})", "limit is a whole number from 1 to 1000.",
       [](const json& a) {
         auto r = parse_list(a);
         return r ? std::nullopt : std::optional(r.error());
       }},
      {R"({"limit": 2.5})", "limit is a whole number from 1 to 1000.",
       [](const json& a) {
         auto r = parse_list(a);
         return r ? std::nullopt : std::optional(r.error());
       }},
      {R"({"limit": "10"})", "limit is a whole number from 1 to 1000.",
       [](const json& a) {
         auto r = parse_list(a);
         return r ? std::nullopt : std::optional(r.error());
       }},
      {R"({"group": null})", "group is text.",
       [](const json& a) {
         auto r = parse_list(a);
         return r ? std::nullopt : std::optional(r.error());
       }},
      {R"({"after": 3})", "after is text.",
       [](const json& a) {
         auto r = parse_list(a);
         return r ? std::nullopt : std::optional(r.error());
       }},
      {R"({"addresses": [1]})", "addresses is a list of at most 500 email addresses or phone numbers.",
       [](const json& a) {
         auto r = parse_addresses(a);
         return r ? std::nullopt : std::optional(r.error());
       }},
      {R"({})", "addresses is a list of at most 500 email addresses or phone numbers.",
       [](const json& a) {
         auto r = parse_addresses(a);
         return r ? std::nullopt : std::optional(r.error());
       }},
      {R"({"days": 0})", "days is a whole number from 1 to 366.",
       [](const json& a) {
         auto r = parse_days(a);
         return r ? std::nullopt : std::optional(r.error());
       }},
      {R"({"days": 367})", "days is a whole number from 1 to 366.",
       [](const json& a) {
         auto r = parse_days(a);
         return r ? std::nullopt : std::optional(r.error());
       }},
      {R"({"days": 30.5})", "days is a whole number from 1 to 366.",
       [](const json& a) {
         auto r = parse_days(a);
         return r ? std::nullopt : std::optional(r.error());
       }},
      {R"({"query": " \t "})", "Give part of a name as query.",
       [](const json& a) {
         auto r = parse_search(a);
         return r ? std::nullopt : std::optional(r.error());
       }},
      {R"({"query": 5})", "Give part of a name as query.",
       [](const json& a) {
         auto r = parse_search(a);
         return r ? std::nullopt : std::optional(r.error());
       }},
      {R"({"query": "ada", "limit": 0})", "limit is a whole number of at least 1.",
       [](const json& a) {
         auto r = parse_search(a);
         return r ? std::nullopt : std::optional(r.error());
       }},
  };
  for (const auto& [args, text, read] : cases) EXPECT_EQ(read(json::parse(args)), text) << args;

  // A null limit counts as not given and takes the default of 500.
  EXPECT_EQ(parse_list(json::parse(R"({"limit": null})")).value().limit, 500u);
  // A blank group counts as none, but a group with content keeps its leading space, as the next
  // line shows. A blank after is kept too, since it is a place in the byte order and not a name.
  EXPECT_EQ(parse_list(json::parse(R"({"limit": 1000, "group": "  ", "after": ""})")).value().group, std::nullopt);
  EXPECT_EQ(parse_list(json::parse(R"({"group": " Friends"})")).value().group, " Friends");
  EXPECT_EQ(parse_list(json::parse(R"({"after": " "})")).value().after, " ");
  std::vector<std::string> many(500, "a");
  EXPECT_EQ(parse_addresses({{"addresses", many}}).value().size(), 500u);
  // 500 addresses are accepted and the 501st refuses the whole list; it is not cut down to size.
  many.push_back("b");
  EXPECT_FALSE(parse_addresses({{"addresses", many}}).has_value());
  EXPECT_EQ(parse_days(json::parse(R"({"days": null})")).value(), 30u);
  // 1e2 is the number 100, but JSON parsing gives it as a floating-point value, and a limit must
  // be written as a whole number.
  EXPECT_EQ(parse_search(json::parse(R"({"query": " jo ", "limit": 1e2})")).has_value(), false);
  auto search = parse_search(json::parse(R"({"query": " jo ", "limit": 123456789012})")).value();
  EXPECT_EQ(search.query, "jo");
  // This limit does not fit in 32 bits and must come through unshortened; unlike the one for
  // listing, it has no maximum of 1000.
  EXPECT_EQ(search.limit, 123456789012u);
}

TEST(ContactListing, PagesInByteOrderWithoutRepeats) {
  // In byte order B (0x42) comes before a (0x61), and é, whose first byte is 0xC3, comes after all
  // ASCII letters. The repeated b must be listed once.
  const std::vector<std::string> ids{"b", "a", "c", "b", "B", "é"};
  auto page = page_of({.limit = 2}, ids);
  EXPECT_EQ(page.ids, (std::vector<std::string>{"B", "a"}));
  // next is the last id on the page, and is passed back as after to get the ids that follow it. On
  // the last page it is empty.
  EXPECT_EQ(page.next, "a");
  page = page_of({.after = "a", .limit = 2}, ids);
  EXPECT_EQ(page.ids, (std::vector<std::string>{"b", "c"}));
  EXPECT_EQ(page.next, "c");
  page = page_of({.after = "c", .limit = 2}, ids);
  EXPECT_EQ(page.ids, (std::vector<std::string>{"é"}));
  EXPECT_EQ(page.next, std::nullopt);
  page = page_of({.after = "bb", .limit = 3}, ids);  // need not be one of them
  EXPECT_EQ(page.ids, (std::vector<std::string>{"c", "é"}));
  EXPECT_EQ(page.next, std::nullopt);
  EXPECT_EQ(page_of({.after = "zz", .limit = 3}, ids).ids, std::vector<std::string>{"é"});  // bytes, not letters
  // The byte 0xff sorts after any byte of valid UTF-8, so nothing follows it and the page is
  // empty.
  EXPECT_EQ(page_of({.after = "\xff", .limit = 3}, ids).ids, std::vector<std::string>{});
}

sys_days day_of(int y, unsigned m, unsigned d) { return sys_days(year_month_day{year{y}, month{m}, day{d}}); }

TEST(ContactBirthdays, TheComingDaysAcrossAYearEndAndOnLeapDays) {
  auto born = [](std::string id, std::uint32_t m, std::uint32_t d, std::optional<std::int32_t> y) {
    PersonRecord p;
    p.id = std::move(id);
    p.birthday = Birthday{m, d, y};
    return p;
  };
  // The entries are out of date order, m and n share a day, and one person has no birthday and
  // must never be listed.
  const std::vector<PersonRecord> people{
      born("n", 1, 2, 1990),     born("m", 1, 2, std::nullopt), born("y", 12, 30, 2027),   born("t", 12, 31, 1980),
      born("leap", 2, 29, 2000), born("old", 12, 29, 1970),     PersonRecord{.id = "none"}};
  // Four days from 30 December include the first day: 30 and 31 December, 1 and 2 January. The
  // birthday on the 29th is just missed.
  auto listed = birthdays_json(people, day_of(2026, 12, 30), 4)["birthdays"];
  ASSERT_EQ(listed.size(), 4u);
  EXPECT_EQ(listed[0]["contact"]["id"], "y");
  // The age is the year of the coming birthday less the birth year, even when that is negative:
  // 2026 - 2027 is -1. For 2 January the year is already 2027, so n turns 2027 - 1990 = 37.
  EXPECT_EQ(listed[0]["turns"], -1);
  EXPECT_EQ(listed[1]["date"], "2026-12-31");
  EXPECT_EQ(listed[1]["turns"], 46);
  EXPECT_EQ(listed[2]["contact"]["id"], "m");  // same date: by id
  EXPECT_EQ(listed[2]["date"], "2027-01-02");
  EXPECT_EQ(listed[2]["turns"], nullptr);
  EXPECT_EQ(listed[3]["contact"]["id"], "n");
  EXPECT_EQ(listed[3]["turns"], 37);

  // 2027 has no 29 February, so a leap day birthday falls on the 28th. In 2028 it stays on the
  // 29th: one day from the 28th does not reach it, two days do.
  auto leap = birthdays_json(people, day_of(2027, 2, 28), 1)["birthdays"];
  ASSERT_EQ(leap.size(), 1u);
  EXPECT_EQ(leap[0]["date"], "2027-02-28");
  EXPECT_EQ(leap[0]["turns"], 27);
  EXPECT_EQ(birthdays_json(people, day_of(2028, 2, 28), 1)["birthdays"].size(), 0u);
  EXPECT_EQ(birthdays_json(people, day_of(2028, 2, 28), 2)["birthdays"][0]["date"], "2028-02-29");
  // Yesterday's birthday comes next year.
  auto year = birthdays_json(people, day_of(2026, 12, 30), 366)["birthdays"];
  // 366 days from 30 December 2026 end on 30 December 2027, when y would have a birthday again.
  // That old comes last shows that a person is listed once, at the next birthday.
  EXPECT_EQ(year.back()["contact"]["id"], "old");
  EXPECT_EQ(year.back()["date"], "2027-12-29");
}

// Words are split at white space, and each is put in quotes with a star after it. The quotes keep
// a typed AND an ordinary word to look for.
TEST(ContactSearch, EveryWordIsAQuotedPrefix) {
  EXPECT_EQ(name_match("jose"), "\"jose\"*");
  EXPECT_EQ(name_match("Ada  AND\tlove"), "\"Ada\"* \"AND\"* \"love\"*");
  // A quote inside a word is doubled, so a single quote becomes four, the outer two enclosing the
  // doubled one. An apostrophe stays as it is.
  EXPECT_EQ(name_match("\""), "\"\"\"\"*");
  EXPECT_EQ(name_match("o'\"x"), "\"o'\"\"x\"*");
}

}  // namespace
