#pragma once
// What a store's writes owe the data server, kept in the app home, for any store: each undo names
// an object as it was before a write and is the store's own (how it is kept, how it is put back).
// What failed writes owe is kept until it is put back; what the write under way would leave if its
// answer never came is kept until the answer is heard. Both lists are kept together in one
// TakeBack file whenever either changes, so a next start takes back whatever is in it.

#include "home_files/home_files.hpp"
#include "system/stores/take_back.hpp"

#include <nlohmann/json.hpp>

#include <cstdio>
#include <filesystem>
#include <optional>
#include <utility>
#include <vector>

namespace system_requests::stores {

template <class Undo>
class OwedUndos {
 public:
  // An undo as the app home keeps it, and back (none for an entry that is not one).
  using KeptOf = nlohmann::json (*)(const Undo&);
  using UndoOf = std::optional<Undo> (*)(const nlohmann::json&);

  OwedUndos(std::filesystem::path file, KeptOf kept_of, UndoOf undo_of)
      : take_back_(std::move(file)), kept_of_(kept_of), undo_of_(undo_of) {}

  // What an earlier run left, owed now: put back by a later pay.
  void read_earlier() {
    for (const auto& entry : take_back_.read())
      if (auto undo = undo_of_(entry)) owed_.push_back(std::move(*undo));
  }
  bool owes() const { return !owed_.empty(); }
  bool under_way() const { return !on_its_way_.empty(); }

  // Each owed undo that `restore` (bool(const Undo&)) puts back, or finds nothing to put back
  // for, is paid; the rest waits.
  template <class Restore>
  void pay(Restore restore) {
    if (owed_.empty()) return;
    const auto had = owed_.size();
    std::erase_if(owed_, [&](const Undo& undo) { return restore(undo); });
    if (owed_.size() != had) keep();
  }
  // The owed undos `gone` (bool(const Undo&)) names, whose place is no longer there: nothing is left
  // there to put back.
  template <class Gone>
  void drop(Gone gone) {
    if (std::erase_if(owed_, gone) > 0) keep();
  }

  // The write under way leaves these if its answer never comes; they only have to outlast the
  // app. False when the app home could not keep them.
  bool on_its_way(std::vector<Undo> undos) {
    on_its_way_ = std::move(undos);
    if (on_its_way_.empty()) return true;
    return keep(home_files::Lasting::app_end);
  }
  // Once the write's answer is heard: nothing more on its way.
  void answered() {
    if (on_its_way_.empty()) return;
    on_its_way_.clear();
    keep(home_files::Lasting::app_end);
  }
  // After a write that failed: each undo `restore` puts back now, or owed until it does; nothing is
  // on its way any more.
  template <class Restore>
  void failed(std::vector<Undo> undos, Restore restore) {
    for (auto& undo : undos)
      if (!restore(undo)) owed_.push_back(std::move(undo));
    on_its_way_.clear();
    keep();
  }

 private:
  // The app home holds what is owed and on its way now; false when it could not be written.
  bool keep(home_files::Lasting lasting = home_files::Lasting::computer_crash) {
    std::vector<nlohmann::json> entries;
    for (const auto* list : {&owed_, &on_its_way_})
      for (const auto& undo : *list) entries.push_back(kept_of_(undo));
    auto kept = take_back_.keep(entries, lasting);
    if (!kept) std::fprintf(stderr, "%s\n", kept.error().c_str());
    return kept.has_value();
  }

  TakeBack take_back_;
  KeptOf kept_of_;
  UndoOf undo_of_;
  std::vector<Undo> owed_;
  std::vector<Undo> on_its_way_;
};

}  // namespace system_requests::stores
