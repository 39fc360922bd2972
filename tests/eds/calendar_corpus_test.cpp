// Calendars other programs wrote (tests/data/calendars), each imported into a calendar of its own
// on a private data server by a second client, then listed by the app over a span that covers it
// and by the data server's own client expansion (ECalClient's generate_instances, as the desktop's
// calendar programs show them): occurrence by occurrence, the same starts, ends, days and titles.

#include "support/calendar_library.hpp"
#include "support/default_source.hpp"
#include "system/calendar/calendar_store.hpp"
#include "system/calendar/events.hpp"
#include "system/moments.hpp"
#include "system/stores/containers.hpp"
#include "system/stores/local_stores.hpp"

#include <libecal/libecal.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <set>

namespace {

using namespace system_requests;
namespace library = testsupport::calendar_library;

bool data_server_absent() {
  const char* asked = std::getenv("TOVRA_EDS");
  return asked && std::string_view(asked) == "absent";
}

template <class Done, class Step>
bool wait_for(Done done, Step step) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(180);
  while (!done()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    step();
    g_usleep(5000);
  }
  return true;
}

// One occurrence as both sides are compared: its times as instants, whether it lasts whole days,
// and its title.
std::string line_of(double start, double end, bool all_day, const std::string& title) {
  return moments::iso_time(0, start) + " .. " + moments::iso_time(0, end) + (all_day ? " (all day) " : " ") + title;
}

// Another program on the bus: a registry and a client per calendar it made.
class Importer {
 public:
  Importer() {
    auto found = testsupport::default_source(testsupport::DefaultKind::calendar);
    registry_ = found.registry;
    if (found.source) g_object_unref(found.source);
  }
  ~Importer() {
    for (auto& [uid, client] : clients_) g_object_unref(client);
    if (registry_) g_object_unref(registry_);
  }
  Importer(const Importer&) = delete;
  Importer& operator=(const Importer&) = delete;

  bool ready() const { return registry_ != nullptr; }

  // A calendar of this computer's own.
  bool make(const std::string& uid, const std::string& title) {
    GError* error = nullptr;
    ESource* source = e_source_new_with_uid(uid.c_str(), nullptr, &error);
    if (!source) return false;
    e_source_set_display_name(source, title.c_str());
    e_source_set_parent(source, "local-stub");
    e_source_backend_set_backend_name(E_SOURCE_BACKEND(e_source_get_extension(source, E_SOURCE_EXTENSION_CALENDAR)),
                                      "local");
    const bool ok = e_source_registry_commit_source_sync(registry_, source, nullptr, &error);
    if (!ok) ADD_FAILURE() << (error ? error->message : "");
    g_clear_error(&error);
    g_object_unref(source);
    return ok;
  }

  ECalClient* client(const std::string& uid) {
    if (auto it = clients_.find(uid); it != clients_.end()) return it->second;
    ESource* source = nullptr;
    wait_for([&] { return (source = e_source_registry_ref_source(registry_, uid.c_str())) != nullptr; },
             [] { g_main_context_iteration(g_main_context_get_thread_default(), FALSE); });
    if (!source) return nullptr;
    GError* error = nullptr;
    auto* client =
        E_CAL_CLIENT(e_cal_client_connect_sync(source, E_CAL_CLIENT_SOURCE_TYPE_EVENTS, (guint32)-1, nullptr, &error));
    g_object_unref(source);
    g_clear_error(&error);
    if (!client) return nullptr;
    // As the desktop's calendar programs set it: floating times and days are the computer's.
    e_cal_client_set_default_timezone(client, i_cal_timezone_get_builtin_timezone("Europe/Stockholm"));
    clients_.emplace(uid, client);
    return client;
  }

  // The file's calendar, as an importer hands the data server a published calendar: its zones and
  // every component, changed occurrences with their series. False when the data server refuses it.
  bool import(const std::string& uid, std::string text) {
    ECalClient* into = client(uid);
    if (!into) return false;
    if (text.find("BEGIN:VCALENDAR") == std::string::npos)
      text = "BEGIN:VCALENDAR\r\nVERSION:2.0\r\nPRODID:-//tests//EN\r\n" + text + "\r\nEND:VCALENDAR\r\n";
    ICalComponent* calendar = i_cal_component_new_from_string(text.c_str());
    if (!calendar) return false;
    GError* error = nullptr;
    const bool ok = e_cal_client_receive_objects_sync(into, calendar, E_CAL_OPERATION_FLAG_NONE, nullptr, &error);
    g_clear_error(&error);
    g_object_unref(calendar);
    return ok;
  }

  // The data server's own client expansion of a calendar over [from, to).
  std::vector<std::string> instances(const std::string& uid, double from, double to) {
    std::vector<std::string> out;
    e_cal_client_generate_instances_sync(
        client(uid), static_cast<time_t>(from), static_cast<time_t>(to), nullptr,
        [](ICalComponent* component, ICalTime* start, ICalTime* end, gpointer data, GCancellable*,
           GError**) -> gboolean {
          const auto instant = [](ICalTime* t) {
            ICalTimezone* zone = i_cal_time_get_timezone(t);
            return static_cast<double>(i_cal_time_as_timet_with_zone(
                t, zone ? zone : i_cal_timezone_get_builtin_timezone("Europe/Stockholm")));
          };
          const char* summary = i_cal_component_get_summary(component);
          static_cast<std::vector<std::string>*>(data)->push_back(
              line_of(instant(start), instant(end), i_cal_time_is_date(start) != 0, summary ? summary : ""));
          return TRUE;
        },
        &out);
    return out;
  }

 private:
  ESourceRegistry* registry_ = nullptr;
  std::map<std::string, ECalClient*> clients_;
};

class CalendarCorpus : public ::testing::Test {
 protected:
  void SetUp() override {
    if (data_server_absent()) GTEST_SKIP() << "this bus has no data server";
    setenv("TZ", "Europe/Stockholm", 1);
    tzset();
    context_ = g_main_context_new();
    g_main_context_push_thread_default(context_);
    folder_ = std::filesystem::temp_directory_path() / ("tovra-corpus-" + stores::new_id());
    std::filesystem::create_directories(folder_);
  }
  void TearDown() override {
    if (!context_) return;
    store_.reset();
    while (g_main_context_iteration(context_, FALSE)) {
    }
    g_main_context_pop_thread_default(context_);
    g_main_context_unref(context_);
    std::filesystem::remove_all(folder_);
  }

  void run_context() {
    while (g_main_context_iteration(context_, FALSE)) {
    }
  }

  // The app's calendars, once each of `uids` is among them.
  ical::SourceStore& open_with(const std::set<std::string>& uids) {
    auto opened = calendar::open_calendar_store(feed_, folder_ / "access.sqlite");
    if (!opened) throw std::runtime_error(opened.error());
    store_ = std::move(*opened);
    const auto all_there = [&] {
      auto all = stores::all_containers(*store_, calendar::calendar_kind);
      if (!all) return false;
      std::size_t there = 0;
      for (const auto& c : *all) there += uids.contains(c.record.id);
      return there == uids.size();
    };
    auto looked = std::chrono::steady_clock::now();
    EXPECT_TRUE(wait_for(all_there, [&] {
      run_context();
      if (std::chrono::steady_clock::now() - looked < std::chrono::seconds(1)) return;
      (void)store_->changed_elsewhere();
      looked = std::chrono::steady_clock::now();
    }));
    return *store_;
  }

  // What the app lists of one calendar over [from, to), as the data server's lines are written.
  std::vector<std::string> listed(const std::string& uid, double from, double to) {
    std::vector<std::string> out;
    auto events = calendar::events_between(*store_, from, to, std::vector<std::string>{uid});
    EXPECT_TRUE(events) << events.error();
    if (!events) return out;
    for (const auto& e : *events) out.push_back(line_of(e.start, e.all_day ? e.end + 1 : e.end, e.all_day, e.title));
    return out;
  }

  GMainContext* context_ = nullptr;
  std::filesystem::path folder_;
  stores::ChangeFeed feed_;
  std::unique_ptr<ical::SourceStore> store_;
};

// Both, kept to what starts well inside the span, in one order.
void expect_same(std::vector<std::string> app, std::vector<std::string> server, double from, double to) {
  const auto inside = [&](std::vector<std::string>& lines) {
    std::erase_if(lines, [&](const std::string& line) {
      const double start = std::get<double>(moments::parse_moment(line.substr(0, line.find(' '))).value());
      return start < from + 2 * 86400 || start >= to - 2 * 86400;
    });
    std::sort(lines.begin(), lines.end());
  };
  inside(app);
  inside(server);
  if (app == server) return;
  std::string only_app, only_server;
  for (const auto& one : app)
    if (std::find(server.begin(), server.end(), one) == server.end()) only_app += "  " + one + "\n";
  for (const auto& one : server)
    if (std::find(app.begin(), app.end(), one) == app.end()) only_server += "  " + one + "\n";
  ADD_FAILURE() << "the app alone:\n" << only_app << "the data server alone:\n" << only_server;
}

TEST_F(CalendarCorpus, EveryOccurrenceIsTheDataServersOwn) {
  Importer other;
  ASSERT_TRUE(other.ready());
  const auto files = library::corpus();
  std::map<std::string, const library::File*> imported;  // by calendar
  std::vector<std::string> refused;
  for (std::size_t i = 0; i < files.size(); ++i) {
    const std::string uid = "corpus-" + std::to_string(i);
    ASSERT_TRUE(other.make(uid, files[i].path.string()));
    if (other.import(uid, files[i].text))
      imported.emplace(uid, &files[i]);
    else
      refused.push_back(files[i].path.string());
  }
  // An invitation in two accounts' calendars: the same object, listed in each.
  const auto twin =
      std::find_if(files.begin(), files.end(), [](const library::File& f) { return f.path == "ical4j/Standup.ics"; });
  ASSERT_NE(twin, files.end());
  for (const char* uid : {"twin-a", "twin-b"}) {
    ASSERT_TRUE(other.make(uid, uid));
    ASSERT_TRUE(other.import(uid, twin->text));
    imported.emplace(uid, &*twin);
  }
  EXPECT_GE(imported.size(), 52u) << "refused: " << ::testing::PrintToString(refused);
  std::printf("%zu files imported, %zu refused by the data server: %s\n", imported.size() - 2, refused.size(),
              ::testing::PrintToString(refused).c_str());

  std::set<std::string> uids;
  for (const auto& [uid, file] : imported) uids.insert(uid);
  open_with(uids);
  for (const auto& [uid, file] : imported) {
    SCOPED_TRACE(file->path);
    if (std::any_of(std::begin(library::read_otherwise), std::end(library::read_otherwise),
                    [&](const auto& one) { return file->path == one.file; }))
      continue;
    // The data server's client lists nothing before 1970 (its window is a time_t from then).
    const auto [first, last] = library::span_of(file->text);
    const double from = std::max(first, 2 * 86400.0), to = std::max(last, from + 10 * 86400.0);
    expect_same(listed(uid, from, to), other.instances(uid, from, to), from, to);
  }
}

}  // namespace
