#include "app/reset_access.hpp"

#include "system/calendar/service.hpp"
#include "system/contacts/service.hpp"
#include "system/location/service.hpp"
#include "system/photos/service.hpp"
#include "system/reminders/service.hpp"
#include "system/stores/local_stores.hpp"
#include "system/stores/record_store.hpp"
#include "system/stores/retired_stores.hpp"

#include <sys/stat.h>

#include <array>
#include <cstdio>

namespace app {

namespace {

namespace stores = system_requests::stores;

// The services whose choice the app records; Messages and Files keep none.
constexpr std::array<const stores::StoredService*, 5> recorded{
    &system_requests::calendar::calendar_service, &system_requests::contacts::contacts_service,
    &system_requests::photos::photos_service, &system_requests::reminders::reminders_service,
    &system_requests::location::location_service};

std::string known_names() {
  std::string names;
  for (const auto* service : recorded) names += std::string(service->name) + ", ";
  return names + "or all";
}

std::expected<std::string, std::string> forget(const stores::StoredService& service,
                                               const std::filesystem::path& folder) {
  const std::string name(service.name);
  // Contacts live on the data server; their access record is in the app's own access file.
  const bool contacts = name == system_requests::contacts::contacts_service.name;
  const auto file = folder / (contacts ? stores::access_file_name : service.file);
  // No store file: nothing was ever recorded, and none is made here.
  struct stat seen {};
  if (::lstat(file.c_str(), &seen) != 0) return name + ": no choice was recorded.";
  auto store = stores::SqliteRecordStore::open(file);
  if (!store) return std::unexpected(name + ": the choice could not be forgotten: " + store.error());
  auto access = store->access(name);
  if (!access) return std::unexpected(name + ": the choice could not be read: " + access.error());
  if (*access == stores::Access::not_asked) return name + ": no choice was recorded.";
  if (auto saved = store->set_access(name, stores::Access::not_asked); !saved)
    return std::unexpected(name + ": the choice could not be forgotten: " + saved.error());
  return name + ": the choice (" + std::string(stores::access_text(*access)) +
         ") is forgotten; Tovra asks again next time.";
}

// The services `service` names, or the problem with the name. Messages and Files are known but
// record no choice: they name none.
std::expected<std::vector<const stores::StoredService*>, std::string> named(const std::string& service) {
  std::vector<const stores::StoredService*> found;
  for (const auto* row : recorded)
    if (service == "all" || service == row->name) found.push_back(row);
  if (!found.empty() || service == "messages" || service == "files") return found;
  return std::unexpected("There is no service \"" + service + "\" to reset: use " + known_names() + ".");
}

}  // namespace

std::string reset_access_services() { return known_names(); }

std::expected<std::vector<std::string>, std::string> reset_access(const std::string& service,
                                                                  const std::filesystem::path& folder) {
  const auto services = named(service);
  if (!services) return std::unexpected(services.error());
  if (services->empty()) return std::vector<std::string>{service + ": the app records no choice for it."};
  std::vector<std::string> lines;
  for (const auto* row : *services) {
    auto forgotten = forget(*row, folder);
    if (!forgotten) return std::unexpected(forgotten.error());
    lines.push_back(std::move(*forgotten));
  }
  return lines;
}

int run_reset_access(const std::string& service) {
  // Looked in, never made: without an app home there is no choice to forget.
  const auto done = reset_access(service, system_requests::stores::folder_path());
  if (!done) {
    std::fprintf(stderr, "%s\n", done.error().c_str());
    return 1;
  }
  for (const auto& line : *done) std::printf("%s\n", line.c_str());
  return 0;
}

}  // namespace app
