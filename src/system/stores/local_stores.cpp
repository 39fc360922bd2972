#include "system/stores/local_stores.hpp"

#include "eds/calls.hpp"
#include "eds/eds.hpp"
#include "eds/presence.hpp"
#include "file_changes/file_changes.hpp"
#include "shell_texts/shell_texts.hpp"
#include "system/app_cell.hpp"
#include "system/confirm.hpp"
#include "system/own_files.hpp"
#include "system/stores/reopened_store.hpp"
#include "system/stores/retired_stores.hpp"
#include "unicode/text.hpp"

#include <glib.h>

#include <algorithm>
#include <cstdio>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <utility>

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

std::filesystem::path folder_path() {
  std::lock_guard lock(folder_mutex);
  return chosen_folder.value_or(std::filesystem::path(g_get_user_data_dir()) / "tovra-app");
}

std::filesystem::path folder() {
  std::lock_guard lock(folder_mutex);
  if (!chosen_folder) chosen_folder = std::filesystem::path(g_get_user_data_dir()) / "tovra-app";
  g_mkdir_with_parents(chosen_folder->c_str(), 0700);
  // The stores' folder is the app's own: the file tools leave it alone.
  static bool kept = false;
  if (!std::exchange(kept, true)) own_files::keep_folder(*chosen_folder);
  return *chosen_folder;
}

std::filesystem::path file_of(const StoredService& service) { return folder() / service.file; }

// NOLINTNEXTLINE(performance-unnecessary-value-param): an OpenStore, whose type takes the site to keep
std::unique_ptr<RecordStore> no_store(StoreSite) { return nullptr; }

namespace {

std::unique_ptr<RecordStore> open_file_store(const std::filesystem::path& file) {
  auto store = SqliteRecordStore::open(file);
  if (!store) {
    std::fprintf(stderr, "failed to open the store %s: %s\n", file.c_str(), store.error().c_str());
    return nullptr;
  }
  return std::make_unique<SqliteRecordStore>(std::move(*store));
}

// The access record of a service in `file`, read or written through one long-lived connection per
// file, kept for every check: a burst of checks must not open a connection each.
template <class Use>
auto with_access_file(const std::filesystem::path& file, const StoredService& service, Use use)
    -> decltype(use(std::declval<SqliteRecordStore&>())) {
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
  return use(*reader->store);
}

std::expected<Access, std::string> access_in_file(const std::filesystem::path& file, const StoredService& service) {
  // No file, no record: asking is no reason to make the file, nor to load SQLite at start. A link
  // there, even a dangling one, is left for the store's open to refuse.
  std::error_code error;
  if (std::filesystem::symlink_status(file, error).type() == std::filesystem::file_type::not_found)
    return Access::not_asked;
  return with_access_file(file, service, [&](SqliteRecordStore& store) -> std::expected<Access, std::string> {
    auto access = store.access(std::string(service.name));
    if (!access) return std::unexpected(std::string(service.display) + " could not be read: " + access.error());
    return *access;
  });
}

// Whether the service's records are on the data server (an address book or calendar to read),
// rather than in a file of ours.
bool on_data_server(const StoredService& service) { return service.open != nullptr; }

// The access the person gave a service on the data server: the record in the access file, or, while
// the first builds' private file waits to be copied in, the record that file kept (it moves into
// the access file with the records). Read once from that file: it is renamed aside once copied.
std::expected<Access, std::string> recorded_access(const StoredService& service) {
  auto kept = access_in_file(folder() / access_file_name, service);
  if (!kept || *kept != Access::not_asked) return kept;
  if (service.first_file.empty()) return kept;
  const auto old = folder() / service.first_file;
  std::error_code error;
  if (!std::filesystem::exists(old, error)) return kept;
  auto store = SqliteRecordStore::open(old);
  if (!store) return kept;
  return store->access(std::string(service.name)).value_or(Access::not_asked);
}

// Why the service cannot be had at all: the data server is not on this computer. Asked of the bus
// alone, so nothing of the data server is loaded for it.
std::optional<std::string> data_server_absent(const StoredService& service) {
  auto present = eds::on_the_bus();
  if (!present) return std::string(service.display) + " could not be reached: " + present.error();
  if (!*present) return eds::missing_text(service.display);
  return std::nullopt;
}

// What the store of a service on the data server answers before it is open: the data server's
// absence, the app's own access record, and whether a look may open it.
ReopenedStore::Unopened unopened(const StoredService& service) {
  ReopenedStore::Unopened out;
  out.absent = [service] { return data_server_absent(service); };
  out.access = [service](const std::string&) { return recorded_access(service); };
  out.set_access = [service](const std::string& name, Access access) {
    return with_access_file(folder() / access_file_name, service,
                            [&](SqliteRecordStore& store) { return store.set_access(name, access); });
  };
  out.look_opens = [service] { return recorded_access(service).value_or(Access::not_asked) == Access::allowed; };
  return out;
}

// The store a service's worker keeps, made on the worker's thread: on the data server, the one the
// service opens (at its first use once the person allowed the service).
std::unique_ptr<RecordStore> open_store(const StoredService& service) {
  const auto file = file_of(service);
  if (service.open) return service.open(StoreSite{feed_for(file), folder(), file, unopened(service)});
  return open_file_store(file);
}

// A store on the data server is made (not opened: that waits for a use the person allowed) only
// after the app's window was first drawn.
Worker::Ready after_the_first_frame() {
  const auto earliest = std::chrono::steady_clock::now() + std::chrono::seconds(2);
  return [earliest] { return std::chrono::steady_clock::now() >= earliest; };
}

std::map<std::string_view, std::unique_ptr<Worker>>& workers(std::mutex*& mutex) {
  static std::mutex workers_mutex;
  // At the process's end the workers are joined while statics go, and a store may still be catching
  // up: what its reading uses and makes once, at first use, is made before the workers so it goes
  // after them (simdjson picks its implementation into such a static).
  static const bool made_first = unicode::valid_utf8({});
  static std::map<std::string_view, std::unique_ptr<Worker>> all;
  (void)made_first;
  mutex = &workers_mutex;
  return all;
}

}  // namespace

Worker& worker_for(const StoredService& service) {
  std::mutex* mutex = nullptr;
  auto& all = workers(mutex);
  std::lock_guard lock(*mutex);
  auto& worker = all[service.name];
  if (!worker) {
    const std::string name(service.name);
    // A store on the data server opens only once allowed, through its gate: it is never made
    // again when access is given.
    Worker::AccessTest allowed = [name](RecordStore& store) {
      return store.access(name).value_or(Access::not_asked) == Access::allowed;
    };
    if (on_data_server(service)) allowed = [](RecordStore&) { return true; };
    worker = Worker::start(
        std::string(service.display), [service]() -> std::unique_ptr<RecordStore> { return open_store(service); },
        std::move(allowed), on_data_server(service) ? after_the_first_frame() : nullptr);
  }
  return *worker;
}

Outcome on_store(const StoredService& service, std::function<Outcome(RecordStore&)> body, Worker::Kind kind) {
  // The request's time runs from now, its wait for the worker included, but not the worker's waits
  // for the person or for a store's opening meanwhile.
  const auto sent = eds::Clock::now();
  return worker_for(service).run(
      [body = std::move(body), sent](RecordStore& store) -> Outcome {
        eds::RequestTime request(sent + eds::call_limit() + eds::unhurried_since(sent));
        // Beside a call that waits, the store is read as it stands: what changed elsewhere is taken
        // in by the job that waits, once its call is over.
        if (!eds::serving_beside())
          if (auto looked = store.changed_elsewhere(); !looked)
            return std::unexpected(Failure::problem(looked.error()));
        return body(store);
      },
      kind);
}

bool stop_workers(std::chrono::milliseconds limit) {
  const auto until = std::chrono::steady_clock::now() + limit;
  std::vector<Worker*> started;
  {
    std::mutex* mutex = nullptr;
    auto& all = workers(mutex);
    std::lock_guard lock(*mutex);
    for (auto& [name, worker] : all) started.push_back(worker.get());
  }
  // Every job is answered that its store stopped before any call waiting on the data server is let
  // go: a call let go first fails as timed out, and its job could answer that first.
  for (Worker* worker : started) (void)worker->stop(std::chrono::milliseconds(0));
  eds::stop_waiting();
  bool ended = true;
  for (Worker* worker : started) {
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(until - std::chrono::steady_clock::now());
    ended = worker->stop(std::max(left, std::chrono::milliseconds(0))) && ended;
  }
  return ended;
}

std::expected<std::string, std::string> access_state(const StoredService& service) {
  std::expected<Access, std::string> access;
  if (on_data_server(service)) {
    // Nothing of the data server is opened for it: the bus says whether it is there, and the
    // access record is the app's own.
    if (auto why = data_server_absent(service)) return std::unexpected(*why);
    access = recorded_access(service);
  } else {
    access = access_in_file(file_of(service), service);
  }
  if (!access) return std::unexpected(access.error());
  return std::string(access_text(*access));
}

std::optional<bool> ask_through_dialog(const StoredService& service) {
  auto app = kept_app();
  const auto* dialog = app ? app->try_state<confirm::Dialog>() : nullptr;
  if (!dialog || !dialog->ask) return std::nullopt;
  // Asked where the desktop would ask, so in the desktop's language.
  auto texts = shell_texts::access_question(service.name, service.display, shell_texts::desktop_language());
  confirm::Question question{std::move(texts.asking),
                             std::move(texts.detail),
                             std::move(texts.allow),
                             std::move(texts.refuse),
                             {},
                             std::nullopt};
  auto heard = confirm::ask_and_wait(*app, question, dialog->ask);
  if (!heard) return std::nullopt;
  return *heard == confirm::Said::yes;
}

Outcome with_access(RecordStore& store, const StoredService& service, const AskAccess& ask,
                    const std::function<Outcome(RecordStore&)>& tool) {
  const std::string name(service.name);
  auto access = store.access(name);
  if (!access) return std::unexpected(Failure::problem(access.error()));
  if (*access == Access::not_asked) {
    // The person's time to answer is not the data server's: the request's time starts again after.
    std::optional<bool> answered;
    {
      eds::Unhurried asking;
      answered = ask(service);
    }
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
  // One worker per store looks, so a change made by another program is told once: a file's worker,
  // or each store on the data server (its look also connects again to a data server that ended,
  // and opens the store once the person allowed it). The worker looks when something happened:
  // a job, a signal of the data server's clients, a change of the file; and on a timer only while
  // the store waits for a pause to end. At rest it sleeps.
  static std::mutex mutex;
  static std::set<std::string> looked;
  static std::vector<std::unique_ptr<file_changes::FileChanges>> watched;
  std::lock_guard lock(mutex);
  if (!looked.insert(on_data_server(service) ? std::string(service.name) : file.string()).second) return;
  const auto look = [](RecordStore& store) { (void)store.changed_elsewhere(); };
  if (on_data_server(service)) {
    worker.look_when_stirred(look, [](RecordStore& store) { return store.next_look(); });
    return;
  }
  // Another program writing the file is heard through the file and its log.
  auto changes = file_changes::FileChanges::start({file, std::filesystem::path(file.string() + "-wal")},
                                                  [&worker] { worker.stir(); });
  if (!changes) {
    std::fprintf(stderr, "failed to watch %s: %s\n", file.c_str(), changes.error().c_str());
    worker.look_every(std::chrono::seconds(1), look);
    return;
  }
  watched.push_back(std::move(*changes));
  worker.look_when_stirred(look, [](RecordStore& store) { return store.next_look(); });
}

Outcome call_gated(const StoredService& service, const AskAccess& ask, bool reads,
                   std::function<Outcome(RecordStore&)> tool) {
  return on_store(
      service,
      // The job holds its own request: at the app's end its caller may be answered and gone first.
      [&service, ask, tool = std::move(tool)](RecordStore& store) { return with_access(store, service, ask, tool); },
      reads ? Worker::Kind::read : Worker::Kind::change);
}

SystemService stored_row(const StoredService& service,
                         std::function<Outcome(const std::string& tool, const json& args)> call) {
  return SystemService{
      std::string(service.name),
      [&service] { return access_state(service); },
      std::move(call),
      [&service](ChangeCallback callback) { watch(service, std::move(callback)); },
  };
}

}  // namespace system_requests::stores
