/*
 * Finds a service's row by scanning the table in order, null when no name matches, and words the
 * problem for an unknown tool.
 */
#include "system/services.hpp"

namespace system_requests {

std::string no_tool(std::string_view display, std::string_view tool) {
  return std::string(display) + " has no tool \"" + std::string(tool) + "\".";
}

const SystemService* service_named(ServiceTable table, std::string_view name) {
  for (const auto& row : table)
    if (row.name == name) return &row;
  return nullptr;
}

}  // namespace system_requests
