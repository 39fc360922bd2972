// The Calendar's list_events on a large calendar of the data server beside a bare program doing
// the same data server call (the objects that meet the span, read by a client of its own) plus a
// bare libical expansion of the same rules, round by round, over 31 days and a year. Runs against
// a private data server (tests/support/with-eds), never the person's own.

#include "../common/bench_tools.hpp"
#include "../common/store_folder.hpp"
#include "system/calendar/events.hpp"
#include "system/calendar/icalendar_records.hpp"
#include "system/calendar/service.hpp"
#include "system/stores/local_stores.hpp"
#include "system/stores/sqlite.hpp"

#include <fcntl.h>
#include <libecal/libecal.h>
#include <libical/ical.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <ctime>
#include <fstream>
#include <random>

namespace {

using bench::median;
using bench::seconds_since;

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

// A UTC time as the data server's queries take it.
std::string utc_text(double seconds) {
  const auto t = static_cast<time_t>(seconds);
  std::tm parts{};
  gmtime_r(&t, &parts);
  char out[32];
  std::strftime(out, sizeof out, "%Y%m%dT%H%M%SZ", &parts);
  return out;
}

}  // namespace

int main(int argc, char** argv) {
  stores::set_up_sqlite();  // as the app does first
  const int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 7;
  setenv("TZ", "Europe/Stockholm", 1);
  const auto home = bench::fresh_store_folder("calendar");
  const auto file = stores::file_of(stores::calendar_service);
  bench::allow(file, "calendar");
  // The bare program's client, on the default calendar, made on this thread.
  GMainContext* context = g_main_context_new();
  g_main_context_push_thread_default(context);
  GError* error = nullptr;
  ESourceRegistry* registry = e_source_registry_new_sync(nullptr, &error);
  ESource* source = registry ? e_source_registry_ref_default_calendar(registry) : nullptr;
  EClient* client =
      source ? e_cal_client_connect_sync(source, E_CAL_CLIENT_SOURCE_TYPE_EVENTS, (guint32)-1, nullptr, &error) : nullptr;
  if (!client) {
    std::fprintf(stderr, "no data server: %s\n", error ? error->message : "no default calendar");
    return 1;
  }
  const std::string calendar_id = e_source_get_uid(source);

  std::mt19937 random(7);
  std::vector<Rule> rules;
  {
    const double first = at("2020-01-01T00:00:00+01:00");
    const double span = at("2030-01-01T00:00:00+01:00") - first;
    GSList* batch = nullptr;
    const auto send = [&] {
      GError* failed = nullptr;
      const bool ok = e_cal_client_create_objects_sync(E_CAL_CLIENT(client), batch, E_CAL_OPERATION_FLAG_NONE, nullptr,
                                                       nullptr, &failed);
      g_slist_free_full(batch, g_object_unref);
      batch = nullptr;
      if (!ok) std::fprintf(stderr, "failed to seed: %s\n", failed ? failed->message : "");
      return ok;
    };
    for (int i = 0; i < single_count + series_count; ++i) {
      calendar::Event event;
      event.id = stores::new_id();
      event.calendar_id = calendar_id;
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
      batch = g_slist_prepend(batch, i_cal_component_new_from_string(
                                         calendar::icalendar::component_of(event, std::nullopt).value().c_str()));
      if ((i + 1) % 500 == 0 && !send()) return 1;
    }
    if (batch && !send()) return 1;
  }

  calendar::Options options;
  options.ask = [](const stores::StoredService&) { return std::optional<bool>(true); };
  struct Case {
    const char* name;
    const char* start;
    const char* end;
    std::vector<double> ours, baseline;
    std::size_t listed = 0, expected = 0;
  };
  std::vector<Case> cases{{"list_events over 31 days", "2026-11-01", "2026-12-02"},
                          {"list_events over one year", "2026-01-01", "2027-01-01"}};
  // The first call opens the store: one full read of the calendar into its copy.
  const auto opening = Clock::now();
  if (auto first = calendar::call("list_events", {{"start", "2026-11-01"}, {"end", "2026-11-02"}}, options); !first) {
    std::fprintf(stderr, "list_events failed: %s\n", first.error().text.c_str());
    return 1;
  }
  const double opened = seconds_since(opening);
  const auto reading = Clock::now();
  {
    GSList* all = nullptr;
    if (e_cal_client_get_object_list_sync(E_CAL_CLIENT(client), "#t", &all, nullptr, &error))
      g_slist_free_full(all, g_object_unref);
  }
  const double read_all = seconds_since(reading);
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
      const auto bare = Clock::now();
      const std::string sexp = "(occur-in-time-range? (make-time \"" + utc_text(from) + "\") (make-time \"" +
                               utc_text(to) + "\"))";
      GSList* met = nullptr;
      if (!e_cal_client_get_object_list_sync(E_CAL_CLIENT(client), sexp.c_str(), &met, nullptr, &error)) {
        std::fprintf(stderr, "the bare read failed: %s\n", error ? error->message : "");
        return 1;
      }
      std::vector<std::string> texts;
      for (GSList* at = met; at; at = at->next) {
        gchar* text = i_cal_component_as_ical_string(static_cast<ICalComponent*>(at->data));
        texts.emplace_back(text);
        g_free(text);
      }
      g_slist_free_full(met, g_object_unref);
      c.expected = bare_expansion(rules, from + 3600, to + 3600);
      c.baseline.push_back(seconds_since(bare));
    }
  }
  std::printf("%d single events over ten years, %d series, in a calendar of the data server; %d rounds, medians\n",
              single_count, series_count, rounds);
  std::printf("first list_events (opens the store, one full read) %9.1f ms   bare read of every object %9.1f ms\n",
              opened * 1000, read_all * 1000);
  double worst = 0;
  for (const auto& c : cases) {
    const double ours = median(c.ours), baseline = median(c.baseline);
    std::printf("%-28s %9.1f ms (%zu events)   bare client + libical %9.1f ms (%zu occurrences)   ratio %.2f\n", c.name,
                ours * 1000, c.listed, baseline * 1000, c.expected, ours / baseline);
    worst = std::max(worst, ours / baseline);
  }
  g_object_unref(client);
  g_object_unref(source);
  g_object_unref(registry);
  if (!std::getenv("KEEP_BENCH_HOME"))
    std::filesystem::remove_all(home);
  else
    std::printf("kept %s\n", home.c_str());
  std::printf("ratio: %.2f\n", worst);
  return 0;
}
