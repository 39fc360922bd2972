/*
 * Builds the service rows and hands out a view of them.
 */
#include "system/role/table.hpp"

#include "system/calendar/service.hpp"
#include "system/contacts/service.hpp"
#include "system/files/service.hpp"
#include "system/location/service.hpp"
#include "system/messages/service.hpp"
#include "system/photos/service.hpp"
#include "system/reminders/service.hpp"

#include <vector>

namespace system_requests {

namespace {

std::vector<SystemService> make_table() {
  std::vector<SystemService> rows;
  rows.push_back(calendar::row());
  rows.push_back(contacts::row());
  rows.push_back(photos::row());
  rows.push_back(messages::row());
  rows.push_back(reminders::row());
  rows.push_back(location::row());
  rows.push_back(files::service_row());
  return rows;
}

}  // namespace

ServiceTable system_services() {
  // Built on the first call and kept until the process ends: the returned span and the row
  // pointers service_named finds in it own nothing, so they need the vector to stay put.
  static const std::vector<SystemService> table = make_table();
  return table;
}

}  // namespace system_requests
