/*
 * Gives groups their ids and makes their names outlast the in-memory copy by way of a file. know
 * records a group the copy has and notes whether its name is new to the file; keep writes only
 * when one is, and bring_back puts the names of the file and of an old store into the copy.
 */
#include "system/contacts/book_groups.hpp"

#include "system/contacts/book_store.hpp"
#include "system/contacts/kept_groups.hpp"
#include "system/contacts/people.hpp"

#include <glib.h>

#include <cstdio>

namespace system_requests::contacts {

// The id is the MD5 of the name's bytes in hex, so "Family" and "family" are two groups.
std::string group_id_of(std::string_view name) {
  gchar* sum = g_compute_checksum_for_data(G_CHECKSUM_MD5, reinterpret_cast<const guchar*>(name.data()), name.size());
  std::string id = sum;
  g_free(sum);
  return id;
}

stores::Record group_record(const std::string& id, const std::string& name) {
  return stores::Record{group_kind, id, "", std::nullopt, std::nullopt, stores::json{{"name", name}}};
}

bool BookGroups::know(const std::string& id, const std::string& name) {
  if (!known_.emplace(id, name).second) return false;
  if (!name.empty() && !kept_.contains(name)) unkept_ = true;
  return true;
}

void BookGroups::keep() {
  if (!unkept_) return;
  auto names = kept_groups::read(file_);
  for (const auto& [id, name] : known_)
    if (!name.empty()) names.push_back(name);
  if (auto written = kept_groups::write(file_, names); !written) {
    // unkept_ stays set, so the next keep tries again.
    std::fprintf(stderr, "%s\n", written.error().c_str());
    return;
  }
  kept_.insert(names.begin(), names.end());
  unkept_ = false;
}

void BookGroups::bring_back(stores::RecordStore& copy) {
  auto names = kept_groups::read(file_);
  // Filled before know runs, so names read from the file do not count as unkept.
  kept_.insert(names.begin(), names.end());
  names.insert(names.end(), old_.begin(), old_.end());
  std::vector<stores::Change> lasting;
  for (const auto& name : names)
    if (auto id = group_id_of(name); know(id, name)) lasting.push_back(group_record(id, name));
  // Groups are no reason to refuse the books: one the copy cannot take is only not listed.
  if (!lasting.empty())
    if (auto applied = copy.apply(lasting); !applied)
      std::fprintf(stderr, "the contacts copy could not take the kept groups: %s\n", applied.error().c_str());
  keep();
}

}  // namespace system_requests::contacts
