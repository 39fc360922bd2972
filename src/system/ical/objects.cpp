/*
 * Holds objects as a map from UID to slots and keeps two records beside it: before_, the state a
 * planned write found, and touched_, the UIDs changed. put and drop run in a fixed order: remember
 * the old state, change the map, note the UID. An object leaves the map with its last component,
 * so a UID that is found has at least one. Lookups return pointers into the map, which a later
 * drop or rename can leave dangling.
 */
#include "system/ical/objects.hpp"

#include <algorithm>

namespace system_requests::ical {

std::vector<std::string> texts_in(const Slots& slots, const std::string& source) {
  std::vector<std::string> out;
  for (const auto& [slot, component] : slots)
    if (slot.first == source) {
      if (slot.second.empty())
        out.insert(out.begin(), component.text);
      else
        out.push_back(component.text);
    }
  return out;
}

const Slots* Objects::find(const std::string& uid) const {
  auto it = objects_.find(uid);
  return it == objects_.end() ? nullptr : &it->second;
}

// Copies the object on its first touch in a write; later touches keep that copy. nullopt records
// that the object was not there, which put_back answers by erasing it.
void Objects::remember(const std::string& uid) {
  if (!writing_ || before_.contains(uid)) return;
  auto it = objects_.find(uid);
  before_[uid] = it == objects_.end() ? std::nullopt : std::optional(it->second);
}

void Objects::put(const std::string& source, std::string text, Taken taken) {
  // Of taken only the reading is moved out, so identity is still good for the touched_ note at the
  // end.
  auto& identity = taken.identity;
  remember(identity.uid);
  objects_[identity.uid][{source, identity.recurrence_text}] =
      Component{std::move(text), identity.recurrence, identity.recurrence_text, std::move(taken.reading)};
  touched_.insert(identity.uid);
}

bool Objects::drop(const std::string& source, const std::string& uid, const std::string& rid) {
  remember(uid);
  auto it = objects_.find(uid);
  if (it == objects_.end()) return true;
  bool found = true;
  // An empty rid cannot report a miss: found stays true even when the source held nothing.
  if (rid.empty()) {
    std::erase_if(it->second, [&](const auto& entry) { return entry.first.first == source; });
  } else {
    found = it->second.erase({source, rid}) > 0;
  }
  if (it->second.empty()) objects_.erase(it);
  touched_.insert(uid);
  return found;
}

void Objects::forget_source(const std::string& source) {
  for (auto& [uid, slots] : objects_)
    if (std::erase_if(slots, [&](const auto& entry) { return entry.first.first == source; }) > 0) touched_.insert(uid);
  // Emptied objects go in a second pass, as erasing from objects_ inside the range-for would
  // invalidate its iterator.
  std::erase_if(objects_, [](const auto& entry) { return entry.second.empty(); });
}

void Objects::rename(const std::string& from, const std::string& to,
                     const std::function<void(const Slot&, Component&)>& retext) {
  auto it = objects_.find(from);
  if (it == objects_.end()) return;
  for (auto& [slot, component] : it->second) retext(slot, component);
  // The slots are moved out before the erase, which would destroy them. An object already under
  // the new id is replaced.
  auto moved = std::move(it->second);
  objects_.erase(it);
  objects_[to] = std::move(moved);
  touched_.insert(from);
  touched_.insert(to);
}

std::optional<std::pair<std::string, const Component*>> Objects::master(const std::string& uid) const {
  auto it = objects_.find(uid);
  if (it == objects_.end()) return std::nullopt;
  for (const auto& [slot, component] : it->second)
    if (slot.second.empty()) return std::pair<std::string, const Component*>{slot.first, &component};
  return std::nullopt;
}

std::optional<std::pair<Slot, const Component*>> Objects::occurrence(const std::string& uid, double original) const {
  auto it = objects_.find(uid);
  if (it == objects_.end()) return std::nullopt;
  // Starts are compared in rounded seconds: 999.6 and 1000.4 both count as 1000.
  for (const auto& [slot, component] : it->second)
    if (component.original && whole(*component.original) == whole(original))
      return std::pair<Slot, const Component*>{slot, &component};
  return std::nullopt;
}

const Component* Objects::master_in(const std::string& uid, const std::string& source) const {
  auto it = objects_.find(uid);
  if (it == objects_.end()) return nullptr;
  auto slot = it->second.find(Slot{source, ""});
  return slot == it->second.end() ? nullptr : &slot->second;
}

std::optional<std::pair<Slot, const Component*>> Objects::occurrence_in(const std::string& uid, double original,
                                                                        const std::string& source) const {
  auto it = objects_.find(uid);
  if (it == objects_.end()) return std::nullopt;
  for (const auto& [slot, component] : it->second)
    if (slot.first == source && component.original && whole(*component.original) == whole(original))
      return std::pair<Slot, const Component*>{slot, &component};
  return std::nullopt;
}

// The given ids are erased first, so an id that is also in before_ still ends up as it was.
void Objects::put_back(const std::set<std::string>& given) {
  for (const auto& id : given) {
    objects_.erase(id);
    touched_.insert(id);
  }
  for (const auto& [uid, had] : before_) {
    if (had)
      objects_[uid] = *had;
    else
      objects_.erase(uid);
    touched_.insert(uid);
  }
}

}  // namespace system_requests::ical
