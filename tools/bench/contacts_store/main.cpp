// The Contacts tools on 20,000 people in the data server's address book beside a bare program
// making the same calls to the data server, rounds alternated:
// - opening: the store's open (connect, watch, one full read into the copy in memory) against a
//   bare connect and full read;
// - a change: update_contact against the bare read and write of the same card, five of each a round;
// - listing everyone, finding 500 addresses and a name search, answered from the copy, against
//   one full read of the book (what a program without a copy pays for each answer);
// - memory: what an opened store holds and its peak while opening, against a bare full read whose
//   cards are held, each in a fresh process of this program, alternated; and how long that first
//   open took (a line of its own, outside the worst ratio: one-time costs both pay are in it).
// All of it first without pictures, then with a 24 KiB photo for everyone.
// BENCH_LEAN=N measures instead a design that keeps only what the server's summary lacks (each
// person's phone digits and birthday): its open read four ways, and its answers asked of the server.
// Runs against a private data server (tests/support/with-eds).

#include "../common/bench_tools.hpp"
#include "../common/store_folder.hpp"
#include "system/contacts/book_store.hpp"
#include "system/contacts/finding.hpp"
#include "system/contacts/known.hpp"
#include "system/contacts/people.hpp"
#include "system/contacts/person_body.hpp"
#include "system/contacts/service.hpp"
#include "system/contacts/vcard_reading.hpp"
#include "system/contacts/vcard_writing.hpp"
#include "system/stores/local_stores.hpp"
#include "system/stores/retired_stores.hpp"
#include "system/stores/sqlite.hpp"

#include <libebook/libebook.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <map>
#include <random>
#include <thread>
#include <unordered_map>

namespace {

using bench::Clock;
using bench::median;
using bench::seconds_since;

using namespace system_requests;
using nlohmann::json;

int people_count = 20000;
constexpr int group_count = 10;
int group_size = 1000;
constexpr int changes_per_round = 5;
constexpr std::size_t photo_size = 24 * 1024;
constexpr int memory_rounds = 3;
constexpr const char* everyone = "(contains \"x-evolution-any-field\" \"\")";

Answer answer(const std::string& tool, const json& args, const contacts::Options& options) {
  auto out = contacts::call(tool, args, options);
  if (!out) {
    std::fprintf(stderr, "%s failed: %s\n", tool.c_str(), out.error().text.c_str());
    std::exit(1);
  }
  return std::move(*out);
}

[[noreturn]] void fail(const char* what, GError* error) {
  std::fprintf(stderr, "%s: %s\n", what, error ? error->message : "failed");
  std::exit(1);
}

// The default address book's client; `direct` reads the book's files in this process, as the store does.
EBookClient* connect_default(bool direct = false) {
  GError* error = nullptr;
  ESourceRegistry* registry = e_source_registry_new_sync(nullptr, &error);
  if (!registry) fail("registry", error);
  ESource* source = e_source_registry_ref_default_address_book(registry);
  const auto wait = static_cast<guint32>(-1);
  auto* client = E_BOOK_CLIENT(direct ? e_book_client_connect_direct_sync(registry, source, wait, nullptr, &error)
                                      : e_book_client_connect_sync(source, wait, nullptr, &error));
  if (!client) fail("connect", error);
  g_object_unref(source);
  g_object_unref(registry);
  return client;
}

// The bare full read: connect, read every card, let go.
double bare_read() {
  const auto start = Clock::now();
  EBookClient* client = connect_default();
  GSList* contacts = nullptr;
  GError* error = nullptr;
  if (!e_book_client_get_contacts_sync(client, everyone, &contacts, nullptr, &error)) fail("read", error);
  g_slist_free_full(contacts, g_object_unref);
  g_object_unref(client);
  return seconds_since(start);
}

// What the lean design keeps of each person: their phone numbers (as the tools match them) and
// their birthday.
struct Kept {
  std::vector<std::pair<std::string, std::string>> phones;  // digits, id
  std::vector<std::pair<std::string, std::tuple<int, int, int>>> birthdays;
  void take(EContact* contact) {
    const auto* uid = static_cast<const char*>(e_contact_get_const(contact, E_CONTACT_UID));
    if (!uid) return;
    auto* tels = static_cast<GList*>(e_contact_get(contact, E_CONTACT_TEL));
    for (GList* at = tels; at; at = at->next)
      phones.emplace_back(contacts::rules::address_of(static_cast<const char*>(at->data)).text, uid);
    g_list_free_full(tels, g_free);
    if (auto* date = static_cast<EContactDate*>(e_contact_get(contact, E_CONTACT_BIRTH_DATE))) {
      birthdays.emplace_back(
          uid, std::tuple{static_cast<int>(date->year), static_cast<int>(date->month), static_cast<int>(date->day)});
      e_contact_date_free(date);
    }
  }
  void add(Kept&& other) {
    std::move(other.phones.begin(), other.phones.end(), std::back_inserter(phones));
    std::move(other.birthdays.begin(), other.birthdays.end(), std::back_inserter(birthdays));
  }
};

// What the lean design's open would cost: connect, read every card, and keep only what the data
// server's own summary cannot answer, each person's phone numbers (their digits) and birthday; the
// rest would be asked of the server when a tool needs it. `how`: "bus" reads through the data
// server, "direct" reads the book's file in this process (as the store does), "view" takes only
// the uid, phones and birthday from a view made for them, "shared" is "direct" with the cards
// taken on two threads.
double lean_open(const std::string& how) {
  const auto start = Clock::now();
  Kept kept;
  GError* error = nullptr;
  EBookClient* client = connect_default(how == "direct" || how == "shared");
  if (how == "view") {
    EBookClientView* view = nullptr;
    if (!e_book_client_get_view_sync(client, everyone, &view, nullptr, &error)) fail("view", error);
    GSList* fields = nullptr;
    for (const char* field : {"uid", "tel", "birth_date"}) fields = g_slist_append(fields, const_cast<char*>(field));
    e_book_client_view_set_fields_of_interest(view, fields, &error);
    g_slist_free(fields);
    if (error) fail("fields", error);
    e_book_client_view_set_flags(view, E_BOOK_CLIENT_VIEW_FLAGS_NOTIFY_INITIAL, &error);
    if (error) fail("flags", error);
    struct Heard {
      Kept* kept;
      bool complete = false;
    } heard{&kept};
    g_signal_connect(view, "objects-added", G_CALLBACK(+[](EBookClientView*, const GSList* added, gpointer data) {
                       for (const GSList* at = added; at; at = at->next)
                         static_cast<Heard*>(data)->kept->take(E_CONTACT(at->data));
                     }),
                     &heard);
    g_signal_connect(view, "complete", G_CALLBACK(+[](EBookClientView*, const GError*, gpointer data) {
                       static_cast<Heard*>(data)->complete = true;
                     }),
                     &heard);
    e_book_client_view_start(view, &error);
    if (error) fail("view", error);
    while (!heard.complete) g_main_context_iteration(g_main_context_get_thread_default(), TRUE);
    g_signal_handlers_disconnect_by_data(view, &heard);
    e_book_client_view_stop(view, nullptr);
    g_object_unref(view);
  } else if (how == "shared") {
    // The direct read, its cards' phones and birthdays taken and the cards let go of on two threads.
    GSList* contacts = nullptr;
    if (!e_book_client_get_contacts_sync(client, everyone, &contacts, nullptr, &error)) fail("read", error);
    std::vector<EContact*> all;
    for (GSList* at = contacts; at; at = at->next) all.push_back(E_CONTACT(at->data));
    g_slist_free(contacts);
    const auto half = all.size() / 2;
    Kept other;
    const auto take = [&](Kept& into, std::size_t from, std::size_t to) {
      for (std::size_t i = from; i < to; ++i) {
        into.take(all[i]);
        g_object_unref(all[i]);
      }
    };
    std::thread second(take, std::ref(other), half, all.size());
    take(kept, 0, half);
    second.join();
    kept.add(std::move(other));
  } else {
    GSList* contacts = nullptr;
    if (!e_book_client_get_contacts_sync(client, everyone, &contacts, nullptr, &error)) fail("read", error);
    for (GSList* at = contacts; at; at = at->next) kept.take(E_CONTACT(at->data));
    g_slist_free_full(contacts, g_object_unref);
  }
  g_object_unref(client);
  if (kept.phones.size() < static_cast<std::size_t>(people_count))
    std::fprintf(stderr, "lean %s: fewer phones than people\n", how.c_str());
  return seconds_since(start);
}

// The lean design's answers, asked of the data server (the book read in this process, as the store
// reads it): everyone listed in pages of 1,000 by id, each page's people made into the bodies a
// listing answers with, on two threads; `addresses` found (e-mail addresses by the server's
// summary, phone numbers by the kept digits and then the card); a name search by the summary.
struct LeanAnswers {
  double list = 0, find = 0, search = 0;
  std::size_t listed = 0, found = 0, searched = 0;
};
LeanAnswers lean_answers(const std::vector<std::string>& addresses) {
  GError* error = nullptr;
  EBookClient* client = connect_default(true);
  const auto quoted = [](const std::string& text) {
    gchar* escaped = g_strescape(text.c_str(), nullptr);
    // Put together in place: g++ 12 at -O3 takes the sum of three strings for an overlapping copy.
    std::string out = "\"";
    out += escaped;
    out += '"';
    g_free(escaped);
    return out;
  };
  const auto read = [&](const std::string& query) {
    GSList* contacts = nullptr;
    if (!e_book_client_get_contacts_sync(client, query.c_str(), &contacts, nullptr, &error)) fail("read", error);
    std::vector<EContact*> out;
    for (GSList* at = contacts; at; at = at->next) out.push_back(E_CONTACT(at->data));
    g_slist_free(contacts);
    return out;
  };
  contacts::vcards::PictureListing pictures;
  // A second thread only for a page: starting one costs more than the few people a find gives.
  const auto bodies = [&](std::vector<EContact*> cards) {
    std::vector<std::string> texts(cards.size());
    const auto make = [&](std::size_t from, std::size_t to) {
      for (std::size_t i = from; i < to; ++i) {
        auto person = contacts::vcards::read(reinterpret_cast<EVCard*>(cards[i]), pictures);
        texts[i] = contacts::vcards::body_text_of(person);
        g_object_unref(cards[i]);
      }
    };
    if (cards.size() < 100) {
      make(0, cards.size());
      return texts;
    }
    std::thread second(make, cards.size() / 2, cards.size());
    make(0, cards.size() / 2);
    second.join();
    return texts;
  };
  LeanAnswers out;
  auto start = Clock::now();
  GSList* uids = nullptr;
  if (!e_book_client_get_contacts_uids_sync(client, everyone, &uids, nullptr, &error)) fail("uids", error);
  std::vector<std::string> ids;
  for (GSList* at = uids; at; at = at->next) ids.emplace_back(static_cast<const char*>(at->data));
  g_slist_free_full(uids, g_free);
  std::sort(ids.begin(), ids.end());
  // A page asked for in two halves: the server's query of 1,000 alternatives is deeper than SQLite takes.
  for (std::size_t first = 0; first < ids.size(); first += 1000) {
    std::vector<EContact*> page;
    for (std::size_t half = first; half < std::min(ids.size(), first + 1000); half += 500) {
      std::string query = "(or";
      for (std::size_t i = half; i < std::min(ids.size(), half + 500); ++i)
        query += " (is \"id\" " + quoted(ids[i]) + ")";
      auto cards = read(query + ")");
      page.insert(page.end(), cards.begin(), cards.end());
    }
    out.listed += bodies(std::move(page)).size();
  }
  out.list = seconds_since(start);
  // The kept phone digits: made at the lean open, not timed here.
  const auto last_seven = [](const std::string& digits) {
    return digits.size() > 7 ? digits.substr(digits.size() - 7) : digits;
  };
  Kept kept;
  for (EContact* card : read(everyone)) {
    kept.take(card);
    g_object_unref(card);
  }
  std::unordered_multimap<std::string, std::string> by_phone;
  for (const auto& [digits, id] : kept.phones) by_phone.emplace(last_seven(digits), id);
  start = Clock::now();
  for (const auto& address : addresses) {
    const auto asked = contacts::rules::address_of(address);
    if (asked.kind == contacts::rules::Address::Kind::email) {
      out.found += bodies(read("(is \"email\" " + quoted(asked.text) + ")")).size();
    } else if (asked.kind == contacts::rules::Address::Kind::phone) {
      std::vector<EContact*> cards;
      for (auto [at, end] = by_phone.equal_range(last_seven(asked.text)); at != end; ++at) {
        EContact* card = nullptr;
        if (e_book_client_get_contact_sync(client, at->second.c_str(), &card, nullptr, nullptr)) cards.push_back(card);
      }
      out.found += bodies(std::move(cards)).size();
    }
  }
  out.find = seconds_since(start);
  start = Clock::now();
  // Every name with both words; the tool answers the first 25, so only those are made into bodies.
  auto named = read("(and (contains \"full_name\" \"chlo\") (contains \"full_name\" \"okafor\"))");
  constexpr std::size_t answered = 25;
  for (std::size_t i = answered; i < named.size(); ++i) g_object_unref(named[i]);
  named.resize(std::min(named.size(), answered));
  out.searched = bodies(std::move(named)).size();
  out.search = seconds_since(start);
  g_object_unref(client);
  return out;
}

// The bare full read, its cards kept (the process ends with them): the memory a program without a
// copy needs to have them.
std::size_t bare_held() {
  EBookClient* client = connect_default();
  GSList* contacts = nullptr;
  GError* error = nullptr;
  if (!e_book_client_get_contacts_sync(client, everyone, &contacts, nullptr, &error)) fail("read", error);
  return g_slist_length(contacts);
}

// A line of /proc/self/status in KiB ("VmRSS", "VmHWM").
long status_kib(const char* name) {
  std::ifstream status("/proc/self/status");
  std::string line;
  const std::string key = std::string(name) + ":";
  while (std::getline(status, line))
    if (line.starts_with(key)) return std::atol(line.c_str() + key.size());
  return -1;
}

// Run in a fresh process: opens the store ("ours") or reads the book whole ("bare"), and prints
// what it holds after and its peak while doing it, in KiB above what the process held before, and
// how long that took: a first open, as a person waits for it when a program starts.
int measure_memory(const std::string& which, const std::filesystem::path& home) {
  stores::set_up_sqlite();
  const long before = status_kib("VmRSS");
  // The peak from here on.
  if (std::ofstream clear("/proc/self/clear_refs"); clear) clear << "5" << std::flush;
  std::size_t count = 0;
  std::unique_ptr<stores::RecordStore> store;
  stores::ChangeFeed feed;
  const auto start = Clock::now();
  if (which == "ours") {
    store = contacts::open_book_store(feed, home / "none.sqlite", home / stores::access_file_name);
    auto first = store->ids_after(contacts::person_kind, "", 1);
    if (!first) {
      std::fprintf(stderr, "open failed: %s\n", first.error().c_str());
      return 1;
    }
    count = first->size();
  } else {
    count = bare_held();
  }
  const double seconds = seconds_since(start);
  std::printf("%ld %ld %zu %.6f\n", status_kib("VmRSS") - before, status_kib("VmHWM") - before, count, seconds);
  std::fflush(stdout);
  std::_Exit(0);  // nothing let go: the figures are taken
}

struct Fresh {
  long held = -1, peak = -1;  // KiB
  double seconds = 0;
};

// Held and peak KiB of a fresh process measuring `which`, and the time it took.
Fresh memory_of(const char* self, const std::string& which, const std::filesystem::path& home) {
  const std::string command = std::string("'") + self + "' --memory " + which + " '" + home.string() + "'";
  FILE* out = ::popen(command.c_str(), "r");
  Fresh fresh;
  std::size_t count = 0;
  if (!out || std::fscanf(out, "%ld %ld %zu %lf", &fresh.held, &fresh.peak, &count, &fresh.seconds) != 4) {
    std::fprintf(stderr, "measuring %s failed\n", which.c_str());
    std::exit(1);
  }
  ::pclose(out);
  return fresh;
}

// The bare change: the card read, changed and written back.
double bare_change(EBookClient* client, const std::string& id, int round) {
  const auto start = Clock::now();
  EContact* contact = nullptr;
  GError* error = nullptr;
  if (!e_book_client_get_contact_sync(client, id.c_str(), &contact, nullptr, &error)) fail("get", error);
  e_contact_set(contact, E_CONTACT_NICKNAME, ("bare " + std::to_string(round)).c_str());
  if (!e_book_client_modify_contact_sync(client, contact, E_BOOK_OPERATION_FLAG_NONE, nullptr, &error))
    fail("modify", error);
  g_object_unref(contact);
  return seconds_since(start);
}

// The person of card `i` as seeded.
contacts::vcards::Person seeded_person(int i) {
  static const char* given[] = {"Ada", "José", "Björn", "Chloé", "Dmitri", "Eva", "Fatima", "Grace", "Hugo", "Ines"};
  static const char* family[] = {"Lovelace", "Ångström", "Nakamura", "Okafor", "Smith", "García", "Müller", "Rossi"};
  const std::string n = std::to_string(i);
  json body{{"given_name", std::string(given[i % 10]) + n},
            {"family_name", family[i % 8]},
            {"emails",
             {{{"label", "_$!<Home>!$_"}, {"value", "person" + n + "@example.org"}},
              {{"label", "_$!<Work>!$_"}, {"value", "p" + n + "@work.example"}}}},
            {"phones",
             {{{"label", "_$!<Mobile>!$_"}, {"value", "070 " + std::to_string(1000000 + i)}},
              {{"label", "_$!<Home>!$_"}, {"value", "+46 8 " + std::to_string(5000000 + i)}}}},
            {"birthday", {{"month", 1u + i % 12}, {"day", 1u + i % 28}, {"year", 1950 + i % 50}}}};
  auto person = contacts::vcards::person_of_body(body);
  if (i < group_count * group_size) person.groups = {"Group " + std::to_string(i / group_size)};
  return person;
}

// Writes every seeded card, new or (with a photo) replacing the one there, a thousand a call.
void seed(EBookClient* client, const std::vector<std::string>& ids, const std::string* photo) {
  GSList* batch = nullptr;
  const auto send = [&] {
    GError* error = nullptr;
    const bool sent =
        !batch ||
        (photo ? e_book_client_modify_contacts_sync(client, batch, E_BOOK_OPERATION_FLAG_NONE, nullptr, &error)
               : e_book_client_add_contacts_sync(client, batch, E_BOOK_OPERATION_FLAG_NONE, nullptr, nullptr, &error));
    if (!sent) fail("seed", error);
    g_slist_free_full(batch, g_object_unref);
    batch = nullptr;
  };
  for (int i = 0; i < people_count; ++i) {
    EContact* contact = e_contact_new();
    e_contact_set(contact, E_CONTACT_UID, ids[static_cast<std::size_t>(i)].c_str());
    contacts::vcards::PhotoChange change;
    if (photo) change = {contacts::vcards::PhotoChange::Kind::set, *photo};
    contacts::vcards::write(E_VCARD(contact), seeded_person(i), change);
    batch = g_slist_prepend(batch, contact);
    if ((i + 1) % 1000 == 0) send();
  }
  send();
}

// The store's open, with a store of its own on this thread as the worker makes it: its time, and
// how many people its first page of one holds (none when it failed).
std::pair<double, std::size_t> timed_open(const std::filesystem::path& home) {
  stores::ChangeFeed feed;
  const auto start = Clock::now();
  auto store = contacts::open_book_store(feed, home / "none.sqlite", home / stores::access_file_name);
  auto first = store->ids_after(contacts::person_kind, "", 1);
  store.reset();
  return {seconds_since(start), first ? first->size() : 0};
}

// The rounds of one state of the book; prints its lines and gives the worst ratio.
double run_rounds(const char* title, int rounds, EBookClient* client, const std::vector<std::string>& ids,
                  const std::vector<std::string>& addresses, const std::filesystem::path& home, const char* self,
                  const contacts::Options& options) {
  std::vector<std::string> afters{""};
  for (;;) {
    auto page = answer("list_contacts", {{"limit", 1000u}, {"after", afters.back()}}, options).value();
    if (page["next"].is_null()) break;
    afters.push_back(page["next"]);
  }

  std::vector<double> open_ours, open_bare, change_ours, change_bare, list_ours, cold_ours, warm_ours, search_ours,
      read_bare;
  std::vector<double> held_ours, peak_ours, held_bare, peak_bare, fresh_ours, fresh_bare;
  std::size_t listed = 0, found = 0, searched = 0, opened = 0;
  for (int round = 0; round < rounds; ++round) {
    // In turn, which opens first: one that follows the other takes the memory the other let go of.
    if (round % 2) open_bare.push_back(bare_read());
    {
      const auto [seconds, first] = timed_open(home);
      open_ours.push_back(seconds);
      opened = first;
    }
    if (round % 2 == 0) open_bare.push_back(bare_read());
    read_bare.push_back(open_bare.back());

    // A change takes milliseconds: a few of each, in turn, every round.
    for (int k = 0; k < changes_per_round; ++k) {
      const auto n = static_cast<std::size_t>(round * changes_per_round + k) * 2;
      const auto start = Clock::now();
      answer("update_contact", {{"id", ids[n % ids.size()]}, {"nickname", "ours " + std::to_string(n)}}, options);
      change_ours.push_back(seconds_since(start));
      change_bare.push_back(bare_change(client, ids[(n + 1) % ids.size()], static_cast<int>(n)));
    }

    contacts::forget_known();
    std::vector<Answer> pages;
    auto start = Clock::now();
    for (const auto& after : afters)
      pages.push_back(answer("list_contacts", {{"limit", 1000u}, {"after", after}}, options));
    pages.clear();
    list_ours.push_back(seconds_since(start));
    listed = 0;
    for (const auto& after : afters)
      listed += answer("list_contacts", {{"limit", 1000u}, {"after", after}}, options).value()["contacts"].size();

    contacts::forget_known();
    start = Clock::now();
    auto cold = answer("find_contacts", {{"addresses", addresses}}, options);
    cold_ours.push_back(seconds_since(start));
    start = Clock::now();
    auto warm = answer("find_contacts", {{"addresses", addresses}}, options);
    warm_ours.push_back(seconds_since(start));
    found = 0;
    const auto warm_found = warm.value();
    for (const auto& entry : warm_found["found"]) found += !entry["contact"].is_null();

    start = Clock::now();
    auto search = answer("search_contacts", {{"query", "chlo okafor"}}, options);
    search_ours.push_back(seconds_since(start));
    searched = search.value()["contacts"].size();
    read_bare.push_back(bare_read());

    if (round < memory_rounds) {
      // In turn, which goes first.
      const auto measure = [&](const char* which) {
        const auto fresh = memory_of(self, which, home);
        const bool ours = std::strcmp(which, "ours") == 0;
        (ours ? held_ours : held_bare).push_back(static_cast<double>(fresh.held));
        (ours ? peak_ours : peak_bare).push_back(static_cast<double>(fresh.peak));
        (ours ? fresh_ours : fresh_bare).push_back(fresh.seconds);
      };
      measure(round % 2 ? "bare" : "ours");
      measure(round % 2 ? "ours" : "bare");
    }
  }

  const auto line = [](const char* what, double ours, double bare) {
    std::printf("%-34s %9.1f ms   bare %9.1f ms   ratio %.2f\n", what, ours * 1000, bare * 1000, ours / bare);
    return ours / bare;
  };
  const auto memory_line = [](const char* what, double ours, double bare) {
    std::printf("%-34s %9.1f MiB  bare %9.1f MiB  ratio %.2f\n", what, ours / 1024, bare / 1024, ours / bare);
  };
  std::printf("%s: %d people, %d groups of %d; %d rounds, medians\n", title, people_count, group_count, group_size,
              rounds);
  std::printf("opened with %zu, listed %zu, found %zu of %zu addresses, search gave %zu\n", opened, listed, found,
              addresses.size(), searched);
  const double open_ratio = line("open: connect and read everyone", median(open_ours), median(open_bare));
  // Not in the worst ratio, which stays the rounds' own.
  line("first open, in a fresh process", median(fresh_ours), median(fresh_bare));
  const double change_ratio = line("update_contact", median(change_ours), median(change_bare));
  const double full = median(read_bare);
  const double list_ratio = line("list everyone, 1,000 a page", median(list_ours), full);
  const double cold_ratio = line("find 500 addresses, cold", median(cold_ours), full);
  line("find 500 addresses, warm", median(warm_ours), full);
  const double search_ratio = line("name search", median(search_ours), full);
  // The bare read's cards held against what the opened store holds, and the peaks while doing it.
  memory_line("memory held after open", median(held_ours), median(held_bare));
  memory_line("memory peak while opening", median(peak_ours), median(peak_bare));
  memory_line("memory peak against bare held", median(peak_ours), median(held_bare));
  return std::max({open_ratio, change_ratio, list_ratio, cold_ratio, search_ratio});
}

// Waits until the service's copy says the last seeded person has a photo: it hears the book's
// changes on its own worker, and the rounds are to see the book as it is.
void wait_for_photos(const std::string& last, const contacts::Options& options) {
  const auto until = Clock::now() + std::chrono::minutes(20);
  for (;;) {
    auto got = answer("get_contact", {{"id", last}}, options).value();
    if (got["contact"].value("has_photo", false)) return;
    if (Clock::now() > until) {
      std::fprintf(stderr, "the photos were not heard within 20 minutes\n");
      std::exit(1);
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
  }
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 4 && std::strcmp(argv[1], "--memory") == 0) return measure_memory(argv[2], argv[3]);
  stores::set_up_sqlite();  // as the app does first
  const int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 7;
  const auto self = std::filesystem::read_symlink("/proc/self/exe").string();
  if (argc > 2) people_count = std::max(2000, std::atoi(argv[2]));
  group_size = people_count / 20;
  const auto home = bench::fresh_store_folder("contacts");
  const auto access_file = home / stores::access_file_name;
  bench::allow(access_file, "contacts");

  // The book, seeded with cards as the store writes them.
  std::mt19937 random(7);
  std::vector<std::string> ids, addresses;
  EBookClient* client = connect_default();
  for (int i = 0; i < people_count; ++i) ids.push_back(stores::new_id());
  auto start = Clock::now();
  // BENCH_SEEDED (with BENCH_OPENS): the book is the one an earlier run in this data server seeded,
  // so that two builds take turns on one book.
  const bool seeded = std::getenv("BENCH_OPENS") && std::getenv("BENCH_SEEDED");
  if (!seeded) {
    seed(client, ids, nullptr);
    std::printf("seeded %d people in %.1f s\n", people_count, seconds_since(start));
  }
  for (int a = 0; a < 500; ++a) {
    const int i = static_cast<int>(random() % static_cast<unsigned>(people_count));
    const std::string n = std::to_string(i);
    switch (a % 4) {
      case 0:
        addresses.push_back(" Person" + n + "@Example.org");
        break;
      case 1:
        addresses.push_back("+46 70 " + std::to_string(1000000 + i));
        break;
      case 2:
        addresses.push_back("08-" + std::to_string(5000000 + i));
        break;
      default:
        addresses.push_back("nobody" + n + "@example.org");
        break;
    }
  }

  contacts::Options options;
  options.ask = [](const stores::StoredService&) { return std::optional<bool>(true); };
  // Everyone given the same 24 KiB photo (the book keeps a file of it for each).
  const auto give_photos = [&] {
    std::string photo("\xFF\xD8\xFF\xE0", 4);
    while (photo.size() < photo_size) photo.push_back(static_cast<char>(random()));
    const auto given = Clock::now();
    seed(client, ids, &photo);
    std::printf("gave everyone a photo in %.1f s\n", seconds_since(given));
    wait_for_photos(ids.back(), options);
  };
  // The lean design measured against the store's open and the bare read: BENCH_LEAN=N rounds, with
  // BENCH_PHOTOS as below, the sides in turn.
  if (const char* lean = std::getenv("BENCH_LEAN")) {
    if (std::getenv("BENCH_PHOTOS")) give_photos();
    const std::vector<std::string> sides{"ours", "bare", "bus", "direct", "shared", "view"};
    std::map<std::string, std::vector<double>> took;
    for (int n = 0; n < std::atoi(lean); ++n)
      for (std::size_t k = 0; k < sides.size(); ++k) {
        const auto& side = sides[(k + static_cast<std::size_t>(n)) % sides.size()];
        took[side].push_back(side == "ours" ? timed_open(home).first : side == "bare" ? bare_read() : lean_open(side));
      }
    for (const auto& side : sides)
      std::printf("%-8s %8.1f ms  (%.2f of the bare read)\n", side.c_str(), median(took[side]) * 1000,
                  median(took[side]) / median(took["bare"]));
    std::vector<double> list, find, search, bare;
    LeanAnswers last;
    for (int n = 0; n < std::atoi(lean); ++n) {
      if (n % 2) bare.push_back(bare_read());
      last = lean_answers(addresses);
      list.push_back(last.list);
      find.push_back(last.find);
      search.push_back(last.search);
      if (n % 2 == 0) bare.push_back(bare_read());
    }
    std::printf("lean answers (listed %zu, found %zu of %zu addresses, search gave %zu):\n", last.listed, last.found,
                addresses.size(), last.searched);
    for (const auto& [what, times] : {std::pair{"list everyone, 1,000 a page", &list},
                                      std::pair{"find 500 addresses", &find}, std::pair{"name search", &search}})
      std::printf("%-30s %8.1f ms  (%.2f of the bare read)\n", what, median(*times) * 1000,
                  median(*times) / median(bare));
    return 0;
  }
  // Only the open, for a profiler or two builds: BENCH_OPENS=N opens, each beside a bare read unless
  // BENCH_NO_BARE is set; with BENCH_PHOTOS set, after the photos are given.
  if (const char* opens = std::getenv("BENCH_OPENS")) {
    if (std::getenv("BENCH_PHOTOS") && !seeded) give_photos();
    for (int n = 0; n < std::atoi(opens); ++n) {
      const auto [ours, first] = timed_open(home);
      const double bare = std::getenv("BENCH_NO_BARE") ? 0.0 : bare_read();
      std::printf("open %.1f ms bare %.1f ms%s\n", ours * 1000, bare * 1000, first ? "" : " (failed)");
      std::fflush(stdout);
    }
    g_object_unref(client);
    std::filesystem::remove_all(home);
    return 0;
  }
  const double plain = run_rounds("without photos", rounds, client, ids, addresses, home, self.c_str(), options);

  give_photos();
  const double photos = run_rounds("with photos", rounds, client, ids, addresses, home, self.c_str(), options);
  g_object_unref(client);

  if (!std::getenv("KEEP_BENCH_HOME"))
    std::filesystem::remove_all(home);
  else
    std::printf("kept %s\n", home.c_str());
  std::printf("ratio: %.2f\n", std::max(plain, photos));
  return 0;
}
