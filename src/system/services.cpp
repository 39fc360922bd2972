#include "system/services.hpp"

#include "system/contacts/service.hpp"
#include "system/files/service.hpp"
#include "system/location/service.hpp"
#include "system/photos/service.hpp"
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

SystemService store_row(const stores::StoredService& service, std::initializer_list<std::string_view> tools) {
  return SystemService{
      std::string(service.name),
      [service] { return stores::access_state(service); },
      not_built_yet(service.display, tools),
      [service](ChangeCallback callback) { stores::watch(service, std::move(callback)); },
  };
}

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
  rows.push_back(store_row(stores::calendar_service,
                           {"list_calendars", "list_events", "create_event", "update_event", "delete_event"}));
  rows.push_back(contacts::row());
  rows.push_back(photos::row());
  // Access to Messages is refused only for lack of permission, which a missing database is not.
  rows.push_back(missing_row("messages", "Messages", "allowed",
                             {"list_messages", "search_messages", "get_conversation", "list_conversations",
                              "open_conversation", "get_attachment", "open_attachment", "open_attachment_with",
                              "show_attachment", "send_message"}));
  rows.push_back(store_row(stores::reminders_service, {"list_lists", "get_reminder", "list_reminders", "create_reminder",
                                                     "update_reminder", "delete_reminder"}));
  rows.push_back(location::row());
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
