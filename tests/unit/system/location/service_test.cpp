// The location row over a provider double: the order of the call's steps, the shared fix, place
// names and their reuse, and move reports.

#include "system/location/service.hpp"
#include "support/async.hpp"
#include "support/file_locks.hpp"
#include "support/outside_sqlite.hpp"
#include "support/standin.hpp"
#include "system/stores/change_feed.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <cstdlib>
#include <ctime>
#include <fstream>
#include <future>
#include <thread>

namespace {

using nlohmann::json;
using namespace std::chrono_literals;
using namespace system_requests;
using AccessText = std::expected<std::string, std::string>;
using location_provider::Reading;
using location_provider::Refusal;

// A provider steered through its public fields. It keeps the listener and any unanswered start
// callbacks, and hands out a reading only once a start has succeeded. The mutex guards the plain
// fields because calls can arrive from several threads.
class FakeProvider final : public location_provider::LocationProvider {
 public:
  bool available() override { return on; }
  std::optional<std::string> missing() override {
    if (present) return std::nullopt;
    return std::string("no GeoClue on the bus");
  }
  void start(std::function<void(std::expected<void, Refusal>)> done) override {
    // The lock is released before each done call. The mutex is not recursive, so a callback that
    // came back into current() or on_reading() would otherwise deadlock.
    std::unique_lock lock(mutex);
    ++starts;
    // After one success, later starts succeed at once, whatever the answer field holds by then;
    // they still count in starts.
    if (started) {
      lock.unlock();
      done({});
      return;
    }
    // With no answer set, the callback is parked and never run, which leaves the caller to its own
    // time limit.
    if (!answer) return held.push_back(std::move(done));
    // Only a success marks the provider started. After a refusal the next start reads the answer
    // field afresh, so a test can change the outcome between calls.
    started = answer->has_value();
    auto outcome = *answer;
    lock.unlock();
    done(outcome);
  }
  std::optional<Reading> current() override {
    std::lock_guard lock(mutex);
    // A reading set before the start stays hidden until the start succeeds.
    return started ? reading : std::nullopt;
  }
  void on_reading(std::function<void(Reading)> listener) override {
    std::lock_guard lock(mutex);
    this->listener = std::move(listener);
  }
  void move_to(Reading next) {
    std::function<void(Reading)> tell;
    {
      // The reading is stored and the listener copied under the lock, but the listener runs
      // outside it, so it may call current() and see the new reading.
      std::lock_guard lock(mutex);
      reading = next;
      tell = listener;
    }
    if (tell) tell(next);
  }

  std::mutex mutex;
  std::atomic<bool> on = true;
  std::atomic<bool> present = true;
  bool started = false;
  int starts = 0;
  // Empty means no answer at all, a value means allowed, and an unexpected Refusal means refused
  // or failed.
  std::optional<std::expected<void, Refusal>> answer = std::expected<void, Refusal>{};  // none: never answers
  std::vector<std::function<void(std::expected<void, Refusal>)>> held;
  std::optional<Reading> reading;
  std::function<void(Reading)> listener;
};

// A namer that counts its calls and returns a fixed place. The count rises before the gate is
// waited on, so a test can see that a naming has begun while it is still held up.
class FakeNamer final : public location::PlaceNamer {
 public:
  std::optional<location::rules::PlaceName> name(double, double, std::chrono::milliseconds) override {
    ++calls;
    if (gate) gate->wait();
    return place;
  }
  std::atomic<int> calls = 0;
  std::optional<location::rules::PlaceName> place =
      location::rules::PlaceName{"Drottninggatan 1", "Stockholm", "Stockholm", "Sweden"};
  // When set, each naming blocks here until the test fulfils the promise behind it; it must be set
  // before the call it should hold.
  std::optional<std::shared_future<void>> gate;
};

// Holds the doubles and the stored access that the service under test uses. Stockholm time is set
// first because the expected answers carry a local UTC offset. A test changes fix_wait_ before
// start(), which copies it into the options.
class LocationService : public ::testing::Test {
 protected:
  void SetUp() override {
    ::setenv("TZ", "Europe/Stockholm", 1);
    ::tzset();
  }
  location::Service& start() {
    location::Options options;
    options.provider = provider_;
    options.namer = namer_;
    // Posted work runs at once on the posting thread, so no event loop is needed and a test can
    // read its counters right after a move.
    options.post = [](std::function<void()> work) { work(); };
    // The access record lives in the fixture instead of a file. Its mutex is needed because get()
    // is also run from async threads.
    options.read_access = [this] {
      std::lock_guard lock(access_mutex_);
      return access_;
    };
    options.write_access = [this](stores::Access access) {
      std::lock_guard lock(access_mutex_);
      access_ = access;
    };
    // Kept short because one test lets this wait run out.
    options.authorisation_wait = 50ms;
    options.fix_wait = fix_wait_;
    service_ = std::make_unique<location::Service>(std::move(options));
    return *service_;
  }
  ValueOutcome get() { return value_of(service_->call("get_location", json::object())); }

  std::shared_ptr<FakeProvider> provider_ = std::make_shared<FakeProvider>();
  std::shared_ptr<FakeNamer> namer_ = std::make_shared<FakeNamer>();
  std::mutex access_mutex_;
  stores::Access access_ = stores::Access::not_asked;
  std::unique_ptr<location::Service> service_;
  std::chrono::milliseconds fix_wait_ = 5s;
};

// The default time 1794301200 is 09:00 UTC on 10 November 2026, which the answers show as
// 10:00:00+01:00. The default accuracy of 50 m is the yardstick for the move distances in the
// tests below.
Reading at(double latitude, double longitude, double accuracy = 50, double measured = 1794301200) {
  return {latitude, longitude, accuracy, measured};
}

TEST_F(LocationService, TheToolNameComesFirstThenServicesOffIsDeniedWithoutAsking) {
  provider_->on = false;
  start();
  // An unknown tool is reported as such even though services are off, so the name is checked
  // before availability.
  EXPECT_EQ(service_->call("where", json::object()).error(),
            Failure::problem("Location Services has no tool \"where\"."));
  EXPECT_EQ(service_->access(), "denied");
  EXPECT_EQ(get().error(), Failure::denied());
  // Services being off is known without asking, so the provider must not have been started by
  // either the check or the call.
  EXPECT_EQ(provider_->starts, 0);
}

TEST_F(LocationService, NoLocationServiceIsNotARefusal) {
  provider_->present = false;
  start();
  const auto not_here = std::string(location::rules::not_available);
  // The check gives an error text here, not one of the access words, and the stored access stays
  // untouched, so a missing service is never recorded as an answer.
  EXPECT_EQ(service_->access(), AccessText(std::unexpected(not_here)));
  EXPECT_EQ(get().error(), Failure::problem(not_here));
  EXPECT_EQ(provider_->starts, 0);
  EXPECT_EQ(access_, stores::Access::not_asked);
}

// A refusal is GeoClue's answer of the moment: allowed later, the next check and call say so.
TEST_F(LocationService, ARefusalFollowsGeoClueAndCanBeUndone) {
  // The flag true marks a real refusal, which becomes denied. The tests with false get a problem
  // instead.
  provider_->answer = std::unexpected(Refusal{true, {}});
  start();
  // Before a call has put the question, the check does not report the refusal that is waiting in
  // the provider.
  EXPECT_EQ(service_->access(), "not_asked");
  EXPECT_EQ(get().error(), Failure::denied());
  EXPECT_EQ(service_->access(), "denied");
  EXPECT_EQ(get().error(), Failure::denied());

  {
    // Both fields change under one lock, so the provider cannot be started with the new answer and
    // the old reading.
    std::lock_guard lock(provider_->mutex);
    provider_->answer = std::expected<void, Refusal>{};
    provider_->reading = at(59.3293, 18.0686);
  }
  // The check alone notices the change: the earlier refusal left the provider unstarted, so asking
  // again reads the new answer.
  EXPECT_EQ(service_->access(), "allowed");
  auto answer = get();
  ASSERT_TRUE(answer) << answer.error().text;
  EXPECT_EQ((*answer)["latitude"], 59.3293);
}

TEST_F(LocationService, NoAnswerToTheQuestionIsDeniedAndItsWaiterGone) {
  // The callback is held forever, so the 50 ms authorisation wait ends the call. It counts as
  // denied for this call only: the record stays not_asked, and no waiter may be left behind.
  provider_->answer.reset();
  start();
  EXPECT_EQ(get().error(), Failure::denied());
  EXPECT_EQ(service_->waiters(), (std::pair<std::size_t, std::size_t>{0, 0}));
  EXPECT_EQ(access_, stores::Access::not_asked);
}

TEST_F(LocationService, AllowedWhenAskedThenAnswersTheFixWithItsPlace) {
  start();
  provider_->reading = at(59.3293, 18.0686, 35.5);
  auto answer = get();
  ASSERT_TRUE(answer) << answer.error().text;
  // The time is the default of at() in Stockholm winter time, and the fake namer supplies the
  // place.
  EXPECT_EQ(*answer, json::parse(R"({"accuracy_m": 35.5, "latitude": 59.3293, "longitude": 18.0686,
      "measured": "2026-11-10T10:00:00+01:00",
      "place": {"name": "Drottninggatan 1", "city": "Stockholm", "region": "Stockholm", "country": "Sweden"}})"));
  EXPECT_EQ(access_, stores::Access::allowed);
  EXPECT_EQ(service_->access(), "allowed");
}

TEST_F(LocationService, PlacesAreNamedAgainOnlyAfterAMove) {
  access_ = stores::Access::allowed;
  start();
  provider_->reading = at(59.3293, 18.0686);
  ASSERT_TRUE(get());
  EXPECT_EQ(namer_->calls, 1);
  // 10 m away with 50 m accuracy: the same place, not named again.
  provider_->reading = at(59.32939, 18.0686);
  EXPECT_EQ((*get())["place"]["name"], "Drottninggatan 1");
  EXPECT_EQ(namer_->calls, 1);
  // 5 km away: named again; a namer that fails gives no place and keeps the stored one.
  namer_->place.reset();
  provider_->reading = at(59.3743, 18.0686);
  EXPECT_EQ((*get())["place"], nullptr);
  EXPECT_EQ(namer_->calls, 2);
  // This is some 6 m from the first point, so the kept place is used. The namer still returns
  // nothing, so the city can only come from that earlier naming.
  provider_->reading = at(59.3293, 18.0687);
  EXPECT_EQ((*get())["place"]["city"], "Stockholm");
  EXPECT_EQ(namer_->calls, 2);
}

TEST_F(LocationService, TwoPendingCallsShareOneFixAndOneNaming) {
  access_ = stores::Access::allowed;
  start();
  // The gate keeps the first naming unfinished, so both calls are certain to overlap.
  std::promise<void> open;
  namer_->gate = open.get_future().share();
  auto first = std::async(std::launch::async, [&] { return get(); });
  auto second = std::async(std::launch::async, [&] { return get(); });
  // The fix is sent only when both calls are waiting for it; otherwise one could finish before the
  // other had begun.
  ASSERT_TRUE(testsupport::eventually([&] { return service_->waiters().first == 2; }));
  provider_->move_to(at(59.3293, 18.0686));
  ASSERT_TRUE(testsupport::eventually([&] { return namer_->calls == 1; }));
  // Gives a second naming, if one were wrongly started, time to raise the count before the gate
  // opens.
  std::this_thread::sleep_for(50ms);
  open.set_value();
  const auto a = first.get(), b = second.get();
  ASSERT_TRUE(a && b);
  EXPECT_EQ(*a, *b);
  EXPECT_EQ((*a)["place"]["country"], "Sweden");
  EXPECT_EQ(namer_->calls, 1);
}

TEST_F(LocationService, NoFixInTimeIsTheNoFixTextAndItsWaiterGone) {
  access_ = stores::Access::allowed;
  // Must come before start(), which copies the value into the options.
  fix_wait_ = 50ms;
  start();
  EXPECT_EQ(get().error(), Failure::problem("This computer could not tell where it is right now."));
  EXPECT_EQ(service_->waiters(), (std::pair<std::size_t, std::size_t>{0, 0}));
}

TEST_F(LocationService, AFailedStartIsTheCallsProblem) {
  access_ = stores::Access::allowed;
  // Access is already stored as allowed, yet a failed start is shown as the fixed not_available
  // text, not the provider's own message, in both the call and the check.
  provider_->answer = std::unexpected(Refusal{false, "The location service stopped."});
  start();
  EXPECT_EQ(get().error(), Failure::problem(std::string(location::rules::not_available)));
  EXPECT_EQ(service_->waiters(), (std::pair<std::size_t, std::size_t>{0, 0}));
  EXPECT_EQ(service_->access(), AccessText(std::unexpected(std::string(location::rules::not_available))));
}

TEST_F(LocationService, AFailedQuestionIsTheCallsProblemNotARefusal) {
  provider_->answer = std::unexpected(Refusal{false, "The location service stopped."});
  start();
  EXPECT_EQ(get().error(), Failure::problem(std::string(location::rules::not_available)));
  // A failure says nothing about permission, so the record is left as if the question had not been
  // put.
  EXPECT_EQ(access_, stores::Access::not_asked);
}

TEST_F(LocationService, MovesBeyondTheAccuracyAreReportedAfterTheFirstUpdate) {
  access_ = stores::Access::allowed;
  start();
  std::atomic<int> reports = 0;
  service_->watch_changes([&] { ++reports; });
  provider_->move_to(at(59.0, 18.0));  // not watching yet
  // The check starts the provider and the watching; the move before it is not reported.
  EXPECT_EQ(service_->access(), "allowed");
  provider_->move_to(at(59.0, 18.0));  // the first update compares with nothing it reports on
  EXPECT_EQ(reports, 0);
  // 0.0002 degrees of latitude is about 22 m, less than the 50 m accuracy.
  provider_->move_to(at(59.0002, 18.0));  // 22 m within 50 m
  EXPECT_EQ(reports, 0);
  // 0.05 degrees is about 5.6 km, so this is reported at once through the inline post.
  provider_->move_to(at(59.05, 18.0));
  EXPECT_EQ(reports, 1);
  // Each check asks GeoClue again; watching is not started twice, so a move is one report.
  EXPECT_EQ(service_->access(), "allowed");
  // A second listener would make this count 3.
  provider_->move_to(at(59.10, 18.0));
  EXPECT_EQ(reports, 2);
}

// The record of having asked is a plain file that another program may read and change (a second
// run's `--reset-access`): nothing of either is lost, and once watching started the other's
// change is reported without a call; the service's own answer is no news.
TEST_F(LocationService, TheRecordSharedWithAnotherProgramLosesNothingAndItsChangeIsReported) {
  using testsupport::outside_sqlite;
  const auto home = testsupport::make_temp_home();
  ASSERT_TRUE(stores::use_folder(home));
  const auto file = stores::file_of(location::location_service);
  // No read_access or write_access is given here, unlike in start(), so the record is kept in the
  // store file that the outside program opens.
  location::Options options;
  options.provider = provider_;
  options.namer = namer_;
  options.post = [](std::function<void()> work) { work(); };
  service_ = std::make_unique<location::Service>(std::move(options));
  std::atomic<int> reports = 0;
  service_->watch_changes([&] { ++reports; });

  EXPECT_EQ(service_->access(), "not_asked");
  // Not watched before access is given.
  ASSERT_EQ(outside_sqlite(file, "INSERT INTO access(service, state) VALUES('location', 'not_asked')"), "");
  provider_->reading = at(59.3293, 18.0686);
  auto fixed = get();
  ASSERT_TRUE(fixed) << fixed.error().text;
  EXPECT_EQ(outside_sqlite(file, "SELECT state FROM access WHERE service = 'location'"), "allowed");
  EXPECT_TRUE(testsupport::holds_lock(file));
  // The call above wrote allowed to the file itself. The pause gives the watcher time to notice,
  // and the count must stay 0.
  std::this_thread::sleep_for(1500ms);  // a look or more, when the machine allows
  EXPECT_EQ(reports, 0);

  // A second run forgets the answer: reported, and read by the next check.
  ASSERT_EQ(outside_sqlite(file, "UPDATE access SET state = 'not_asked' WHERE service = 'location'"), "");
  ASSERT_TRUE(testsupport::eventually([&] { return reports == 1; }));
  EXPECT_EQ(service_->access(), "not_asked");
  // Asked again, the answer is kept beside whatever the other program reads meanwhile.
  std::thread other([&] {
    for (int i = 0; i < 20; ++i) (void)outside_sqlite(file, "SELECT count(*) FROM access");
  });
  fixed = get();
  // Joined before the next ASSERT, because returning from the test with a joinable thread would
  // terminate the program.
  other.join();
  ASSERT_TRUE(fixed) << fixed.error().text;
  EXPECT_EQ(outside_sqlite(file, "SELECT state FROM access WHERE service = 'location'"), "allowed");
  EXPECT_EQ(service_->access(), "allowed");
  EXPECT_TRUE(testsupport::holds_lock(file));
  EXPECT_EQ(reports, 1);
  EXPECT_EQ(outside_sqlite(file, "PRAGMA integrity_check"), "ok");
  // Subscriptions go first, then the service, and the folder last, so nothing is still using the
  // store when its files are removed.
  stores::forget_subscribers();
  service_.reset();
  std::filesystem::remove_all(home);
}

}  // namespace

namespace {

TEST(PlaceNamesSetting, ReadsTheAddressOrNothing) {
  // The process id keeps test runs that overlap from sharing a folder.
  const auto folder = std::filesystem::temp_directory_path() / ("tovra-settings-" + std::to_string(::getpid()));
  std::filesystem::create_directories(folder);
  const auto file = folder / "settings.json";
  // The file does not exist yet, and that reads as no address. A value of the wrong type, a
  // document that is not an object and unparsable text all read the same way below.
  EXPECT_EQ(system_requests::location::place_names_address(file), "");
  for (const auto& [text, address] : std::vector<std::pair<std::string, std::string>>{
           {R"({"placeNamesAddress": "http://127.0.0.1:9/nominatim", "openAtLogin": true})",
            "http://127.0.0.1:9/nominatim"},
           {R"({"placeNamesAddress": 5})", ""},
           {R"(["placeNamesAddress"])", ""},
           {"not json", ""}}) {
    // The temporary stream truncates the file and closes at the end of the statement, so the text
    // is on disk before it is read.
    std::ofstream(file) << text;
    EXPECT_EQ(system_requests::location::place_names_address(file), address) << text;
  }
  std::filesystem::remove_all(folder);
}

}  // namespace
