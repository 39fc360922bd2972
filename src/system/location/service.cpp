/*
 * Answers "get_location" by letting a worker wait on a future while the main thread drives the
 * location provider. The worker lists a promise through posted work, the provider's callbacks
 * fulfil it, and the worker then names the place and builds the answer. Asking for access comes
 * before the first fix, and the stored record decides whether that step is needed. Waiters, the
 * last fix and the change callback are shared under one lock, while naming has its own locks.
 * Watching for moves starts only after a fix or a live "allowed", so registering a callback
 * prompts nobody.
 */
#include "system/location/service.hpp"

#include "home_files/home_files.hpp"
#include "system/app_cell.hpp"
#include "system/local_time.hpp"
#include "system/stores/local_stores.hpp"

#include <glib.h>

#include <cstdio>
#include <future>
#include <map>
#include <mutex>

namespace system_requests::location {

namespace {

using location_provider::Reading;
using location_provider::Refusal;
using FixOutcome = std::expected<rules::Fix, Failure>;

constexpr const char* desktop_id = "se.quellmark.tovraapp";

Outcome problem(std::string text) { return std::unexpected(Failure::problem(std::move(text))); }

// The record is read and written on its store's worker, whose one connection also looks for
// another program's changes to it (a `--reset-access` of a second run).
stores::Access stored_access() {
  // The result leaves through this variable, since the store call itself can only return an
  // Outcome. A failed read or a missing record leaves it at not_asked.
  auto access = stores::Access::not_asked;
  auto read = stores::on_store(location_service, [&](stores::RecordStore& store) -> Outcome {
    access = store.access(std::string(location_service.name)).value_or(stores::Access::not_asked);
    return json(nullptr);
  });
  if (!read) std::fprintf(stderr, "failed to read the location answer: %s\n", read.error().text.c_str());
  return access;
}

// A failed write is only logged: the caller goes on, and the next read sees whatever the record
// held before.
void store_access(stores::Access access) {
  auto saved = stores::on_store(location_service, [&](stores::RecordStore& store) -> Outcome {
    if (auto set = store.set_access(std::string(location_service.name), access); !set)
      return std::unexpected(Failure::problem(set.error()));
    return json(nullptr);
  });
  if (!saved) std::fprintf(stderr, "failed to keep the location answer: %s\n", saved.error().text.c_str());
}

void post_to_main(std::function<void()> work) {
  if (auto app = kept_app()) {
    app->on_main(std::move(work));
    return;
  }
  // GLib carries only a plain pointer, so the work moves to the heap. The destroy notification
  // deletes it after its single run on the default main context.
  auto* job = new std::function<void()>(std::move(work));
  g_main_context_invoke_full(
      nullptr, G_PRIORITY_DEFAULT,
      [](gpointer data) -> gboolean {
        (*static_cast<std::function<void()>*>(data))();
        return G_SOURCE_REMOVE;
      },
      job, [](gpointer data) { delete static_cast<std::function<void()>*>(data); });
}

// Waits without taking the value, so the caller can still call get() afterwards. On false the
// promise may yet be fulfilled, which is why promises here are shared with the posted work.
template <class T>
bool arrived(std::future<T>& future, std::chrono::milliseconds within) {
  return future.wait_for(within) == std::future_status::ready;
}

}  // namespace

// Lives in a shared_ptr because posted work and late provider callbacks can outlast the Service.
// Posted work holds it strongly; callbacks that go back into it hold it weakly, as it owns the
// provider and a strong hold could form a cycle.
struct Service::State : std::enable_shared_from_this<State> {
  Options options;

  // The listener: touched on the main thread; the lock only keeps a test's look safe.
  std::mutex listener_mutex;
  // One counter serves both maps, so an id names a single waiter. It is raised before use, so the
  // first id is 1.
  std::uint64_t last_waiter = 0;
  std::map<std::uint64_t, std::shared_ptr<std::promise<FixOutcome>>> fix_waiters;
  std::map<std::uint64_t, std::shared_ptr<std::promise<void>>> authorisation_waiters;
  ChangeCallback listening;
  std::optional<rules::Fix> last_location;
  bool question_failed = false;  // the last question ended in an error, not an answer
  bool hooked = false;

  std::mutex provider_mutex;
  std::mutex waiting_mutex;
  ChangeCallback waiting;  // until watching starts

  std::mutex named_mutex;
  // The fix that was named, not the latest one: small steps add up against it until the place is
  // looked up again.
  std::optional<std::pair<rules::Fix, rules::PlaceName>> last_named;

  std::mutex naming_mutex;
  std::optional<std::shared_future<std::optional<rules::PlaceName>>> naming;

  // The lock makes sure only one provider is created. The reference stays good after unlocking
  // because the pointer, once set, is not replaced.
  location_provider::LocationProvider& provider() {
    std::lock_guard lock(provider_mutex);
    if (!options.provider) options.provider = location_provider::geoclue(desktop_id);
    return *options.provider;
  }
  void post(std::function<void()> work) {
    if (options.post)
      options.post(std::move(work));
    else
      post_to_main(std::move(work));
  }
  stores::Access read_access() { return options.read_access ? options.read_access() : stored_access(); }
  void write_access(stores::Access access) {
    if (options.write_access)
      options.write_access(access);
    else
      store_access(access);
  }

  // Main thread from here to `did_fail`.
  void hook() {
    {
      std::lock_guard lock(listener_mutex);
      if (hooked) return;
      hooked = true;
    }
    provider().on_reading([weak = weak_from_this()](Reading reading) {
      if (auto self = weak.lock()) self->did_update(reading);
    });
  }

  void did_update(const Reading& reading) {
    // The offset is taken for the time of measurement, not for now, so the answer shows the local
    // time that applied then.
    const rules::Fix fix{reading.latitude, reading.longitude, reading.accuracy, reading.measured,
                         local_time::local_offset_near(reading.measured)};
    std::map<std::uint64_t, std::shared_ptr<std::promise<FixOutcome>>> waiters;
    std::optional<rules::Fix> previous;
    ChangeCallback report;
    {
      std::lock_guard lock(listener_mutex);
      // Swapping empties the list under the lock, so no promise can be fulfilled twice, which
      // would throw. Fulfilling and reporting happen after unlocking, so a callback may take the
      // lock itself.
      waiters.swap(fix_waiters);
      previous = last_location;
      last_location = fix;
      report = listening;
    }
    for (auto& [id, waiter] : waiters) waiter->set_value(fix);
    // The first fix has nothing to compare with and reports no move. Later ones are compared with
    // the fix just before, whether or not that one was reported.
    if (previous && report && rules::moved_beyond(*previous, fix)) report();
  }

  // One failure ends the wait of all listed fix waiters, not just the one whose start failed. A
  // denial is an answer and is not logged; the last known location stays.
  void did_fail(const Refusal& refusal) {
    std::map<std::uint64_t, std::shared_ptr<std::promise<FixOutcome>>> waiters;
    {
      std::lock_guard lock(listener_mutex);
      waiters.swap(fix_waiters);
    }
    if (!refusal.denied) std::fprintf(stderr, "the location service failed: %s\n", refusal.text.c_str());
    const Failure failure = refusal.denied ? Failure::denied() : Failure::problem(std::string(rules::not_available));
    for (auto& [id, waiter] : waiters) waiter->set_value(std::unexpected(failure));
  }

  void ask(std::uint64_t id, std::shared_ptr<std::promise<void>> waiter) {
    hook();
    // Read again on the main thread: another worker's question may have been answered since the
    // caller looked, and then nobody is asked twice.
    if (read_access() != stores::Access::not_asked) {
      waiter->set_value();
      return;
    }
    {
      std::lock_guard lock(listener_mutex);
      // Listed before the start, so an answer that comes back at once finds the waiter.
      authorisation_waiters.emplace(id, std::move(waiter));
    }
    provider().start([weak = weak_from_this()](std::expected<void, Refusal> started) {
      auto self = weak.lock();
      // The record is written before the waiters wake, because their signal carries no value and
      // they read the record again. An error writes nothing, so it stays not_asked and the next
      // call asks anew.
      if (!self) return;
      // Only that the person was asked counts later: GeoClue answers each time.
      if (started)
        self->write_access(stores::Access::allowed);
      else if (started.error().denied)
        self->write_access(stores::Access::denied);
      else
        std::fprintf(stderr, "the location service failed: %s\n", started.error().text.c_str());
      std::map<std::uint64_t, std::shared_ptr<std::promise<void>>> waiters;
      {
        std::lock_guard lock(self->listener_mutex);
        self->question_failed = !started && !started.error().denied;
        waiters.swap(self->authorisation_waiters);
      }
      for (auto& [unused, w] : waiters) w->set_value();
    });
  }

  // Listed first, then started: a reading the provider already has is handed over at once,
  // otherwise the waiter stays listed until the reading handler or a failure reaches it.
  void request_fix(std::uint64_t id, std::shared_ptr<std::promise<FixOutcome>> waiter) {
    hook();
    {
      std::lock_guard lock(listener_mutex);
      fix_waiters.emplace(id, std::move(waiter));
    }
    provider().start([weak = weak_from_this()](std::expected<void, Refusal> started) {
      auto self = weak.lock();
      if (!self) return;
      if (!started) {
        self->did_fail(started.error());
      } else if (auto reading = self->provider().current()) {
        self->did_update(*reading);
      }
    });
  }

  // Takes the callback out, so repeated calls after each fix do nothing until watch_changes gives
  // a new one. The explicit nullptr matters, as a moved-from function has no specified content.
  void start_watching() {
    ChangeCallback callback;
    {
      std::lock_guard lock(waiting_mutex);
      callback = std::move(waiting);
      waiting = nullptr;
    }
    if (!callback) return;
    // The record of having asked is the file's only content: another program changing it is news.
    if (!options.read_access) stores::watch(location_service, callback);
    // The start's own result is ignored: readings come through the handler, and the caller has
    // just seen the provider answer.
    post([self = shared_from_this(), callback = std::move(callback)] {
      self->hook();
      {
        std::lock_guard lock(self->listener_mutex);
        self->listening = callback;
      }
      self->provider().start([](std::expected<void, Refusal>) {});
    });
  }

  // One naming at a time: a caller that finds one under way takes its answer.
  std::optional<rules::PlaceName> name_place(const rules::Fix& fix) {
    if (!options.namer) return std::nullopt;
    std::promise<std::optional<rules::PlaceName>> mine;
    std::shared_future<std::optional<rules::PlaceName>> theirs;
    {
      std::lock_guard lock(naming_mutex);
      if (naming)
        theirs = *naming;
      else
        naming = mine.get_future().share();
    }
    if (theirs.valid()) {
      if (theirs.wait_for(options.naming_wait) != std::future_status::ready) return std::nullopt;
      return theirs.get();
    }
    auto place = options.namer->name(fix.latitude, fix.longitude, options.naming_wait);
    {
      std::lock_guard lock(naming_mutex);
      // Cleared before the value is set: from here a new caller starts its own lookup, while those
      // already joined hold copies of the shared future and still get this answer.
      naming.reset();
    }
    mine.set_value(place);
    return place;
  }

  // GeoClue's answer now: a start, which its agent answers from the person's earlier choice.
  std::expected<void, Refusal> live_answer() {
    // Shared with the callback, so an answer after the timeout still has a promise to fulfil. The
    // timeout is marked as not denied, so access() reports an error rather than a refusal.
    auto waiter = std::make_shared<std::promise<std::expected<void, Refusal>>>();
    auto answer = waiter->get_future();
    post([self = shared_from_this(), waiter] {
      self->hook();
      self->provider().start([waiter](std::expected<void, Refusal> started) { waiter->set_value(started); });
    });
    if (!arrived(answer, options.authorisation_wait))
      return std::unexpected(Refusal{false, "the location service did not answer in time"});
    return answer.get();
  }

  // True when there is no location service to ask at all (said in the log).
  bool missing() {
    auto why = provider().missing();
    if (why) std::fprintf(stderr, "no location service: %s\n", why->c_str());
    return why.has_value();
  }

  // Blocks while the main thread works, so call it from another thread. With the default options
  // the waits add up to at most 170 + 60 + 10 = 240 seconds.
  Outcome get_location() {
    if (missing()) return problem(std::string(rules::not_available));
    if (!provider().available()) return std::unexpected(Failure::denied());
    if (read_access() == stores::Access::not_asked) {
      auto waiter = std::make_shared<std::promise<void>>();
      auto signal = waiter->get_future();
      const auto id = next_id();
      post([self = shared_from_this(), id, waiter] { self->ask(id, waiter); });
      // A waiter that outlived its wait is taken off the list, so none piles up.
      if (!arrived(signal, options.authorisation_wait))
        post([self = shared_from_this(), id] {
          std::lock_guard lock(self->listener_mutex);
          self->authorisation_waiters.erase(id);
        });
    }
    // Not answered; once asked, the fix itself brings GeoClue's answer.
    if (read_access() == stores::Access::not_asked) {
      std::lock_guard lock(listener_mutex);
      return question_failed ? problem(std::string(rules::not_available)) : std::unexpected(Failure::denied());
    }

    auto waiter = std::make_shared<std::promise<FixOutcome>>();
    auto outcome = waiter->get_future();
    const auto id = next_id();
    post([self = shared_from_this(), id, waiter] { self->request_fix(id, waiter); });
    if (!arrived(outcome, options.fix_wait)) {
      post([self = shared_from_this(), id] {
        std::lock_guard lock(self->listener_mutex);
        self->fix_waiters.erase(id);
      });
      return problem(std::string(rules::no_fix));
    }
    auto fix = outcome.get();
    if (!fix) return std::unexpected(fix.error());
    start_watching();

    {
      std::lock_guard lock(named_mutex);
      // Within the larger accuracy the earlier place is reused, but with the new fix's coordinates
      // and time. With accuracies of 30 m, a fix 25 m from the named one needs no lookup.
      if (last_named && !rules::moved_beyond(last_named->first, *fix)) return rules::answer(*fix, last_named->second);
    }
    auto place = name_place(*fix);
    // Only a found place is kept, so a failed naming is tried again next time; the answer then has
    // a null place but is not an error.
    if (place) {
      std::lock_guard lock(named_mutex);
      last_named = std::pair{*fix, *place};
    }
    return rules::answer(*fix, place);
  }

  std::uint64_t next_id() {
    std::lock_guard lock(listener_mutex);
    return ++last_waiter;
  }
};

Service::Service(Options options) : state_(std::make_shared<State>()) { state_->options = std::move(options); }

// Never puts the first question: a record of not_asked returns before any start. Otherwise it can
// block for up to authorisation_wait on the main thread's answer.
std::expected<std::string, std::string> Service::access() {
  if (state_->missing()) return std::unexpected(std::string(rules::not_available));
  if (!state_->provider().available()) return std::string("denied");
  if (state_->read_access() == stores::Access::not_asked) return std::string("not_asked");
  // Asked before: what GeoClue says now, which the person may have changed since.
  auto live = state_->live_answer();
  if (live) {
    state_->start_watching();
    return std::string("allowed");
  }
  if (live.error().denied) return std::string("denied");
  std::fprintf(stderr, "the location service failed: %s\n", live.error().text.c_str());
  return std::unexpected(std::string(rules::not_available));
}

Outcome Service::call(const std::string& tool, const json&) {
  if (tool != "get_location") return problem(no_tool(rules::display, tool));
  return state_->get_location();
}

// Only stores the callback. A later one replaces it if watching has not taken it yet, else it
// waits for the next fix or "allowed" answer and then replaces the one listening.
void Service::watch_changes(ChangeCallback callback) {
  std::lock_guard lock(state_->waiting_mutex);
  state_->waiting = std::move(callback);
}

std::pair<std::size_t, std::size_t> Service::waiters() {
  std::lock_guard lock(state_->listener_mutex);
  return {state_->fix_waiters.size(), state_->authorisation_waiters.size()};
}

// Each function holds its own copy of the pointer, so the service lives as long as the row does.
SystemService row(const std::shared_ptr<Service>& service) {
  return SystemService{
      "location",
      [service] { return service->access(); },
      [service](const std::string& tool, const json& args) { return service->call(tool, args); },
      [service](ChangeCallback callback) { service->watch_changes(std::move(callback)); },
  };
}

// An unreadable file, a root that is no object and a value that is no string, such as a number,
// all count as no setting.
std::string place_names_address(const std::filesystem::path& settings) {
  auto read = home_files::read_json(settings);
  if (!read || !read->is_object()) return {};
  auto it = read->find("placeNamesAddress");
  return it != read->end() && it->is_string() ? it->get<std::string>() : std::string();
}

namespace {

// The place-name service's address is a setting (settings.json "placeNamesAddress"; without it,
// geocode-glib's own), read when the first place is named.
class SetNamer final : public PlaceNamer {
 public:
  std::optional<rules::PlaceName> name(double latitude, double longitude, std::chrono::milliseconds within) override {
    // Workers may name places at the same time, so call_once builds the namer for the first and
    // holds the others until it is ready. A later change to the setting is not picked up.
    std::call_once(made_, [this] { namer_ = geocoder(place_names_address(stores::folder() / "settings.json")); });
    return namer_->name(latitude, longitude, within);
  }

 private:
  std::once_flag made_;
  std::unique_ptr<PlaceNamer> namer_;
};

}  // namespace

// Repeated calls share one service, with its waiters and last place. It is never destroyed, so
// threads still running at exit do not lose it.
SystemService row() {
  static auto* service =
      new std::shared_ptr<Service>(std::make_shared<Service>(Options{.namer = std::make_shared<SetNamer>()}));
  return row(*service);
}

}  // namespace system_requests::location
