#include "system/stores/local_stores.hpp"

#include "platform/confirm_dialog.hpp"
#include "system/contacts/book_store.hpp"
#include "system/stores/retired_stores.hpp"
#include "system/calendar/eds_store.hpp"
#include "system/app_cell.hpp"
#include "system/confirm.hpp"

#include <glib.h>

#include <cstdio>
#include <map>
#include <mutex>
#include <optional>
#include <set>

namespace system_requests::stores {

namespace {

std::mutex folder_mutex;
std::optional<std::filesystem::path> chosen_folder;

}  // namespace

bool use_folder(std::filesystem::path chosen) {
  std::lock_guard lock(folder_mutex);
  if (chosen_folder) return false;
  chosen_folder = std::move(chosen);
  return true;
}

std::filesystem::path folder() {
  std::lock_guard lock(folder_mutex);
  if (!chosen_folder) chosen_folder = std::filesystem::path(g_get_user_data_dir()) / "tovra-app";
  g_mkdir_with_parents(chosen_folder->c_str(), 0700);
  return *chosen_folder;
}

std::filesystem::path file_of(const StoredService& service) { return folder() / service.file; }

namespace {

std::unique_ptr<RecordStore> open_file_store(const std::filesystem::path& file) {
  auto store = SqliteRecordStore::open(file);
  if (!store) {
    std::fprintf(stderr, "failed to open the store %s: %s\n", file.c_str(), store.error().c_str());
    return nullptr;
  }
  return std::make_unique<SqliteRecordStore>(std::move(*store));
}

// The store a service's worker keeps, made on the worker's thread.
std::unique_ptr<RecordStore> open_store(const StoredService& service) {
  if (service.name == calendar_service.name)
    return calendar::open_on_data_server(calendar::Half::events, feed_for(file_of(service)), folder());
  if (service.name == reminders_service.name)
    return calendar::open_on_data_server(calendar::Half::tasks, feed_for(file_of(service)), folder());
  if (service.name == contacts_service.name)
    return contacts::open_book_store(feed_for(file_of(service)), file_of(service), folder() / access_file_name);
  return open_file_store(file_of(service));
}

// The access record kept by a store on the data server, asked of its worker: the store answers
// when the data server is not there.
std::expected<std::string, std::string> access_through_worker(const StoredService& service) {
  std::string state;
  auto asked = worker_for(service).run([&](RecordStore& store) -> Outcome {
    auto access = store.access(std::string(service.name));
    if (!access) return std::unexpected(Failure::problem(access.error()));
    state = access_text(*access);
    return json(nullptr);
  });
  if (!asked) return std::unexpected(asked.error().text);
  return state;
}

// Whether a service on the data server has its store open (its access record is then read straight
// from the access file, as its worker may be waiting on the person); none for a service of its own file.
std::optional<bool> opened_on_data_server(const StoredService& service) {
  if (service.name == calendar_service.name) return calendar::data_server_opened(calendar::Half::events);
  if (service.name == reminders_service.name) return calendar::data_server_opened(calendar::Half::tasks);
  if (service.name == contacts_service.name) return contacts::books_opened();
  return std::nullopt;
}

// Whether the service's records are on the data server (an address book or calendar to read),
// rather than in a file of ours.
bool on_data_server(const StoredService& service) {
  return service.name == calendar_service.name || service.name == reminders_service.name ||
         service.name == contacts_service.name;
}

// The service's access record in `file`, read through one long-lived connection per file, kept for
// every check: a burst of checks must not open a connection each.
std::expected<Access, std::string> access_in_file(const std::filesystem::path& file, const StoredService& service) {
  struct Reader {
    std::mutex mutex;
    std::optional<SqliteRecordStore> store;
  };
  static std::mutex readers_mutex;
  static std::map<std::filesystem::path, std::unique_ptr<Reader>> readers;
  Reader* reader = nullptr;
  {
    std::lock_guard lock(readers_mutex);
    auto& slot = readers[file];
    if (!slot) slot = std::make_unique<Reader>();
    reader = slot.get();
  }
  std::lock_guard lock(reader->mutex);
  if (!reader->store) {
    auto opened = SqliteRecordStore::open(file);
    if (!opened) return std::unexpected(std::string(service.display) + " could not be opened: " + opened.error());
    reader->store.emplace(std::move(*opened));
  }
  auto access = reader->store->access(std::string(service.name));
  if (!access) return std::unexpected(std::string(service.display) + " could not be read: " + access.error());
  return *access;
}

// When the change watch may open a data server store: reading every address book and calendar
// costs seconds of work and memory, so not while the app's window is first drawn, and not before
// the person has allowed the service (or while an old private file still waits to be moved in).
// A tool or an access check opens it at once, whatever this says.
Worker::Ready open_when_allowed(const StoredService& service) {
  const auto earliest = std::chrono::steady_clock::now() + std::chrono::seconds(2);
  return [service, earliest] {
    if (std::chrono::steady_clock::now() < earliest) return false;
    const auto old_file = service.name == contacts_service.name ? file_of(service) : folder() / "events.sqlite";
    std::error_code error;
    if (std::filesystem::exists(old_file, error)) return true;
    return access_in_file(folder() / access_file_name, service).value_or(Access::not_asked) == Access::allowed;
  };
}

}  // namespace

Worker& worker_for(const StoredService& service) {
  static std::mutex mutex;
  static std::map<std::string_view, std::unique_ptr<Worker>> workers;
  std::lock_guard lock(mutex);
  auto& worker = workers[service.name];
  if (!worker) {
    const std::string name(service.name);
    worker = Worker::start(
        std::string(service.display), [service]() -> std::unique_ptr<RecordStore> { return open_store(service); },
        [name](RecordStore& store) { return store.access(name).value_or(Access::not_asked) == Access::allowed; },
        on_data_server(service) ? open_when_allowed(service) : nullptr);
  }
  return *worker;
}

Outcome on_store(const StoredService& service, std::function<Outcome(RecordStore&)> body) {
  return worker_for(service).run([body = std::move(body)](RecordStore& store) -> Outcome {
    if (auto looked = store.changed_elsewhere(); !looked) return std::unexpected(Failure::problem(looked.error()));
    return body(store);
  });
}

std::expected<std::string, std::string> access_state(const StoredService& service) {
  const auto on_data_server = opened_on_data_server(service);
  if (on_data_server == false) return access_through_worker(service);
  const auto file = on_data_server.has_value() ? folder() / access_file_name : file_of(service);
  auto access = access_in_file(file, service);
  if (!access) return std::unexpected(access.error());
  return std::string(access_text(*access));
}

std::optional<bool> ask_through_dialog(const StoredService& service) {
  auto app = kept_app();
  if (!app) return std::nullopt;
  const std::string display(service.display);
  confirm::Question question{"Let The Tovra App use your " + display + "?",
                             "The Tovra App can then read and change what is in " + display + " on this computer.",
                             "Allow",
                             "Don't Allow",
                             {},
                             std::nullopt};
  auto heard = confirm::ask_and_wait(*app, question, confirm_dialog::ask_person);
  if (!heard) return std::nullopt;
  return *heard == confirm::Said::yes;
}

Outcome with_access(RecordStore& store, const StoredService& service, const AskAccess& ask,
                    const std::function<Outcome(RecordStore&)>& tool) {
  const std::string name(service.name);
  auto access = store.access(name);
  if (!access) return std::unexpected(Failure::problem(access.error()));
  if (*access == Access::not_asked) {
    const auto answered = ask(service);
    if (!answered) return std::unexpected(Failure::denied());
    const bool granted = *answered;
    if (auto saved = store.set_access(name, granted ? Access::allowed : Access::denied); !saved)
      return std::unexpected(Failure::problem(saved.error()));
    access = granted ? Access::allowed : Access::denied;
  }
  if (*access != Access::allowed) return std::unexpected(Failure::denied());
  return tool(store);
}

void watch(const StoredService& service, std::function<void()> on_change) {
  auto& worker = worker_for(service);
  const auto file = file_of(service);
  feed_for(file).subscribe(std::move(on_change));
  // One worker per file looks, so a change made by another program is told once. A look is one
  // PRAGMA, so once a second costs nothing worth saving.
  static std::mutex mutex;
  static std::set<std::filesystem::path> looked;
  std::lock_guard lock(mutex);
  if (looked.insert(file).second)
    worker.look_every(std::chrono::seconds(1), [](RecordStore& store) { (void)store.changed_elsewhere(); });
}

}  // namespace system_requests::stores
