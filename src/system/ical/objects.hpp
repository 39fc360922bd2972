#pragma once
// The objects a store's calendars or task lists hold, as their components' texts by UID: the truth
// the store's copy is made of and its writes build on. A component is known by its source and its
// RECURRENCE-ID (zero-length: the object itself), and is read once by the service the store serves
// when it comes (see Reading). The UIDs whose components changed are noted until the copy takes
// them; while a write is planned, each object it touches is kept as it was, to be put back if the
// write fails.

#include "system/ical/components.hpp"

#include <cmath>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

namespace system_requests::ical {

// What a service reads of a component beside its identity (an event), once, when the component
// comes: a first load, or a burst of another program's changes, is read on every processor.
struct Reading {
  virtual ~Reading() = default;
};

// A component read: who it is, and what the service read of it (none: nothing beside its identity).
struct Taken {
  Identity identity;
  std::shared_ptr<const Reading> reading;
};

// One component of an object as its source holds it.
struct Component {
  std::string text;
  std::optional<double> original;  // a changed occurrence's start in its series
  std::string rid;                 // its RECURRENCE-ID as written
  std::shared_ptr<const Reading> reading;
};

// A component's place: its source's UID and its RECURRENCE-ID as written.
using Slot = std::pair<std::string, std::string>;
using Slots = std::map<Slot, Component>;

// The whole seconds of an instant, as occurrences are told apart.
inline std::int64_t whole(double seconds) { return std::llround(seconds); }

// The texts of an object's components in one source, the object itself first.
std::vector<std::string> texts_in(const Slots& slots, const std::string& source);

class Objects {
 public:
  const Slots* find(const std::string& uid) const;
  const std::unordered_map<std::string, Slots>& all() const { return objects_; }
  void reserve(std::size_t more) { objects_.reserve(objects_.size() + more); }

  // Puts a component of `source` in place of the one in its slot.
  void put(const std::string& source, std::string text, Taken taken);
  // Takes out one changed occurrence (`rid`), or every component of the object in `source`
  // (zero-length `rid`); false when a changed occurrence named by `rid` was not there as written.
  bool drop(const std::string& source, const std::string& uid, const std::string& rid);
  // Every object of a source out of memory, to be read again whole.
  void forget_source(const std::string& source);
  // The object as another UID now (a calendar gave a new object an id of its own), its components
  // as `retext` makes them anew.
  void rename(const std::string& from, const std::string& to,
              const std::function<void(const Slot&, Component&)>& retext);

  // The object itself, in the first source that holds it, with that source's UID.
  std::optional<std::pair<std::string, const Component*>> master(const std::string& uid) const;
  // A changed occurrence of the object by the start it replaces.
  std::optional<std::pair<Slot, const Component*>> occurrence(const std::string& uid, double original) const;
  // The same in one source (an object may be in two calendars).
  const Component* master_in(const std::string& uid, const std::string& source) const;
  std::optional<std::pair<Slot, const Component*>> occurrence_in(const std::string& uid, double original,
                                                                 const std::string& source) const;

  // The UIDs whose components changed since they were last taken, handed over once.
  std::set<std::string> take_touched() { return std::exchange(touched_, {}); }
  void touch(const std::string& uid) { touched_.insert(uid); }
  template <class Range>
  void touch_all(const Range& uids) {
    touched_.insert(uids.begin(), uids.end());
  }
  bool any_touched() const { return !touched_.empty(); }

  // Objects this store wrote: a view's word of an earlier write of ours can come after the app's
  // later one, so such an object is read again whenever a view tells of it.
  void wrote(const std::string& uid) { ours_.insert(uid); }
  bool ours(const std::string& uid) const { return ours_.contains(uid); }

  // While a write is planned: each object it touches, as it was before its first touch.
  void begin_write() { writing_ = true; }
  void end_write() { writing_ = false; }
  const std::map<std::string, std::optional<Slots>>& before() const { return before_; }
  // After a write that failed: each object it touched as it was, and none under an id a calendar
  // gave it (`given`: the ids given).
  void put_back(const std::set<std::string>& given);
  void forget_before() { before_.clear(); }

 private:
  void remember(const std::string& uid);

  std::unordered_map<std::string, Slots> objects_;
  std::set<std::string> touched_;
  std::set<std::string> ours_;
  bool writing_ = false;
  std::map<std::string, std::optional<Slots>> before_;
};

}  // namespace system_requests::ical
