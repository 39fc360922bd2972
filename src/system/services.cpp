#include "system/services.hpp"

#include "system/calendar/service.hpp"
#include "system/contacts/service.hpp"
#include "system/files/service.hpp"
#include "system/messages/service.hpp"
#include "system/reminders/service.hpp"
#include "system/stores/local_stores.hpp"

#include <algorithm>
#include <vector>

namespace system_requests {

std::string no_tool(std::string_view display, std::string_view tool) {
  return std::string(display) + " has no tool \"" + std::string(tool) + "\".";
}

std::function<Outcome(const std::string&, const json&)> not_built_yet(std::string_view display,
                                                                      std::initializer_list<std::string_view> tools) {
  return [display, names = std::vector<std::string_view>(tools)](const std::string& tool, const json&) -> Outcome {
    if (std::find(names.begin(), names.end(), tool) == names.end())
      return std::unexpected(Failure::problem(no_tool(display, tool)));
    return std::unexpected(Failure::unavailable());
  };
}

namespace {

SystemService missing_row(std::string name, std::string_view display, std::string access,
                          std::initializer_list<std::string_view> tools) {
  return SystemService{
      std::move(name),
      [access]() -> std::expected<std::string, std::string> { return access; },
      not_built_yet(display, tools),
      [](ChangeCallback) {},
  };
}

std::vector<SystemService> make_table() {
  std::vector<SystemService> rows;
  rows.push_back(calendar::row());
  rows.push_back(contacts::row());
  // No photo library on this computer: the facility counts as off.
  rows.push_back(missing_row("photos", "Photos", "denied",
                             {"list_albums", "find_photos", "get_thumbnail", "get_photo", "open_photo",
                              "open_photo_with"}));
  rows.push_back(messages::row());
  rows.push_back(reminders::row());
  // No location provider yet: location services count as off.
  rows.push_back(missing_row("location", "Location Services", "denied", {"get_location"}));
  rows.push_back(files::service_row());
  return rows;
}

}  // namespace

ServiceTable system_services() {
  static const std::vector<SystemService> table = make_table();
  return table;
}

const SystemService* service_named(ServiceTable table, std::string_view name) {
  for (const auto& row : table)
    if (row.name == name) return &row;
  return nullptr;
}

}  // namespace system_requests
