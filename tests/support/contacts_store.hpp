#pragma once
// A contacts store in a folder of its own, for tests of what is read from it. The folder goes with
// the fixture, and the cached readings of the store (the known book and groups) are forgotten at
// both ends, so a test that stops early leaves nothing for the next.

#include "system/contacts/known.hpp"
#include "system/contacts/people.hpp"
#include "system/stores/record_store.hpp"

#include <stdlib.h>
#include <nlohmann/json.hpp>

#include <filesystem>
#include <string>

namespace test_support {

struct ContactsStore {
  ContactsStore() { system_requests::contacts::forget_known(); }
  ~ContactsStore() {
    system_requests::contacts::forget_known();
    std::filesystem::remove_all(folder);
  }
  ContactsStore(const ContactsStore&) = delete;
  ContactsStore& operator=(const ContactsStore&) = delete;

  static std::filesystem::path made_folder() {
    char pattern[] = "/tmp/tovra-contacts-XXXXXX";
    return ::mkdtemp(pattern);
  }

  const std::filesystem::path folder = made_folder();
  // The store's file, which a test may also open a second connection on to write behind its back.
  const std::filesystem::path file = folder / "contacts.sqlite";
  system_requests::stores::SqliteRecordStore store = system_requests::stores::SqliteRecordStore::open(file).value();
};

// A stored person or group with this body.
inline system_requests::stores::Record person_record(const std::string& id, nlohmann::json body) {
  return {system_requests::contacts::person_kind, id, "", std::nullopt, std::nullopt, std::move(body)};
}
inline system_requests::stores::Record group_record(const std::string& id, const std::string& name) {
  return {system_requests::contacts::group_kind, id, "", std::nullopt, std::nullopt, {{"name", name}}};
}

}  // namespace test_support
