// The Calendar's store on a private data server (tests/support/with-eds), never the person's own,
// beside a bare program doing the same work with a client of its own, round by round. One case
// per run (each on a fresh data server):
//   listing        list_events over 31 days and a year on 20,000 events and 300 series, beside the
//                  data server's range query plus a bare libical expansion of the same rules;
//   first-load     opening the store (one full read into its copy) beside one full read;
//   outside-edits  another program renames 6,000 events and 2,000 changed occurrences: the time
//                  until the store's copy has them all, beside a bare view hearing them all, both
//                  from when the data server has told them all; then, as the app runs them (the
//                  store on a worker of its own, the view on a thread of its own, each taking the
//                  changes in as they come), how long after the word that told the last change each
//                  has it: a line of its own, outside the ratio;
//   birthdays      list_events over a year with 20,000 birthdays (the address book's people with
//                  their BDAY, made into a calendar by the data server) beside its range query.
// Usage: bench-calendar [ROUNDS [CASE...]]

#include "../common/bench_tools.hpp"
#include "../common/store_folder.hpp"
#include "system/calendar/calendar_store.hpp"
#include "system/calendar/events.hpp"
#include "system/calendar/icalendar_records.hpp"
#include "system/calendar/rules.hpp"
#include "system/calendar/service.hpp"
#include "system/stores/local_stores.hpp"
#include "system/stores/sqlite.hpp"
#include "system/stores/store_worker.hpp"

#include <fcntl.h>
#include <libebook/libebook.h>
#include <libecal/libecal.h>
#include <libical/ical.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <ctime>
#include <fstream>
#include <mutex>
#include <random>
#include <set>
#include <string_view>
#include <thread>

namespace {

using bench::median;
using bench::seconds_since;

using namespace system_requests;
using bench::Clock;
using nlohmann::json;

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
      icalrecur_iterator_set_start(it,
                                   icaltime_from_timet_with_zone(static_cast<time_t>(from - 2 * 86400), 0, nullptr));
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

// The bare program: a client of its own on a calendar, made on this thread.
struct Bare {
  ESourceRegistry* registry = nullptr;
  ESource* source = nullptr;
  ECalClient* client = nullptr;
  std::string calendar_id;
  ~Bare() {
    if (client) g_object_unref(client);
    if (source) g_object_unref(source);
    if (registry) g_object_unref(registry);
  }
};

bool connect(Bare& bare, const char* source_uid = nullptr) {
  GError* error = nullptr;
  bare.registry = e_source_registry_new_sync(nullptr, &error);
  if (bare.registry)
    bare.source = source_uid ? e_source_registry_ref_source(bare.registry, source_uid)
                             : e_source_registry_ref_default_calendar(bare.registry);
  if (bare.source)
    bare.client = E_CAL_CLIENT(
        e_cal_client_connect_sync(bare.source, E_CAL_CLIENT_SOURCE_TYPE_EVENTS, (guint32)-1, nullptr, &error));
  if (!bare.client) {
    std::fprintf(stderr, "no data server: %s\n", error ? error->message : "no such calendar");
    g_clear_error(&error);
    return false;
  }
  bare.calendar_id = e_source_get_uid(bare.source);
  return true;
}

bool send_batch(ECalClient* client, GSList*& batch, bool create) {
  GError* failed = nullptr;
  const bool ok =
      create ? e_cal_client_create_objects_sync(client, batch, E_CAL_OPERATION_FLAG_NONE, nullptr, nullptr, &failed)
             : e_cal_client_modify_objects_sync(client, batch, E_CAL_OBJ_MOD_THIS, E_CAL_OPERATION_FLAG_NONE, nullptr,
                                                &failed);
  g_slist_free_full(batch, g_object_unref);
  batch = nullptr;
  if (!ok) std::fprintf(stderr, "the data server did not take a batch: %s\n", failed ? failed->message : "");
  g_clear_error(&failed);
  return ok;
}

// Sends the texts in calls of `each`.
bool send_all(ECalClient* client, const std::vector<std::string>& texts, bool create, std::size_t each = 500) {
  GSList* batch = nullptr;
  for (std::size_t i = 0; i < texts.size(); ++i) {
    batch = g_slist_prepend(batch, i_cal_component_new_from_string(texts[i].c_str()));
    if ((i + 1) % each == 0 && !send_batch(client, batch, create)) return false;
  }
  return !batch || send_batch(client, batch, create);
}

// 20,000 single events over ten years and 300 series; the series' rules, for a bare expansion.
std::optional<std::vector<Rule>> seed_listing(const Bare& bare) {
  std::mt19937 random(7);
  std::vector<Rule> rules;
  std::vector<std::string> texts;
  const double first = at("2020-01-01T00:00:00+01:00");
  const double span = at("2030-01-01T00:00:00+01:00") - first;
  for (int i = 0; i < single_count + series_count; ++i) {
    calendar::Event event;
    event.id = stores::new_id();
    event.calendar_id = bare.calendar_id;
    event.title = "Event " + std::to_string(i);
    event.start = std::floor((first + std::uniform_real_distribution<double>(0, span)(random)) / 900) * 900;
    event.end = event.start + 1800 + 900 * (i % 4);
    event.time_zone = "Europe/Stockholm";
    event.location =
        i % 5 ? std::optional<std::string>() : std::optional<std::string>("Room " + std::to_string(i % 40));
    if (i >= single_count) {
      static const char* kinds[] = {"FREQ=WEEKLY", "FREQ=DAILY", "FREQ=WEEKLY;COUNT=200", "FREQ=DAILY;COUNT=1000"};
      event.rule = kinds[i % 4];
      event.end = event.start + 1800;
      rules.push_back({*event.rule, event.start + 3600});
    }
    texts.push_back(calendar::icalendar::component_of(event, std::nullopt).value());
  }
  if (!send_all(bare.client, texts, true)) return std::nullopt;
  return rules;
}

// The data server's range query, its answers made texts as a program would read them.
std::optional<std::size_t> range_query(const Bare& bare, double from, double to) {
  const std::string sexp =
      "(occur-in-time-range? (make-time \"" + utc_text(from) + "\") (make-time \"" + utc_text(to) + "\"))";
  GSList* met = nullptr;
  GError* error = nullptr;
  if (!e_cal_client_get_object_list_sync(bare.client, sexp.c_str(), &met, nullptr, &error)) {
    std::fprintf(stderr, "the bare read failed: %s\n", error ? error->message : "");
    g_clear_error(&error);
    return std::nullopt;
  }
  std::vector<std::string> texts;
  for (GSList* at = met; at; at = at->next) {
    gchar* text = i_cal_component_as_ical_string(static_cast<ICalComponent*>(at->data));
    texts.emplace_back(text);
    g_free(text);
  }
  g_slist_free_full(met, g_object_unref);
  return texts.size();
}

calendar::Options allowed() {
  calendar::Options options;
  options.ask = [](const stores::StoredService&) { return std::optional<bool>(true); };
  return options;
}

// A one-line result of a case; its ratio is ours over the bare program's.
double report(const char* name, const std::vector<double>& ours, const std::vector<double>& bare, const char* what,
              const char* bare_what) {
  const double a = median(ours), b = median(bare);
  std::printf("%-34s %9.1f ms %s   %s %9.1f ms   ratio %.2f\n", name, a * 1000, what, bare_what, b * 1000, a / b);
  return a / b;
}

double listing(int rounds) {
  Bare bare;
  if (!connect(bare)) return -1;
  auto rules = seed_listing(bare);
  if (!rules) return -1;
  const auto options = allowed();
  struct Case {
    const char* name;
    const char* start;
    const char* end;
    std::vector<double> ours, baseline;
    std::size_t listed = 0, expected = 0;
  };
  std::vector<Case> cases{{"list_events over 31 days", "2026-11-01", "2026-12-02"},
                          {"list_events over one year", "2026-01-01", "2027-01-01"}};
  // The first call opens the store.
  if (auto first = calendar::call("list_events", {{"start", "2026-11-01"}, {"end", "2026-11-02"}}, options); !first) {
    std::fprintf(stderr, "list_events failed: %s\n", first.error().text.c_str());
    return -1;
  }
  for (int round = 0; round < rounds; ++round) {
    for (auto& c : cases) {
      const auto start = Clock::now();
      auto out = calendar::call("list_events", {{"start", c.start}, {"end", c.end}}, options);
      c.ours.push_back(seconds_since(start));
      if (!out) {
        std::fprintf(stderr, "list_events failed: %s\n", out.error().text.c_str());
        return -1;
      }
      c.listed = out->value()["events"].size();
      const double from = local_time::seconds_of(moments::parse_moment(c.start).value());
      const double to = local_time::seconds_of(moments::parse_moment(c.end).value());
      const auto plain = Clock::now();
      if (!range_query(bare, from, to)) return -1;
      c.expected = bare_expansion(*rules, from + 3600, to + 3600);
      c.baseline.push_back(seconds_since(plain));
    }
  }
  std::printf("%d single events over ten years, %d series; %d rounds, medians\n", single_count, series_count, rounds);
  double worst = 0;
  for (const auto& c : cases) {
    const double ours = median(c.ours), baseline = median(c.baseline);
    std::printf("%-28s %9.1f ms (%zu events)   bare client + libical %9.1f ms (%zu occurrences)   ratio %.2f\n", c.name,
                ours * 1000, c.listed, baseline * 1000, c.expected, ours / baseline);
    worst = std::max(worst, ours / baseline);
  }
  return worst;
}

// A store of the events half opened on this thread, as a store worker opens it.
std::unique_ptr<ical::SourceStore> open_store(stores::ChangeFeed& feed, const std::filesystem::path& home) {
  auto opened = calendar::open_calendar_store(feed, home / "bench-access.sqlite");
  if (!opened) {
    std::fprintf(stderr, "the store did not open: %s\n", opened.error().c_str());
    return nullptr;
  }
  return std::move(*opened);
}

double first_load(int rounds, const std::filesystem::path& home) {
  Bare bare;
  if (!connect(bare) || !seed_listing(bare)) return -1;
  stores::ChangeFeed feed;
  std::vector<double> ours, plain;
  std::size_t objects = 0;
  for (int round = -1; round < rounds; ++round) {  // round -1 warms both up
    for (int side = 0; side < 2; ++side) {
      const auto start = Clock::now();
      if ((side + round) % 2 == 0) {
        auto store = open_store(feed, home);
        if (!store) return -1;
        if (round >= 0) ours.push_back(seconds_since(start));
      } else {
        GSList* all = nullptr;
        GError* error = nullptr;
        if (!e_cal_client_get_object_list_sync(bare.client, "#t", &all, nullptr, &error)) {
          std::fprintf(stderr, "the bare read failed: %s\n", error ? error->message : "");
          return -1;
        }
        objects = g_slist_length(all);
        g_slist_free_full(all, g_object_unref);
        if (round >= 0) plain.push_back(seconds_since(start));
      }
      while (g_main_context_iteration(g_main_context_get_thread_default(), FALSE)) {
      }
    }
  }
  std::printf("%zu objects; %d rounds, medians\n", objects, rounds);
  return report("first load (the store opens)", ours, plain, "", "bare full read");
}

// Runs this thread's context until `done`, or a minute; false when that passed.
template <class Done>
bool run_until(Done done) {
  GMainContext* context = g_main_context_get_thread_default();
  const auto until = Clock::now() + std::chrono::seconds(300);
  while (!done()) {
    if (Clock::now() > until) return false;
    if (!g_main_context_iteration(context, FALSE)) g_usleep(200);
  }
  return true;
}

// When a calendar view's last word came in, as the bus's own thread sees it.
std::atomic<Clock::rep> last_view_word{0};

// When the word that told the burst's last change came in: the object whose uid and title it names.
std::mutex watched_mutex;
std::pair<std::string, std::string> watched;
std::atomic<Clock::rep> last_change_word{0};

GDBusMessage* note_view_word(GDBusConnection*, GDBusMessage* message, gboolean incoming, gpointer) {
  const char* interface = incoming ? g_dbus_message_get_interface(message) : nullptr;
  if (!interface || !std::string_view(interface).ends_with("CalendarView")) return message;
  const auto now = Clock::now().time_since_epoch().count();
  last_view_word = now;
  GVariant* body = g_dbus_message_get_body(message);
  if (!body || !g_variant_is_of_type(body, G_VARIANT_TYPE("(as)"))) return message;
  std::lock_guard lock(watched_mutex);
  if (watched.first.empty()) return message;
  GVariant* texts = g_variant_get_child_value(body, 0);
  for (gsize i = 0, n = g_variant_n_children(texts); i < n; ++i) {
    const char* text = nullptr;
    g_variant_get_child(texts, i, "&s", &text);
    const std::string_view view(text ? text : "");
    if (view.find(watched.first) != view.npos && view.find(watched.second) != view.npos) last_change_word = now;
  }
  g_variant_unref(texts);
  return message;
}

// The data server holds a view's last few changes (up to 50) for a third of a second before it
// tells them. Both sides are timed from when it has told all (no word for longer than that), the
// words left waiting on this thread: otherwise a side that takes them fast waits out that timer
// and is timed by it, while a slower side's time hides it.
bool wait_until_told() {
  const auto quiet = std::chrono::milliseconds(600);
  const auto from = Clock::now(), until = from + std::chrono::seconds(60);
  for (;;) {
    const auto now = Clock::now();
    const auto last = std::max(from, Clock::time_point(Clock::duration(last_view_word.load())));
    if (now - last >= quiet) return true;
    if (now > until) return false;
    g_usleep(10000);
  }
}

struct Heard {
  std::string tag;
  std::set<std::pair<std::string, std::string>> seen;
  bool complete = false;
};

void on_bare_complete(ECalClientView*, const GError*, gpointer data) { static_cast<Heard*>(data)->complete = true; }

void on_bare_modified(ECalClientView*, const GSList* components, gpointer data) {
  auto& heard = *static_cast<Heard*>(data);
  for (const GSList* at = components; at; at = at->next) {
    auto* component = static_cast<ICalComponent*>(at->data);
    const char* summary = i_cal_component_get_summary(component);
    if (!summary || !std::string_view(summary).ends_with(heard.tag)) continue;
    std::string rid;
    if (i_cal_component_get_first_property(component, I_CAL_RECURRENCEID_PROPERTY)) {
      ICalTime* time = i_cal_component_get_recurrenceid(component);
      gchar* text = i_cal_time_as_ical_string(time);
      rid = text;
      g_free(text);
      g_object_unref(time);
    }
    heard.seen.insert({i_cal_component_get_uid(component), rid});
  }
}

double outside_edits(int rounds, const std::filesystem::path& home) {
  constexpr int singles = 4000, series = 2000;
  Bare bare;
  if (!connect(bare)) return -1;
  const auto component = [](const std::string& uid, const std::string& title, const char* recurrence, const char* start,
                            bool repeats) {
    std::string text = "BEGIN:VEVENT\r\nUID:" + uid + "\r\nDTSTAMP:20261101T120000Z\r\nDTSTART:" + start +
                       "\r\nDURATION:PT1H\r\nSUMMARY:" + title + "\r\n";
    if (recurrence) text += std::string("RECURRENCE-ID:") + recurrence + "\r\n";
    if (repeats) text += "RRULE:FREQ=WEEKLY;COUNT=6\r\n";
    return text + "END:VEVENT\r\n";
  };
  // The changed occurrence of each series: the start it was moved from, its RECURRENCE-ID.
  static constexpr const char* moved_from = "20261109T080000Z";
  const auto texts = [&](const std::string& tag, bool occurrences) {
    std::vector<std::string> out;
    for (int i = 0; i < singles && !occurrences; ++i)
      out.push_back(component("single-" + std::to_string(i), "Single" + tag, nullptr, "20261110T090000Z", false));
    for (int i = 0; i < series; ++i)
      out.push_back(occurrences
                        ? component("series-" + std::to_string(i), "Moved" + tag, moved_from, "20261109T150000Z", false)
                        : component("series-" + std::to_string(i), "Weekly" + tag, nullptr, "20261102T080000Z", true));
    return out;
  };
  if (!send_all(bare.client, texts("", false), true)) return -1;
  if (!send_all(bare.client, texts("", true), false, 100)) return -1;
  const double original = at("2026-11-09T08:00:00Z");
  const std::string last_series = "series-" + std::to_string(series - 1);
  const std::string last_occurrence = calendar::rules::occurrence_id(last_series, original);
  GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
  if (!bus) return -1;
  const guint filter = g_dbus_connection_add_filter(bus, note_view_word, nullptr, nullptr);
  stores::ChangeFeed feed;
  std::vector<double> ours, plain;
  for (int round = 0; round < rounds; ++round) {
    for (int side = 0; side < 2; ++side) {
      const std::string tag = " " + std::to_string(round) + "-" + std::to_string(side);
      double took = 0;
      if ((side + round) % 2 == 0) {
        auto store = open_store(feed, home);
        if (!store) return -1;
        // Every object renamed, the changed occurrences last: once the last one is in the copy, all are.
        if (!send_all(bare.client, texts(tag, false), false, 100) ||
            !send_all(bare.client, texts(tag, true), false, 100) || !wait_until_told())
          return -1;
        const auto start = Clock::now();
        const bool done = run_until([&] {
          auto found = store->find({.kind = calendar::occurrence_kind, .ids = std::vector{last_occurrence}});
          return found && found->size() == 1 && found->front().body.value("title", "").ends_with(tag);
        });
        took = seconds_since(start);
        if (!done) {
          std::fprintf(stderr, "the store did not hear every change\n");
          return -1;
        }
        ours.push_back(took);
      } else {
        Heard heard{tag, {}};
        ECalClientView* view = nullptr;
        GError* error = nullptr;
        if (!e_cal_client_get_view_sync(bare.client, "#t", &view, nullptr, &error)) return -1;
        g_signal_connect(view, "objects-modified", G_CALLBACK(on_bare_modified), &heard);
        g_signal_connect(view, "complete", G_CALLBACK(on_bare_complete), &heard);
        e_cal_client_view_start(view, &error);
        // Its first read done before the renames, as the store's is when it has opened: the
        // objects it tells first are no part of the time.
        if (!run_until([&] { return heard.complete; })) return -1;
        if (!send_all(bare.client, texts(tag, false), false, 100) ||
            !send_all(bare.client, texts(tag, true), false, 100) || !wait_until_told())
          return -1;
        const auto start = Clock::now();
        const bool done =
            run_until([&] { return heard.seen.size() == static_cast<std::size_t>(singles + 2 * series); });
        took = seconds_since(start);
        g_signal_handlers_disconnect_by_data(view, &heard);
        g_object_unref(view);
        if (!done) {
          std::fprintf(stderr, "the bare view did not hear every change\n");
          return -1;
        }
        plain.push_back(took);
      }
      while (g_main_context_iteration(g_main_context_get_thread_default(), FALSE)) {
      }
    }
  }
  // As the app runs them: the store on a worker of its own, which takes the signals in as they come
  // (its thread waits on its context between jobs), and the bare view on a thread of its own that
  // runs its context, so neither waits for the burst to end before it takes the changes in. Each is
  // timed from the word that told the burst's last change until it has that change (the store is
  // looked at every half millisecond, the view's thread wakes every fifth).
  std::vector<double> ours_running, plain_running;
  for (int round = 0; round < rounds; ++round) {
    for (int side = 0; side < 2; ++side) {
      const std::string tag = " running " + std::to_string(round) + "-" + std::to_string(side);
      std::atomic<Clock::rep> done_at{0};
      {
        std::lock_guard lock(watched_mutex);
        watched = {"UID:" + last_series + "\r\n", "SUMMARY:Moved" + tag + "\r\n"};
        last_change_word = 0;
      }
      if ((side + round) % 2 == 0) {
        using Worker = stores::StoreWorker<ical::SourceStore>;
        auto worker = Worker::start(
            "Calendar", [&] { return open_store(feed, home); }, [](ical::SourceStore&) { return true; });
        worker->look_every(std::chrono::seconds(1), [](ical::SourceStore& store) { (void)store.changed_elsewhere(); });
        // Looks at the copy as it stands, without taking in what waits: that is the worker's own doing.
        const auto has_all = [&] {
          auto found = worker->run([&](ical::SourceStore& store) -> Outcome {
            auto found = store.find({.kind = calendar::occurrence_kind, .ids = std::vector{last_occurrence}});
            return Answer(json(found && found->size() == 1 && found->front().body.value("title", "").ends_with(tag)));
          });
          return found && found->value() == json(true);
        };
        if (has_all()) {  // opens the store; nothing is renamed yet
          std::fprintf(stderr, "the store did not open, or found the renames before they were made\n");
          return -1;
        }
        if (!send_all(bare.client, texts(tag, false), false, 100) ||
            !send_all(bare.client, texts(tag, true), false, 100))
          return -1;
        const auto until = Clock::now() + std::chrono::seconds(300);
        while (!has_all()) {
          if (Clock::now() > until) {
            std::fprintf(stderr, "the store did not hear every change\n");
            return -1;
          }
          g_usleep(500);
        }
        done_at = Clock::now().time_since_epoch().count();
        if (!wait_until_told()) return -1;
        worker.reset();
      } else {
        Heard heard{tag, {}};
        std::atomic<bool> stop{false}, ready{false}, failed{false};
        std::thread viewer([&] {
          GMainContext* own = g_main_context_new();
          g_main_context_push_thread_default(own);
          ECalClientView* view = nullptr;
          if (!e_cal_client_get_view_sync(bare.client, "#t", &view, nullptr, nullptr)) {
            failed = true;
          } else {
            g_signal_connect(view, "objects-modified", G_CALLBACK(on_bare_modified), &heard);
            g_signal_connect(view, "complete", G_CALLBACK(on_bare_complete), &heard);
            e_cal_client_view_start(view, nullptr);
            bool marked = false;
            while (!stop) {
              g_main_context_iteration(own, FALSE) || (g_usleep(200), true);
              if (heard.complete) ready = true;
              if (!marked && heard.seen.contains({last_series, moved_from})) {
                marked = true;
                done_at = Clock::now().time_since_epoch().count();
              }
            }
            g_signal_handlers_disconnect_by_data(view, &heard);
            g_object_unref(view);
          }
          while (g_main_context_iteration(own, FALSE)) {
          }
          g_main_context_pop_thread_default(own);
          g_main_context_unref(own);
        });
        const auto until = Clock::now() + std::chrono::seconds(300);
        while (!ready && !failed && Clock::now() < until) g_usleep(1000);
        const bool sent = ready && send_all(bare.client, texts(tag, false), false, 100) &&
                          send_all(bare.client, texts(tag, true), false, 100);
        while (sent && done_at.load() == 0 && Clock::now() < until) g_usleep(1000);
        const bool told = sent && wait_until_told();
        stop = true;
        viewer.join();
        if (!told || done_at.load() == 0) {
          std::fprintf(stderr, "the bare view did not hear every change\n");
          return -1;
        }
      }
      if (last_change_word.load() == 0) {
        std::fprintf(stderr, "the word that told the last change was not seen\n");
        return -1;
      }
      const double took =
          std::chrono::duration<double>(Clock::duration(done_at.load() - last_change_word.load())).count();
      ((side + round) % 2 == 0 ? ours_running : plain_running).push_back(std::max(took, 0.0));
      while (g_main_context_iteration(g_main_context_get_thread_default(), FALSE)) {
      }
    }
  }
  g_dbus_connection_remove_filter(bus, filter);
  g_object_unref(bus);
  {
    std::lock_guard lock(watched_mutex);
    watched = {};
  }
  std::printf(
      "%d events and %d series with a changed occurrence each, all renamed by another program, timed from "
      "the data server's last word; %d rounds, medians\n",
      singles, series, rounds);
  const double ratio = report("outside edits in the copy", ours, plain, "", "bare view hears them");
  std::printf("as the app runs them, each on a thread of its own, timed from the word that told the last change:\n");
  report("taken in as they come", ours_running, plain_running, "", "bare view hears them");
  return ratio;
}

double birthdays(int rounds) {
  constexpr int people = 20000;
  {
    GError* error = nullptr;
    ESourceRegistry* registry = e_source_registry_new_sync(nullptr, &error);
    ESource* source = registry ? e_source_registry_ref_default_address_book(registry) : nullptr;
    if (source) {
      // The address book's people have their birthdays in that calendar when the book says so.
      e_source_contacts_set_include_me(
          static_cast<ESourceContacts*>(e_source_get_extension(source, E_SOURCE_EXTENSION_CONTACTS_BACKEND)), TRUE);
      if (!e_source_write_sync(source, nullptr, &error)) g_clear_error(&error);
    }
    EClient* book = source ? e_book_client_connect_sync(source, (guint32)-1, nullptr, &error) : nullptr;
    if (!book) {
      std::fprintf(stderr, "no address book: %s\n", error ? error->message : "");
      return -1;
    }
    GSList* batch = nullptr;
    for (int i = 0; i < people; ++i) {
      char card[256];
      std::snprintf(card, sizeof card,
                    "BEGIN:VCARD\r\nVERSION:3.0\r\nUID:person-%d\r\nFN:Person %d\r\nN:%d;Person;;;\r\n"
                    "BDAY:%04d-%02d-%02d\r\nEND:VCARD\r\n",
                    i, i, i, 1950 + i % 50, 1 + i % 12, 1 + i % 28);
      batch = g_slist_prepend(batch, e_contact_new_from_vcard(card));
      if ((i + 1) % 500 == 0 || i + 1 == people) {
        const bool ok = e_book_client_add_contacts_sync(E_BOOK_CLIENT(book), batch, E_BOOK_OPERATION_FLAG_NONE, nullptr,
                                                        nullptr, &error);
        g_slist_free_full(batch, g_object_unref);
        batch = nullptr;
        if (!ok) {
          std::fprintf(stderr, "the address book did not take a batch: %s\n", error ? error->message : "");
          return -1;
        }
      }
    }
    g_object_unref(book);
    g_object_unref(source);
    g_object_unref(registry);
  }
  Bare bare;
  if (!connect(bare, "birthdays")) return -1;
  // The birthdays calendar is made from the address book after it opens.
  std::size_t made = 0;
  const auto until = Clock::now() + std::chrono::seconds(600);
  while (made < static_cast<std::size_t>(people) && Clock::now() < until) {
    GSList* all = nullptr;
    if (e_cal_client_get_object_list_sync(bare.client, "#t", &all, nullptr, nullptr)) {
      made = g_slist_length(all);
      g_slist_free_full(all, g_object_unref);
    }
    if (made < static_cast<std::size_t>(people)) g_usleep(500000);
  }
  if (made < static_cast<std::size_t>(people)) {
    std::fprintf(stderr, "the birthdays calendar holds %zu of %d\n", made, people);
    return -1;
  }
  const auto options = allowed();
  const json asked{{"start", "2027-01-01"}, {"end", "2028-01-01"}};
  if (auto first = calendar::call("list_events", asked, options); !first) {
    std::fprintf(stderr, "list_events failed: %s\n", first.error().text.c_str());
    return -1;
  }
  const double from = local_time::seconds_of(moments::parse_moment("2027-01-01").value());
  const double to = local_time::seconds_of(moments::parse_moment("2028-01-01").value());
  std::vector<double> ours, plain;
  std::size_t listed = 0, met = 0;
  for (int round = 0; round < rounds; ++round) {
    for (int side = 0; side < 2; ++side) {
      const auto start = Clock::now();
      if ((side + round) % 2 == 0) {
        auto out = calendar::call("list_events", asked, options);
        if (!out) {
          std::fprintf(stderr, "list_events failed: %s\n", out.error().text.c_str());
          return -1;
        }
        ours.push_back(seconds_since(start));
        listed = out->value()["events"].size();
      } else {
        auto count = range_query(bare, from, to);
        if (!count) return -1;
        plain.push_back(seconds_since(start));
        met = *count;
      }
    }
  }
  std::printf("%d people with birthdays; %d rounds, medians\n", people, rounds);
  char what[64], bare_what[64];
  std::snprintf(what, sizeof what, "(%zu events)", listed);
  std::snprintf(bare_what, sizeof bare_what, "range query (%zu objects)", met);
  return report("list_events over one year", ours, plain, what, bare_what);
}

}  // namespace

int main(int argc, char** argv) {
  stores::set_up_sqlite();  // as the app does first
  const int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 7;
  std::vector<std::string> asked(argv + std::min(argc, 2), argv + argc);
  if (asked.empty()) asked = {"listing"};
  setenv("TZ", "Europe/Stockholm", 1);
  const auto home = bench::fresh_store_folder("calendar");
  bench::allow(stores::file_of(calendar::calendar_service), "calendar");
  GMainContext* context = g_main_context_new();
  g_main_context_push_thread_default(context);
  double worst = 0;
  for (const auto& name : asked) {
    double ratio = -1;
    if (name == "listing")
      ratio = listing(rounds);
    else if (name == "first-load")
      ratio = first_load(rounds, home);
    else if (name == "outside-edits")
      ratio = outside_edits(rounds, home);
    else if (name == "birthdays")
      ratio = birthdays(rounds);
    else
      std::fprintf(stderr, "no case \"%s\" (listing, first-load, outside-edits, birthdays)\n", name.c_str());
    if (ratio < 0) return 1;
    worst = std::max(worst, ratio);
  }
  if (!std::getenv("KEEP_BENCH_HOME"))
    std::filesystem::remove_all(home);
  else
    std::printf("kept %s\n", home.c_str());
  std::printf("ratio: %.2f\n", worst);
  return 0;
}
