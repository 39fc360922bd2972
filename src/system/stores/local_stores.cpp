#include "system/stores/local_stores.hpp"

#include "platform/confirm_dialog.hpp"
#include "system/app_cell.hpp"
#include "system/confirm.hpp"

#include <glib.h>

#include <cstdio>
#include <map>
#include <mutex>
#include <optional>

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

std::filesystem::path file_of(const StoreSpec& spec) { return folder() / spec.file; }

Worker& worker_for(const StoreSpec& spec) {
  static std::mutex mutex;
  static std::map<std::string_view, std::unique_ptr<Worker>> workers;
  std::lock_guard lock(mutex);
  auto& worker = workers[spec.service];
  if (!worker) {
    const std::string service(spec.service);
    worker = Worker::start(
        std::string(spec.display),
        [file = file_of(spec)]() -> std::unique_ptr<RecordStore> {
          auto store = SqliteRecordStore::open(file);
          if (!store) {
            std::fprintf(stderr, "failed to open the store %s: %s\n", file.c_str(), store.error().c_str());
            return nullptr;
          }
          return std::make_unique<SqliteRecordStore>(std::move(*store));
        },
        [service](RecordStore& store) { return store.access(service).value_or(Access::not_asked) == Access::allowed; });
  }
  return *worker;
}

std::string access_state(const StoreSpec& spec) {
  auto store = SqliteRecordStore::open(file_of(spec));
  // A store that cannot be read cannot be used either.
  if (!store) return "denied";
  auto access = store->access(std::string(spec.service));
  return std::string(access_text(access.value_or(Access::denied)));
}

bool ask_through_dialog(const StoreSpec& spec) {
  auto app = kept_app();
  if (!app) return false;
  const std::string display(spec.display);
  confirm::Question question{"Let Tovra use your " + display + "?",
                             "Tovra can then read and change what is in " + display + " on this computer.",
                             "Allow",
                             "Don't Allow",
                             {},
                             std::nullopt};
  auto heard = confirm::ask_and_wait(*app, question, confirm_dialog::ask_person);
  return heard && *heard == confirm::Said::yes;
}

Outcome with_access(RecordStore& store, const StoreSpec& spec, const AskAccess& ask,
                    const std::function<Outcome(RecordStore&)>& tool) {
  const std::string service(spec.service);
  auto access = store.access(service);
  if (!access) return std::unexpected(Failure::problem(access.error()));
  if (*access == Access::not_asked) {
    const bool granted = ask(spec);
    if (auto saved = store.set_access(service, granted ? Access::allowed : Access::denied); !saved)
      return std::unexpected(Failure::problem(saved.error()));
    access = granted ? Access::allowed : Access::denied;
  }
  if (*access != Access::allowed) return std::unexpected(Failure::denied());
  return tool(store);
}

void watch(const StoreSpec& spec, std::function<void()> on_change) {
  worker_for(spec);
  feed_for(file_of(spec)).subscribe(std::move(on_change));
}

}  // namespace system_requests::stores
