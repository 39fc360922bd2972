#pragma once
// One write to the data server, planned and then sent: each change made into the steps it takes
// (components to create or modify, objects to remove, zones to give a calendar), their effect on
// the objects in memory taken at once so later steps build on it (eds_writer), then the steps
// sent in as few calls as the data server takes whole (eds_sending).

#include "system/calendar/eds_held.hpp"

namespace system_requests::calendar::data_server {

// One write to the data server; the object's components in `state` are updated when it passed.
class Writer {
 public:
  explicit Writer(State& state) : state_(state) {}

  std::expected<void, std::string> write(const std::vector<stores::Change>& changes);

 private:
  // The master component of an object, and its source.
  std::optional<std::pair<std::string, const Raw*>> master(const std::string& uid) const;
  std::optional<std::pair<Slot, const Raw*>> occurrence(const std::string& uid, double original) const;

  // A new calendar or list: a source of this computer's own ("On This Computer").
  std::expected<void, std::string> make_container(const Record& record);

  bool is_default(const std::string& uid) const;

  std::expected<Source*, std::string> writable_source(const std::string& uid);

  // The writes are planned first, each step's effect on the objects in memory taken at once (later
  // steps build on it), and sent afterwards (send_all).
  std::expected<void, std::string> send(Source& source, const std::string& text, bool create,
                                        ECalObjModType mod = E_CAL_OBJ_MOD_THIS);

  std::expected<void, std::string> erase(Source& source, const std::string& uid, const std::string& rid,
                                         ECalObjModType mod);

  // Gives the calendar the zone's definition, for programs that read it from there.
  void add_zone(Source& source, const std::optional<std::string>& zone);

  // The component a new object continues (see Event::copied_from): a series this write just took
  // a changed occurrence out of, or a series still there; none for an object made afresh.
  std::optional<std::pair<std::string, std::string>> copied(const Record& record);

 public:
  // Sends the planned steps, the neighbours of one kind on one calendar together in one call (which
  // the data server takes whole or not at all), within the request's one time limit.
  std::expected<void, std::string> send_all();
  // The objects whose calls went out, by their source and id.
  const std::set<std::pair<std::string, std::string>>& sent() const { return sent_; }
  // The objects the plan sends, by source and id.
  std::set<std::pair<std::string, std::string>> planned() const;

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

  std::expected<void, std::string> write_event(const std::vector<stores::Change>& changes, const Record& record);

  std::expected<void, std::string> write_occurrence(const Record& record);

  std::expected<void, std::string> write_reminder(const Record& record);

  std::expected<void, std::string> remove(const stores::Removal& removal);

  State& state_;
  // The changed occurrences this write took out, by their record ids, with their sources.
  std::map<std::string, std::pair<std::string, std::string>> erased_;
  std::vector<Step> plan_;
  std::set<std::pair<std::string, std::string>> sent_;
};

}  // namespace system_requests::calendar::data_server
