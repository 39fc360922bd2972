// The Contacts tools on a large store beside the sqlite3 program running the same SQL, round by
// round: listing everyone a page at a time, finding 500 addresses (cold and warm) and a name search.

#include "../common/bench_tools.hpp"
#include "system/contacts/known.hpp"
#include "system/contacts/people.hpp"
#include "system/contacts/service.hpp"
#include "system/stores/local_stores.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <random>

namespace {

using bench::median;
using bench::seconds_since;
using bench::run_sqlite;

using namespace system_requests;
using nlohmann::json;
using bench::Clock;

constexpr int people_count = 20000;
constexpr int group_count = 10;
constexpr int group_size = 1000;

std::string sql_text(const std::string& text) {
  std::string out = "'";
  for (char c : text) out += c == '\'' ? std::string("''") : std::string(1, c);
  return out + "'";
}

Answer answer(const std::string& tool, const json& args, const contacts::Options& options) {
  auto out = contacts::call(tool, args, options);
  if (!out) {
    std::fprintf(stderr, "%s failed: %s\n", tool.c_str(), out.error().text.c_str());
    std::exit(1);
  }
  return std::move(*out);  // the answer is the service's work; a copy of it would be the harness's
}

}  // namespace

int main(int argc, char** argv) {
  const int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 7;
  char pattern[] = "/tmp/tovra-bench-contacts-XXXXXX";
  const std::filesystem::path home = ::mkdtemp(pattern);
  stores::use_folder(home);
  const auto file = stores::file_of(stores::contacts_service);

  std::mt19937 random(7);
  std::vector<std::string> ids, addresses;
  {
    auto store = stores::SqliteRecordStore::open(file).value();
    (void)store.set_access("contacts", stores::Access::allowed);
    static const char* given[] = {"Ada", "José", "Björn", "Chloé", "Dmitri", "Eva", "Fatima", "Grace", "Hugo", "Ines"};
    static const char* family[] = {"Lovelace", "Ångström", "Nakamura", "Okafor", "Smith", "García", "Müller", "Rossi"};
    std::vector<stores::Change> changes;
    std::vector<std::string> group_ids;
    for (int g = 0; g < group_count; ++g) {
      group_ids.push_back(stores::new_id());
      changes.emplace_back(stores::Record{contacts::group_kind, group_ids.back(), "", std::nullopt, std::nullopt,
                                          json{{"name", "Group " + std::to_string(g)}}});
    }
    for (int i = 0; i < people_count; ++i) {
      const auto id = stores::new_id();
      ids.push_back(id);
      const std::string n = std::to_string(i);
      json body{{"given_name", std::string(given[i % 10]) + n},
                {"family_name", family[i % 8]},
                {"emails", {{{"label", "_$!<Home>!$_"}, {"value", "person" + n + "@example.org"}},
                            {{"label", "_$!<Work>!$_"}, {"value", "p" + n + "@work.example"}}}},
                {"phones", {{{"label", "_$!<Mobile>!$_"}, {"value", "070 " + std::to_string(1000000 + i)}},
                            {{"label", "_$!<Home>!$_"}, {"value", "+46 8 " + std::to_string(5000000 + i)}}}},
                {"birthday", {{"month", 1 + i % 12}, {"day", 1 + i % 28}, {"year", 1950 + i % 50}}}};
      changes.emplace_back(contacts::edited(stores::Record{contacts::person_kind, id, "", std::nullopt, std::nullopt,
                                                           std::move(body)},
                                            {}));
      if (i < group_count * group_size) changes.emplace_back(contacts::membership(id, group_ids[i / group_size]));
    }
    if (auto saved = store.apply(changes); !saved) {
      std::fprintf(stderr, "failed to seed: %s\n", saved.error().c_str());
      return 1;
    }
    for (int a = 0; a < 500; ++a) {
      const int i = static_cast<int>(random() % people_count);
      const std::string n = std::to_string(i);
      switch (a % 4) {
        case 0: addresses.push_back(" Person" + n + "@Example.org"); break;
        case 1: addresses.push_back("+46 70 " + std::to_string(1000000 + i)); break;
        case 2: addresses.push_back("08-" + std::to_string(5000000 + i)); break;
        default: addresses.push_back("nobody" + n + "@example.org"); break;
      }
    }
  }

  contacts::Options options;
  options.ask = [](const stores::StoredService&) { return std::optional<bool>(true); };

  // The page boundaries, for the sqlite3 script.
  std::vector<std::string> afters{""};
  for (;;) {
    auto page = answer("list_contacts", {{"limit", 1000u}, {"after", afters.back()}}, options).value();
    if (page["next"].is_null()) break;
    afters.push_back(page["next"]);
  }
  std::sort(ids.begin(), ids.end());

  const auto list_script = home / "list.sql";
  {
    std::ofstream sql(list_script);
    sql << "SELECT id, parent, start, \"end\", body FROM records WHERE kind = 'group' ORDER BY start, id;\n"
           "SELECT id, parent, start, \"end\", body FROM records WHERE kind = 'member' ORDER BY start, id;\n";
    for (std::size_t p = 0; p < afters.size(); ++p) {
      sql << "SELECT id FROM records WHERE kind = 'contact' AND id > " << sql_text(afters[p])
          << " ORDER BY id LIMIT 1001;\n";
      const auto from = std::upper_bound(ids.begin(), ids.end(), afters[p]);
      const std::vector<std::string> page(from, std::min(from + 1000, ids.end()));
      sql << "SELECT id, parent, start, \"end\", body FROM records WHERE kind = 'contact' AND id IN "
             "(SELECT value FROM json_each("
          << sql_text(json(page).dump()) << "));\n";
    }
  }
  // The statements the tools run, as the sqlite3 program runs them.
  const char* groups_sql =
      "SELECT id, parent, start, \"end\", body FROM records WHERE kind = 'group' ORDER BY start, id;\n"
      "SELECT id, parent, start, \"end\", body FROM records WHERE kind = 'member' ORDER BY start, id;\n";
  const auto values_sql = [](const char* list) {
    return std::string("SELECT records.id, json_extract(entry.value, '$.\"value\"') FROM records, json_each(records.body, "
                       "'$.\"") + list + "\"') AS entry WHERE records.kind = 'contact' AND json_valid(records.body) AND "
                       "entry.type = 'object' AND json_type(entry.value, '$.\"value\"') = 'text' ORDER BY records.id;\n";
  };
  const auto fetch_sql = [](const std::vector<std::string>& ids) {
    return "SELECT id, parent, start, \"end\", body FROM records WHERE kind = 'contact' AND id IN "
           "(SELECT value FROM json_each(" + sql_text(json(ids).dump()) + "));\n";
  };
  std::vector<std::string> found_ids, searched_ids;
  {
    auto warm = answer("find_contacts", {{"addresses", addresses}}, options).value();
    for (const auto& entry : warm["found"])
      if (!entry["contact"].is_null()) found_ids.push_back(entry["contact"]["id"]);
    std::sort(found_ids.begin(), found_ids.end());
    found_ids.erase(std::unique(found_ids.begin(), found_ids.end()), found_ids.end());
    const auto searched = answer("search_contacts", {{"query", "chlo okafor"}}, options).value();
    for (const auto& person : searched["contacts"]) searched_ids.push_back(person["id"]);
  }
  const auto find_script = home / "find.sql";
  std::ofstream(find_script) << values_sql("emails") << values_sql("phones") << fetch_sql(found_ids) << groups_sql;
  const auto search_script = home / "search.sql";
  std::ofstream(search_script)
      << "SELECT id FROM records WHERE kind = 'contact' AND NOT EXISTS "
         "(SELECT 1 FROM words WHERE words.kind = 'contact' AND words.id = records.id) ORDER BY id;\n"
      << "SELECT words.id FROM words_index JOIN words ON words.n = words_index.rowid WHERE words_index MATCH "
         "'\"chlo\"* \"okafor\"*' AND words.kind = 'contact' ORDER BY words_index.rank, words.id LIMIT 25;\n"
      << fetch_sql(searched_ids);

  std::vector<double> list_ours, list_sql, cold_ours, warm_ours, find_sql, search_ours, search_sql;
  std::size_t listed = 0, found = 0, searched = 0;
  for (int round = 0; round < rounds; ++round) {
    contacts::forget_known();
    // The tool's work is the calls and letting go of their answers; the people are counted outside
    // it, after the last page.
    std::vector<Answer> pages;
    pages.reserve(afters.size());
    auto start = Clock::now();
    for (const auto& after : afters)
      pages.push_back(answer("list_contacts", {{"limit", 1000u}, {"after", after}}, options));
    double listing = seconds_since(start);
    listed = 0;
    for (const auto& page : pages) listed += page.value()["contacts"].size();
    start = Clock::now();
    pages.clear();
    listing += seconds_since(start);
    list_ours.push_back(listing);
    list_sql.push_back(run_sqlite(file, list_script));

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
    find_sql.push_back(run_sqlite(file, find_script));

    start = Clock::now();
    auto search = answer("search_contacts", {{"query", "chlo okafor"}}, options);
    search_ours.push_back(seconds_since(start));
    searched = search.value()["contacts"].size();
    search_sql.push_back(run_sqlite(file, search_script));
  }

  const auto line = [](const char* what, double ours, double sql) {
    std::printf("%-34s %9.1f ms   sqlite3 %9.1f ms   ratio %.2f\n", what, ours * 1000, sql * 1000, ours / sql);
    return ours / sql;
  };
  std::printf("%d people, %d groups of %d; %d rounds, medians\n", people_count, group_count, group_size, rounds);
  std::printf("listed %zu, found %zu of %zu addresses, search gave %zu\n", listed, found, addresses.size(), searched);
  const double list_ratio = line("list everyone, 1,000 a page", median(list_ours), median(list_sql));
  const double cold_ratio = line("find 500 addresses, cold", median(cold_ours), median(find_sql));
  line("find 500 addresses, warm", median(warm_ours), median(find_sql));
  const double search_ratio = line("name search", median(search_ours), median(search_sql));
  if (!std::getenv("KEEP_BENCH_HOME")) std::filesystem::remove_all(home);
  else std::printf("kept %s\n", home.c_str());
  std::printf("ratio: %.2f\n", std::max({list_ratio, cold_ratio, search_ratio}));
  return 0;
}
