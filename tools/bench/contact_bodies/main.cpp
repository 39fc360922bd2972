// The contacts copy's stored bodies read three ways, round by round in turn: our body reader
// (bodies.cpp, simdjson's document parser), nlohmann's parser and simdjson's on-demand reader. The
// bodies are what this process writes (vcards::body_text_of): 20,000 people, two e-mail addresses
// and two phones each, some with a birthday, a profile or names beyond ASCII, and one membership
// each. Three reads the service makes: every body's addresses (the address book), a page of 1,000
// people written as the answer, and every membership's group (the groups map). Then the writers: a
// page of people written by our JSON writer beside nlohmann's value and dump, and every body
// written as a first load writes it (body_text_of) beside nlohmann's ways: a value built and
// dumped, a value built before dumped, and an ordered value (members kept as put) built and dumped.

#include "../common/bench_tools.hpp"
#include "../common/contact_value.hpp"
#include "system/contacts/bodies.hpp"
#include "system/contacts/contact_text.hpp"
#include "system/contacts/people.hpp"
#include "system/contacts/person_body.hpp"
#include "system/contacts/records.hpp"
#include "system/json_text.hpp"

#include <simdjson.h>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <map>
#include <string>
#include <vector>

namespace {

using namespace system_requests;
using namespace system_requests::contacts;
using nlohmann::json;
using rules::PersonRecord;
namespace od = simdjson::ondemand;

// The people outnumber the page twenty to one, so a page takes every 20th person: indexes 0, 20,
// 40 and on to 19,980. Each of these is a multiple of 4, 5 and 10, so each person of the page has
// a birthday, a nickname and a profile, and is longer than the average body.
constexpr std::size_t people_count = 20000;
constexpr std::size_t page_size = 1000;

// Everything about a person follows from the index, with nothing random, so each run reads the
// same bodies. Eight given names and seven family names share no factor, so the full name repeats
// only after 56 people.
std::vector<std::string> make_bodies() {
  const char* given[] = {"Ada", "Grace", "Åsa", "Zoë", "Linus", "Margaret", "Björn", "Katherine"};
  const char* family[] = {"Lovelace", "Hopper", "Öberg", "Hamilton", "Torvalds", "Johnson", "Ström"};
  std::vector<std::string> bodies;
  for (std::size_t i = 0; i < people_count; ++i) {
    vcards::Person p;
    p.given_name = given[i % 8];
    p.family_name = family[i % 7];
    if (i % 5 == 0) p.nickname = "Nick " + std::to_string(i);
    if (i % 3 == 0) p.organization = "Analytical Engines AB";
    const auto n = std::to_string(i);
    // Labels go in with their stored marks, so the readers that make a PersonRecord have
    // rules::plain_label to run on each, as they would on real bodies.
    p.emails = {{"person" + n + "@example.org", "_$!<Home>!$_"}, {"p" + n + "@work.example.com", "_$!<Work>!$_"}};
    // The second phone has no label, which makes each body carry an entry whose label is not a
    // text; readers must keep its value all the same.
    p.phones = {{"+46 70 " + n + " 01", "_$!<Mobile>!$_"}, {"08-" + n + " 22", std::nullopt}};
    // Every fourth person has a birthday, and every second one of those lacks the year. Person 4
    // gets month 5, day 5 and year 1954; person 8 gets month 9, day 9 and no year.
    if (i % 4 == 0)
      p.birthday = rules::Birthday{static_cast<std::uint32_t>(i % 12 + 1), static_cast<std::uint32_t>(i % 28 + 1),
                                   i % 8 ? std::optional<std::int32_t>(1950 + static_cast<int>(i % 50)) : std::nullopt};
    if (i % 10 == 0) p.profiles = {{"Mastodon", "@person" + n}};
    p.has_photo = i % 6 == 0;
    bodies.push_back(vcards::body_text_of(p));
  }
  return bodies;
}

// --- simdjson: a padded copy of each body, then the on-demand reader.
struct Simd {
  // One parser serves every body, so its memory is reused. Starting the next body ends the life of
  // the former document and of every view taken from it.
  od::parser parser;
  std::string buffer;
  // simdjson may read past the end of the text, so the body is copied into a buffer with
  // SIMDJSON_PADDING spare bytes; the view still ends at the body's own length. Each call
  // overwrites the buffer, so only one body is open at a time. The copy happens inside the timed
  // programs and counts in simdjson's time.
  simdjson::padded_string_view pad(std::string_view body) {
    buffer.assign(body);
    buffer.resize(body.size() + simdjson::SIMDJSON_PADDING);
    return simdjson::padded_string_view(buffer.data(), body.size(), buffer.size());
  }
};

// simdjson's get returns an error code that is true on failure, so a value that is not a text
// gives an empty string. The text is copied because the view dies with the next body.
std::string text_of(od::value v) {
  std::string_view s;
  return v.get_string().get(s) ? std::string() : std::string(s);
}

// Reads a list of e-mails or phones leniently: a value that is not an array gives an empty list,
// and an item that is not an object is passed over.
std::vector<rules::Labeled> entries_of(od::value v) {
  std::vector<rules::Labeled> out;
  od::array list;
  if (v.get_array().get(list)) return out;
  for (auto item : list) {
    od::object entry;
    if (item.get_object().get(entry)) continue;
    rules::Labeled read;
    bool has_value = false;
    for (auto field : entry) {
      std::string_view key;
      if (field.unescaped_key().get(key)) break;
      // An on-demand value can be read forward only once. The key is compared first in both
      // branches below, so a value is read by one branch at most, and a null label fails the read
      // and leaves the label unset.
      od::value value = field.value();
      std::string_view s;
      if (key == "value" && !value.get_string().get(s)) {
        read.value = s;
        has_value = true;
      } else if (key == "label" && !value.get_string().get(s)) {
        read.label = rules::plain_label(s);
      }
    }
    // An entry counts only when its value was a text; a label alone is dropped.
    if (has_value) out.push_back(std::move(read));
  }
  return out;
}

// A stored birthday: month and day, and the year when known.
std::optional<rules::Birthday> birthday_of(od::value v) {
  od::object o;
  if (v.get_object().get(o)) return std::nullopt;
  // Each part is held apart until the object ends, so the members may come in any order and a
  // missing one is told from a zero.
  std::optional<std::uint64_t> month, day;
  std::optional<std::int64_t> year;
  for (auto f : o) {
    std::string_view k;
    if (f.unescaped_key().get(k)) break;
    std::uint64_t u;
    std::int64_t n;
    if (k == "month" && !f.value().get_uint64().get(u))
      month = u;
    else if (k == "day" && !f.value().get_uint64().get(u))
      day = u;
    else if (k == "year" && !f.value().get_int64().get(n))
      year = n;
  }
  // Month and day are both required, while the year may be missing: {"day":9,"month":9} is a
  // birthday, {"month":9,"year":1950} is none.
  if (!month || !day) return std::nullopt;
  return rules::Birthday{static_cast<std::uint32_t>(*month), static_cast<std::uint32_t>(*day),
                         year ? std::optional<std::int32_t>(static_cast<std::int32_t>(*year)) : std::nullopt};
}

// Each stored profile's service and first user name, as views of the parser's texts.
template <class Take>
void profiles_of(od::value v, Take take) {
  od::array list;
  if (v.get_array().get(list)) return;
  for (auto item : list) {
    od::object o;
    if (item.get_object().get(o)) continue;
    // Both views are reset for each profile, so a member missing here never takes the text of the
    // profile before.
    std::string_view service, username;
    for (auto f : o) {
      std::string_view k, s;
      if (f.unescaped_key().get(k)) break;
      if (k == "service")
        service = f.value().get_string().get(s) ? std::string_view() : s;
      else if (k == "username" && username.empty())
        username = f.value().get_string().get(s) ? std::string_view() : s;
    }
    // Called for each object of the list, even when a text is missing and its view is empty. The
    // views last until the parser starts another body, so a caller that keeps them longer must
    // copy them.
    take(service, username);
  }
}

// Reads a body into a record that owns its texts. It gives nothing when the text cannot be opened
// as an object or a key cannot be read. The id is not taken from the body, so the caller sets it
// before writing.
std::optional<PersonRecord> simd_person(Simd& simd, std::string_view body) {
  od::document doc;
  if (simd.parser.iterate(simd.pad(body)).get(doc)) return std::nullopt;
  od::object top;
  if (doc.get_object().get(top)) return std::nullopt;
  PersonRecord p;
  for (auto field : top) {
    std::string_view key;
    if (field.unescaped_key().get(key)) return std::nullopt;
    // The value goes to one reader at most. Under an unknown key it is left unread, and the loop's
    // next step skips over it.
    od::value v = field.value();
    if (key == "given_name")
      p.given_name = text_of(v);
    else if (key == "family_name")
      p.family_name = text_of(v);
    else if (key == "nickname")
      p.nickname = text_of(v);
    else if (key == "organization")
      p.organization = text_of(v);
    else if (key == "emails")
      p.emails = entries_of(v);
    else if (key == "phones")
      p.phones = entries_of(v);
    else if (key == "has_photo") {
      bool b = false;
      // A value that is not a boolean counts as no photo.
      p.has_photo = !v.get_bool().get(b) && b;
    } else if (key == "profiles") {
      profiles_of(v, [&](std::string_view service, std::string_view username) {
        p.profiles.push_back(rules::Profile{std::string(service), std::string(username)});
      });
    } else if (key == "birthday") {
      if (auto birthday = birthday_of(v)) p.birthday = birthday;
    }
  }

  // The full name is joined from its two parts, with a space only when both are there: "Ada" and
  // "Lovelace" give "Ada Lovelace", while a family name alone gets no leading space.
  p.full_name = p.given_name;
  if (!p.family_name.empty()) p.full_name += (p.full_name.empty() ? "" : " ") + p.family_name;
  return p;
}

// The person of a body as views (of the parser's unescaped texts), as bodies.cpp's PersonView.
bool simd_view(Simd& simd, std::string_view body, PersonView& p) {
  // The page program lends the same view for each body. Without this reset the lists, which are
  // only appended to, would keep the entries of earlier people, and an absent field would keep its
  // old text.
  p = PersonView{};
  od::document doc;
  if (simd.parser.iterate(simd.pad(body)).get(doc)) return false;
  od::object top;
  if (doc.get_object().get(top)) return false;
  // Unlike text_of, this gives the view itself with no copy, so p is usable only until the next
  // call to pad or iterate on the same Simd.
  const auto text = [](od::value v) {
    std::string_view s;
    return v.get_string().get(s) ? std::string_view() : s;
  };
  const auto entries = [](od::value v, std::vector<PersonView::Entry>& out) {
    od::array list;
    if (v.get_array().get(list)) return;
    for (auto item : list) {
      od::object entry;
      if (item.get_object().get(entry)) continue;
      PersonView::Entry read;
      bool has_value = false;
      for (auto field : entry) {
        std::string_view key, s;
        if (field.unescaped_key().get(key)) break;
        od::value value = field.value();
        if (key == "value" && !value.get_string().get(s)) {
          read.value = s;
          has_value = true;
        } else if (key == "label" && !value.get_string().get(s)) {
          // The label is kept in its stored form here; write_view makes it plain when it writes
          // it.
          read.label = s;
        }
      }
      if (has_value) out.push_back(read);
    }
  };
  for (auto field : top) {
    std::string_view key;
    if (field.unescaped_key().get(key)) return false;
    od::value v = field.value();
    if (key == "given_name")
      p.given_name = text(v);
    else if (key == "family_name")
      p.family_name = text(v);
    else if (key == "nickname")
      p.nickname = text(v);
    else if (key == "organization")
      p.organization = text(v);
    else if (key == "emails")
      entries(v, p.emails);
    else if (key == "phones")
      entries(v, p.phones);
    else if (key == "has_photo") {
      bool b = false;
      p.has_photo = !v.get_bool().get(b) && b;
    } else if (key == "profiles") {
      profiles_of(v, [&](std::string_view service, std::string_view username) {
        p.profiles.push_back(PersonView::Profile{service, username});
      });
    } else if (key == "birthday") {
      if (auto birthday = birthday_of(v)) p.birthday = birthday;
    }
  }
  return true;
}

// Writes a person of views as ContactBodyWriter does, but each text through the writer's checks
// (the views are unescaped texts).
void write_view(JsonWriter& out, const PersonView& p, std::string_view id, const std::vector<std::string>& groups,
                std::string& name) {
  const auto text = [&](std::string_view t) { out.string(t); };
  // Views hold labels as stored, so the plain form is made at this point, once per label written.
  const auto label = [&](std::string_view stored) { out.string(rules::plain_label(stored)); };
  // Picks the name to show: both names joined, else the one that is there, then the nickname, the
  // organization, the first e-mail address, the first phone, and at last an empty text. Every
  // person from make_bodies has both names, so the benchmark takes the first branch.
  const auto display = [&] {
    if (!p.given_name.empty() && !p.family_name.empty()) {
      // The joined name is built in the caller's string, whose memory is kept from one person to
      // the next.
      name.assign(p.given_name);
      name += ' ';
      name.append(p.family_name);
      out.string(name);
    } else if (!p.given_name.empty() || !p.family_name.empty()) {
      out.string(p.given_name.empty() ? p.family_name : p.given_name);
    } else if (!p.nickname.empty()) {
      out.string(p.nickname);
    } else if (!p.organization.empty()) {
      out.string(p.organization);
    } else if (!p.emails.empty()) {
      out.string(p.emails.front().value);
    } else if (!p.phones.empty()) {
      out.string(p.phones.front().value);
    } else {
      out.string({});
    }
  };
  // The shared writer gets the three callbacks above, so they decide only how texts, labels and
  // the shown name are put out.
  rules::write_contact_text(out, p, id, groups, text, label, display);
}

// --- the three reads, each program giving a check value that must agree.
using Program = std::function<std::size_t()>;

// The order of programs carries meaning: the report takes index 0 as the base of every ratio and
// index 1 as nlohmann's first way.
struct Task {
  std::string name;
  std::vector<std::pair<std::string, Program>> programs;  // ours first
};

// The check value is handed out beside the time, so main can compare the programs' results without
// the comparison being timed.
double timed(const Program& program, std::size_t& check) {
  const auto start = bench::Clock::now();
  check = program();
  return bench::seconds_since(start);
}

}  // namespace

int main(int argc, char** argv) {
  // With no argument there are 15 rounds. A word that is not a number reads as 0 and is raised to
  // 1, since the medians need at least one time.
  const int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 15;
  const auto bodies = make_bodies();
  std::vector<std::string> ids, members;
  for (std::size_t i = 0; i < people_count; ++i) {
    char id[16];
    // Person 42 becomes p00000042: nine characters and the end mark, which fit the 16 bytes.
    std::snprintf(id, sizeof id, "p%08zu", i);
    ids.push_back(id);
    // The group is one letter repeated 32 times, from a to j by the index, so the people fall into
    // ten groups of equal size. The id must be pushed first, since the membership takes it from
    // ids.back().
    members.push_back(membership(ids.back(), std::string(32, static_cast<char>('a' + i % 10))).body.dump());
  }
  const std::vector<std::string> no_groups;
  // The parser, the view and the writer are shared by the programs below. That works because the
  // programs run one after another, each done with a body before the next is read.
  Simd simd;
  PersonView view;
  ContactBodyWriter body_writer;

  // Every body's addresses, as the address book is built: the bytes of every value.
  const auto count_entries = [](const auto& person) {
    // Adds up bytes, not entries. Person 0 has two addresses of 19 bytes and phones of 11 and 7,
    // which makes 56.
    std::size_t n = 0;
    for (const auto* list : {&person.emails, &person.phones})
      for (const auto& entry : *list) n += entry.value.size();
    return n;
  };
  Task addresses{"addresses of 20,000 bodies", {}};
  addresses.programs.emplace_back("bodies.cpp", [&] {
    std::size_t n = 0;
    for (const auto& body : bodies)
      if (read_person_view(body, view)) n += count_entries(view);
    return n;
  });
  addresses.programs.emplace_back("nlohmann", [&] {
    std::size_t n = 0;
    for (const auto& body : bodies) {
      // With exceptions turned off, a body that does not parse gives a discarded value, which is
      // not an object and is passed over below.
      auto doc = json::parse(body, nullptr, false);
      if (!doc.is_object()) continue;
      for (const char* key : {"emails", "phones"}) {
        auto list = doc.find(key);
        if (list == doc.end() || !list->is_array()) continue;
        for (const auto& entry : *list)
          if (entry.is_object())
            if (auto value = entry.find("value"); value != entry.end() && value->is_string())
              n += value->get_ref<const std::string&>().size();
      }
    }
    return n;
  });
  addresses.programs.emplace_back("simdjson", [&] {
    std::size_t n = 0;
    for (const auto& body : bodies) {
      od::document doc;
      if (simd.parser.iterate(simd.pad(body)).get(doc)) continue;
      od::object top;
      if (doc.get_object().get(top)) continue;
      for (auto field : top) {
        std::string_view key;
        if (field.unescaped_key().get(key)) break;
        // Other members are left without reading their values; the reader steps over them, which
        // is where on-demand reading saves work.
        if (key != "emails" && key != "phones") continue;
        od::array list;
        if (field.value().get_array().get(list)) continue;
        for (auto item : list) {
          od::object entry;
          if (item.get_object().get(entry)) continue;
          std::string_view value;
          if (!entry["value"].get_string().get(value)) n += value.size();
        }
      }
    }
    return n;
  });

  // A page of 1,000 people written as the answer writes them, straight from their bodies.
  const auto page = [&](auto&& write_one) {
    // The writer starts with room for the whole page, and write_one gets the person's index among
    // all bodies, not the place in the page: the third call gets 40.
    JsonWriter out(page_size * rules::contact_text_size);
    out.begin_array();
    for (std::size_t i = 0; i < page_size; ++i) write_one(out, i * (people_count / page_size));
    out.end_array();
    // The check value is the length of the finished answer in bytes, so each way of writing the
    // page must give the same length.
    return std::move(out).done().text().size();
  };
  std::string page_text;
  Task people{"a page of 1,000 people written", {}};
  people.programs.emplace_back("bodies.cpp", [&] {
    return page([&](JsonWriter& out, std::size_t i) { body_writer.write(out, bodies[i], ids[i], no_groups); });
  });
  people.programs.emplace_back("nlohmann", [&] {
    return page([&](JsonWriter& out, std::size_t i) {
      // The whole way through nlohmann: a record with its kind and id, the body parsed into a
      // document, a person made from that, then the same contact writer as the simdjson program
      // uses.
      stores::Record record{person_kind, ids[i]};
      record.body = json::parse(bodies[i], nullptr, false);
      rules::write_contact(out, person_of(record, no_groups));
    });
  });
  people.programs.emplace_back("simdjson", [&] {
    return page([&](JsonWriter& out, std::size_t i) {
      auto person = simd_person(simd, bodies[i]);
      if (!person) return;
      // The id must be in place before the write, or the answer would come out shorter than the
      // others and fail the check.
      person->id = ids[i];
      rules::write_contact(out, *person);
    });
  });
  // The same, each body read into views and written from them, as the body writer does.
  std::string name;
  people.programs.emplace_back("simdjson views", [&] {
    return page([&](JsonWriter& out, std::size_t i) {
      // The person is written before the next body is parsed, because the view points into the
      // parser's texts.
      if (simd_view(simd, bodies[i], view)) write_view(out, view, ids[i], no_groups, name);
    });
  });

  // Every membership's group, as the groups map is built.
  Task groups{"groups of 20,000 memberships", {}};
  std::string decoded;
  groups.programs.emplace_back("bodies.cpp", [&] {
    std::size_t n = 0;
    for (const auto& body : members)
      if (auto group = read_top_text(body, "group", decoded)) n += group->size();
    return n;
  });
  groups.programs.emplace_back("nlohmann", [&] {
    std::size_t n = 0;
    for (const auto& body : members) {
      auto doc = json::parse(body, nullptr, false);
      // Looking for a key in a value that is not an object gives the end, so a body that failed to
      // parse adds nothing.
      if (auto group = doc.find("group"); doc.is_object() && group != doc.end() && group->is_string())
        n += group->get_ref<const std::string&>().size();
    }
    return n;
  });
  groups.programs.emplace_back("simdjson", [&] {
    std::size_t n = 0;
    for (const auto& body : members) {
      od::document doc;
      if (simd.parser.iterate(simd.pad(body)).get(doc)) continue;
      std::string_view group;
      // The field is asked of the document itself, and the rest of the membership after it is not
      // read.
      if (!doc["group"].get_string().get(group)) n += group.size();
    }
    return n;
  });

  // The same page written by our writer and by nlohmann's value and dump.
  std::vector<PersonRecord> records;
  // The records are made ahead, outside the timing, so this task measures writing alone. They are
  // the same people as the page above, and their ids are set here because the check compares
  // lengths.
  for (std::size_t i = 0; i < page_size; ++i) {
    records.push_back(*read_person_body(bodies[i * (people_count / page_size)]));
    records.back().id = ids[i * (people_count / page_size)];
  }
  Task writing{"a page of 1,000 people: JSON writer", {}};
  writing.programs.emplace_back("json_text", [&] {
    JsonWriter out(page_size * rules::contact_text_size);
    out.begin_array();
    for (const auto& person : records) rules::write_contact(out, person);
    out.end_array();
    return std::move(out).done().text().size();
  });
  writing.programs.emplace_back("nlohmann", [&] {
    json list = json::array();
    for (const auto& person : records) list.push_back(bench::contact_value(person));
    // Indent -1 gives compact text, false keeps letters such as Å as they are instead of escaping
    // them, and replace puts a substitute for broken UTF-8 where dump would otherwise throw.
    return list.dump(-1, ' ', false, json::error_handler_t::replace).size();
  });

  // Every body written as a first load writes it: the same bytes each way.
  std::vector<vcards::Person> persons;
  // The people are read back from the bodies before any timing, so the writers start from what a
  // stored body holds.
  for (const auto& body : bodies) persons.push_back(vcards::person_of_body(json::parse(body)));
  // The argument blank is passed only for its type: json() builds with sorted members,
  // ordered_json() with members in the order put.
  const auto value_of = [](const vcards::Person& p, auto blank) {
    using Json = decltype(blank);
    const auto entries = [](const std::vector<vcards::Entry>& list) {
      Json out = Json::array();
      for (const auto& entry : list) {
        Json item = Json::object();
        item["label"] = entry.label ? Json(*entry.label) : Json(nullptr);
        item["value"] = entry.value;
        out.push_back(std::move(item));
      }
      return out;
    };
    // Keys put in byte order, so the ordered value dumps as the map does.
    Json body = Json::object();
    // A birthday, its year, a full name and profiles are left out when absent, while an empty
    // nickname or organization is still written. The comparison with body_text_of below holds only
    // while both follow the same rule.
    if (p.birthday) {
      Json day = Json::object();
      day["day"] = p.birthday->day;
      day["month"] = p.birthday->month;
      if (p.birthday->year) day["year"] = *p.birthday->year;
      body["birthday"] = std::move(day);
    }
    body["emails"] = entries(p.emails);
    body["family_name"] = p.family_name;
    if (!p.full_name.empty()) body["full_name"] = p.full_name;
    body["given_name"] = p.given_name;
    body["has_photo"] = p.has_photo;
    body["nickname"] = p.nickname;
    body["organization"] = p.organization;
    body["phones"] = entries(p.phones);
    if (!p.profiles.empty()) {
      Json list = Json::array();
      for (const auto& profile : p.profiles) {
        Json item = Json::object();
        item["service"] = profile.service;
        item["username"] = profile.value;
        list.push_back(std::move(item));
      }
      body["profiles"] = std::move(list);
    }
    return body;
  };
  std::vector<json> built;
  // These values are kept for the program that times dump alone, and they serve the comparison
  // below.
  for (const auto& p : persons) built.push_back(value_of(p, json()));
  // Compares the bytes of 21 people, indexes 0, 997, 1,994 and on to 19,940. The step shares no
  // factor with the cycles in make_bodies, so the sample meets people with and without each
  // optional part. A difference ends the run before anything is timed.
  for (std::size_t i = 0; i < persons.size(); i += 997) {
    const auto ours = vcards::body_text_of(persons[i]);
    if (ours != built[i].dump(-1, ' ', false, json::error_handler_t::replace) ||
        ours != value_of(persons[i], nlohmann::ordered_json()).dump(-1, ' ', false, json::error_handler_t::replace)) {
      std::fprintf(stderr, "the body writers disagree on %s\n", ours.c_str());
      return 1;
    }
  }
  Task body_writing{"20,000 bodies written", {}};
  body_writing.programs.emplace_back("body_text_of", [&] {
    std::size_t n = 0;
    for (const auto& p : persons) n += vcards::body_text_of(p).size();
    return n;
  });
  body_writing.programs.emplace_back("nlohmann", [&] {
    // Building the value and dumping it are both timed here; the next program has its values ready
    // and times the dump only.
    std::size_t n = 0;
    for (const auto& p : persons) n += value_of(p, json()).dump(-1, ' ', false, json::error_handler_t::replace).size();
    return n;
  });
  body_writing.programs.emplace_back("nlohmann built", [&] {
    std::size_t n = 0;
    for (const auto& body : built) n += body.dump(-1, ' ', false, json::error_handler_t::replace).size();
    return n;
  });
  body_writing.programs.emplace_back("ordered_json", [&] {
    std::size_t n = 0;
    for (const auto& p : persons)
      n += value_of(p, nlohmann::ordered_json()).dump(-1, ' ', false, json::error_handler_t::replace).size();
    return n;
  });

  // The report below picks tasks by their place here: 0 to 2 are the reads, 3 the page writer and
  // 4 the body writer. A task put in between would shift those indexes.
  std::vector<Task*> tasks{&addresses, &people, &groups, &writing, &body_writing};
  std::map<std::pair<std::size_t, std::size_t>, std::vector<double>> times;
  for (int round = 0; round < rounds; ++round)
    for (std::size_t t = 0; t < tasks.size(); ++t) {
      const auto& programs = tasks[t]->programs;
      // Starts empty for each task in each round, so the first program run sets the value and the
      // others are held to it.
      std::optional<std::size_t> agreed;
      // Each round starts with another program, so none is always first or last.
      for (std::size_t k = 0; k < programs.size(); ++k) {
        // With three programs, round 0 runs 0, 1, 2 and round 1 runs 1, 2, 0. The times are filed
        // under p, the program's own index, so the turning does not mix them.
        const std::size_t p = (k + static_cast<std::size_t>(round)) % programs.size();
        std::size_t check = 0;
        times[{t, p}].push_back(timed(programs[p].second, check));
        // Programs that disagree did not do the same work, so their times cannot be compared and
        // the run ends with status 1.
        if (agreed && *agreed != check) {
          std::fprintf(stderr, "%s: %s disagrees (%zu, not %zu)\n", tasks[t]->name.c_str(), programs[p].first.c_str(),
                       check, *agreed);
          return 1;
        }
        agreed = check;
      }
    }

  // Each task: ours, then the others as their time over ours.
  std::vector<double> best_of(tasks.size(), 1e9);    // the fastest other, over ours
  std::vector<double> nlohmann_of(tasks.size(), 0);  // nlohmann's first way, over ours
  for (std::size_t t = 0; t < tasks.size(); ++t) {
    const auto& programs = tasks[t]->programs;
    // With the usual 15 rounds this is the eighth smallest time, so a few slow rounds do not move
    // it.
    const double ours = bench::median(times[{t, 0}]);
    std::printf("%s:\n  %-14s %8.2f ms\n", tasks[t]->name.c_str(), programs[0].first.c_str(), ours * 1e3);
    for (std::size_t p = 1; p < programs.size(); ++p) {
      const double theirs = bench::median(times[{t, p}]);
      std::printf("  %-14s %8.2f ms  (%.2fx ours)\n", programs[p].first.c_str(), theirs * 1e3, theirs / ours);
      // The ratio is their time over ours, so the smallest belongs to the fastest of the others.
      // The start value of 1e9 gives way to the first real ratio.
      best_of[t] = std::min(best_of[t], theirs / ours);
      if (p == 1) nlohmann_of[t] = theirs / ours;
    }
  }
  // The ratios are turned over here, so below 1 means ours is faster. With ours at 2 ms and the
  // fastest other at 5 ms, best_of is 2.5 and 0.40 is printed.
  std::printf(
      "json_text writer over the fastest of nlohmann's, a page: ratio %.2f; "
      "body_text_of over the fastest of the others, bodies: ratio %.2f\n",
      1 / best_of[3], 1 / best_of[4]);
  std::printf("simdjson on-demand over bodies.cpp, worst of the three reads: %.2f\n",
              std::min({best_of[0], best_of[1], best_of[2]}));
  // What holds: the body reader is no slower than nlohmann's document (it was chosen for that).
  std::printf("reads, bodies.cpp over nlohmann's parser, worst of the three:\nratio: %.2f\n",
              std::max({1 / nlohmann_of[0], 1 / nlohmann_of[1], 1 / nlohmann_of[2]}));
  // Success means that the programs agreed; the ratios are only printed and do not change the exit
  // status.
  return 0;
}
