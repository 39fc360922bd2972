#pragma once
// The groups of the address-book store's copy. The books keep a group only as its members' card
// categories, so every group the copy has is also written by name in the app's own file
// (kept_groups): one left with no member lasts, and comes back at the next start. A group's id is
// made from its name, so it is the same at every start and in every book.

#include "system/stores/record_store.hpp"

#include <filesystem>
#include <map>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace system_requests::contacts {

// The group record of this id and name.
stores::Record group_record(const std::string& id, const std::string& name);

class BookGroups {
 public:
  explicit BookGroups(std::filesystem::path file) : file_(std::move(file)) {}

  // A group the copy has from now on; true when it had not. One the app's file does not hold yet
  // is written there at the next keep().
  bool know(const std::string& id, const std::string& name);
  bool known(const std::string& id) const { return known_.contains(id); }
  // Before a first load, which makes the copy anew.
  void forget_all() { known_.clear(); }
  // A group of an old private store copied in: kept, with or without members.
  void keep_old(std::string name) { old_.push_back(std::move(name)); }

  // Once the copy has a group the app's file does not hold: every group of the copy written there,
  // beside what it holds now (another store of this process may have written it since).
  void keep();
  // After the first load: the groups the app's file keeps (which no card may name any more) and
  // those of an old private store, in the copy with the ids of their names.
  void bring_back(stores::RecordStore& copy);

 private:
  std::filesystem::path file_;
  std::map<std::string, std::string> known_;  // id -> name of the groups the copy has
  std::set<std::string> kept_;                // names of the groups the file holds
  bool unkept_ = false;                       // the copy has a group the file does not
  std::vector<std::string> old_;              // names of the groups of an old private store
};

}  // namespace system_requests::contacts
