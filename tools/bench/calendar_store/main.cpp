// The Calendar's list_events on a large store beside the sqlite3 program running the same range
// query plus a bare libical expansion of the same rules, round by round, over 31 days and a year.

#include "../common/bench_tools.hpp"
#include "system/calendar/events.hpp"
#include "system/calendar/service.hpp"
#include "system/stores/local_stores.hpp"

#include <fcntl.h>
#include <libical/ical.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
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

constexpr int single_count = 20000;
constexpr int series_count = 300;

double at(const char* text) { return std::get<double>(moments::parse_moment(text).value()); }

struct Rule {
  std::string text;
  double start;  // wall-clock seconds of the first occurrence
};

// The same rules expanded by libical alone: floating times, no zone, nothing built from them.
std::size_t bare_expansion(const std::vector<Rule>& rules, double from, double to) {
  std::size_t produced = 0;
  for (const auto& rule : rules) {
    const auto value = icalrecurrencetype_from_string(rule.text.c_str());
    const icaltimetype start = icaltime_from_timet_with_zone(static_cast<time_t>(rule.start), 0, nullptr);
    icalrecur_iterator* it = icalrecur_iterator_new(value, start);
    if (value.count == 0 && from - 2 * 86400 > rule.start)
      icalrecur_iterator_set_start(it, icaltime_from_timet_with_zone(static_cast<time_t>(from - 2 * 86400), 0, nullptr));
    for (;;) {
      const icaltimetype next = icalrecur_iterator_next(it);
      if (icaltime_is_null_time(next)) break;
      const double t = static_cast<double>(icaltime_as_timet(next));
      if (t >= to) break;
      if (t + 1800 > from) ++produced;
    }
    icalrecur_iterator_free(it);
  }
  return produced;
}

}  // namespace

int main(int argc, char** argv) {
  const int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 7;
  setenv("TZ", "Europe/Stockholm", 1);
  char pattern[] = "/tmp/tovra-bench-calendar-XXXXXX";
  const std::filesystem::path home = ::mkdtemp(pattern);
  stores::use_folder(home);
  const auto file = stores::file_of(stores::calendar_service);

  std::mt19937 random(7);
  std::vector<Rule> rules;
  {
    auto store = stores::SqliteRecordStore::open(file).value();
    (void)store.set_access("calendar", stores::Access::allowed);
    std::vector<stores::Change> changes{calendar::calendar_record({"home", "Home", "Local", "#2d7ff9", true}, true, 1),
                                        calendar::calendar_record({"work", "Work", "Office", "#ff9500", true}, false, 2)};
    const double first = at("2020-01-01T00:00:00+01:00");
    const double span = at("2030-01-01T00:00:00+01:00") - first;
    for (int i = 0; i < single_count + series_count; ++i) {
      calendar::Event event;
      event.id = stores::new_id();
      event.calendar_id = i % 3 ? "home" : "work";
      event.title = "Event " + std::to_string(i);
      event.start = std::floor((first + std::uniform_real_distribution<double>(0, span)(random)) / 900) * 900;
      event.end = event.start + 1800 + 900 * (i % 4);
      event.time_zone = "Europe/Stockholm";
      event.location = i % 5 ? std::optional<std::string>() : std::optional<std::string>("Room " + std::to_string(i % 40));
      if (i >= single_count) {
        static const char* kinds[] = {"FREQ=WEEKLY", "FREQ=DAILY", "FREQ=WEEKLY;COUNT=200", "FREQ=DAILY;COUNT=1000"};
        event.rule = kinds[i % 4];
        event.end = event.start + 1800;
        rules.push_back({*event.rule, event.start + 3600});
      }
      changes.emplace_back(calendar::record_of(event));
    }
    if (auto saved = store.apply(changes); !saved) {
      std::fprintf(stderr, "failed to seed: %s\n", saved.error().c_str());
      return 1;
    }
  }

  calendar::Options options;
  options.ask = [](const stores::StoredService&) { return std::optional<bool>(true); };
  struct Case {
    const char* name;
    const char* start;
    const char* end;
    std::filesystem::path script;
    std::vector<double> ours, baseline;
    std::size_t listed = 0, expected = 0;
  };
  std::vector<Case> cases{{"list_events over 31 days", "2026-11-01", "2026-12-02", home / "month.sql"},
                          {"list_events over one year", "2026-01-01", "2027-01-01", home / "year.sql"}};
  for (auto& c : cases) {
    const double from = local_time::seconds_of(moments::parse_moment(c.start).value());
    const double to = local_time::seconds_of(moments::parse_moment(c.end).value());
    std::ofstream(c.script) << "SELECT id, parent, start, \"end\", body FROM records WHERE kind = 'event' AND (\"end\" > "
                            << from << " OR (\"end\" IS NULL AND start >= " << from << ")) AND start < " << to
                            << " ORDER BY start, id;\n"
                            << "SELECT id, parent, start, \"end\", body FROM records WHERE kind = 'occurrence' AND (\"end\" > "
                            << from << " OR (\"end\" IS NULL AND start >= " << from << ")) AND start < " << to
                            << " ORDER BY start, id;\n";
  }
  for (int round = 0; round < rounds; ++round) {
    for (auto& c : cases) {
      const auto start = Clock::now();
      auto out = calendar::call("list_events", {{"start", c.start}, {"end", c.end}}, options);
      c.ours.push_back(seconds_since(start));
      if (!out) {
        std::fprintf(stderr, "list_events failed: %s\n", out.error().text.c_str());
        return 1;
      }
      c.listed = out->value()["events"].size();
      const double from = local_time::seconds_of(moments::parse_moment(c.start).value());
      const double to = local_time::seconds_of(moments::parse_moment(c.end).value());
      double baseline = run_sqlite(file, c.script);
      const auto expanding = Clock::now();
      c.expected = bare_expansion(rules, from + 3600, to + 3600);
      baseline += seconds_since(expanding);
      c.baseline.push_back(baseline);
    }
  }
  std::printf("%d single events over ten years, %d series; %d rounds, medians\n", single_count, series_count, rounds);
  double worst = 0;
  for (const auto& c : cases) {
    const double ours = median(c.ours), baseline = median(c.baseline);
    std::printf("%-28s %9.1f ms (%zu events)   sqlite3 + libical %9.1f ms (%zu occurrences)   ratio %.2f\n", c.name,
                ours * 1000, c.listed, baseline * 1000, c.expected, ours / baseline);
    worst = std::max(worst, ours / baseline);
  }
  if (!std::getenv("KEEP_BENCH_HOME"))
    std::filesystem::remove_all(home);
  else
    std::printf("kept %s\n", home.c_str());
  std::printf("ratio: %.2f\n", worst);
  return 0;
}
