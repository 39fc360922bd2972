#pragma once
// One write to the data server, planned and then sent: each change is made into the steps it takes
// (components to create or modify, objects to remove, zones to give a calendar), each step's effect
// on the objects in memory taken at once so later steps build on it, then the steps are sent, the
// neighbours of one kind on one calendar together in one call, which the data server takes whole
// or not at all.

#include "system/ical/objects.hpp"
#include "system/ical/sources.hpp"

#include <expected>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace system_requests::ical {

class Plan {
 public:
  // What the service reads of a component the write makes (see Items::read).
  using Read = std::function<std::optional<Taken>(const std::string& source, const std::string& text)>;

  // Reads an object again from its source into the objects.
  using Reread = std::function<void(Source& source, const std::string& uid)>;

  Plan(Sources& sources, Objects& objects, Read read, Reread reread = {})
      : sources_(&sources), objects_(&objects), read_(std::move(read)), reread_(std::move(reread)) {}

  // What a service's planning reads: it changes the objects and sources through the plan's own
  // steps alone.
  const Sources& sources() const { return *sources_; }
  const Objects& objects() const { return *objects_; }

  // The source of `uid` when it may be written, else the text `no_source` or `read_only` with "{}"
  // as that UID.
  std::expected<Source*, std::string> writable(const std::string& uid, std::string_view no_source,
                                               std::string_view read_only);

  // The object as its source holds it now, in memory: a change built on it keeps what another
  // program changed since the store last heard (a source tells its views of a change a little late).
  // Once a plan: its own changes to the object build on that. What the store held of the object
  // before is kept for the plan (held_before).
  // An object this plan already wrote is as the plan left it.
  void reread(Source& source, const std::string& uid) {
    if (!reread_ || held_.contains({source.uid, uid}) || planned().contains({source.uid, uid})) return;
    const Slots* slots = objects_->find(uid);
    held_.emplace(std::pair{source.uid, uid}, slots ? *slots : Slots{});
    reread_(source, uid);
  }
  // The object's components as the store held them before the plan read it again; none when it
  // did not.
  const Slots* held_before(const std::string& source, const std::string& uid) const {
    auto it = held_.find({source, uid});
    return it == held_.end() ? nullptr : &it->second;
  }

  // A component to create or modify: in memory at once, sent later.
  std::expected<void, std::string> send(Source& source, const std::string& text, bool create,
                                        ECalObjModType mod = E_CAL_OBJ_MOD_THIS);
  // An object (zero-length `rid`) or one changed occurrence of it, to remove.
  void erase(Source& source, const std::string& uid, const std::string& rid, ECalObjModType mod);
  // Gives the calendar the definitions of the zones a component it is sent names by their database
  // names (TZID), for programs that read them from there. Only those: a zone the calendar defines
  // for itself is left as it defines it.
  void add_zones_named(Source& source, const std::string& text);
  // The object out of its calendar; changed occurrences without their series in this store go
  // with it from every calendar that holds them. With `source`, out of that calendar alone (an
  // object another calendar holds too stays there).
  void remove_object(const std::string& uid, const std::optional<std::string>& source = std::nullopt);

  // Sends the planned steps within the request's one time limit.
  std::expected<void, std::string> send_all();
  // The objects whose calls went out, by their source and id.
  const std::set<std::pair<std::string, std::string>>& sent() const { return sent_; }
  // The ids calendars gave the write's new objects, by the ids they were sent with.
  const std::map<std::string, std::string>& given() const { return given_; }
  // The objects the plan sends, by source and id.
  std::set<std::pair<std::string, std::string>> planned() const;

  // A component this write took out (a changed occurrence), by the id of its record, with its
  // source and text: a new object that continues it starts from it (see Event::copied_from).
  void took_out(const std::string& id, std::string source, std::string text) {
    taken_out_[id] = {std::move(source), std::move(text)};
  }
  std::optional<std::pair<std::string, std::string>> taken_out(const std::string& id) const {
    auto it = taken_out_.find(id);
    if (it == taken_out_.end()) return std::nullopt;
    return it->second;
  }

 private:
  struct Step {
    enum class Kind { zone, create, modify, remove } kind;
    Source* source;
    std::string text;  // create, modify: the component; zone: its name
    std::string uid;   // remove
    std::string rid;
    ECalObjModType mod;
  };

  // A step's component as it goes out: under the id its object was given, if a calendar gave one.
  ICalComponent* component_of_step(const Step& step);
  std::string uid_of(ICalComponent* component) const;
  std::expected<void, std::string> send_steps(std::size_t first, std::size_t end);
  // Removals in one call; one the calendar does not have any more (another program removed it) is
  // no failure, so a call refused for that is made again one by one.
  std::expected<void, std::string> remove_steps(std::size_t first, std::size_t end);
  // A calendar gave a new object the id `to`, not `from`: its components in memory move there, and
  // the write's later steps send it under that id.
  void given_as(Source& source, const std::string& from, const std::string& to);

  Sources* sources_;
  Objects* objects_;
  std::map<std::string, std::string> given_;
  Read read_;
  Reread reread_;
  std::map<std::pair<std::string, std::string>, Slots> held_;
  std::vector<Step> plan_;
  std::set<std::pair<std::string, std::string>> sent_;
  std::map<std::string, std::pair<std::string, std::string>> taken_out_;
};

}  // namespace system_requests::ical
