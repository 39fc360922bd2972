#pragma once
// The calendars or task lists a store reads: each enabled source of that kind with its connection
// (stores::Connection), its view, what the view told after the source's first read, and the zone
// definitions the source was asked for. A source that cannot be opened, read or watched is lost
// (named by every answer) until it is connected again; one whose data server process ended is
// connected again at the next look. The registry is followed for sources another program adds,
// removes, turns off or renames.
//
// A source is read whole in one call once its view runs (see SourceStore::wait_loaded): a view's
// own first notices leave out objects changed a moment before the view was made, as the data server
// files those changes' late notices into the new view before it runs and then passes over them as
// told. A source too large for one call is read instead from a new view's first notices (`parts`),
// each part giving the read another call limit.

#include "eds/calls.hpp"
#include "eds/eds.hpp"
#include "system/ical/components.hpp"
#include "system/ical/libraries.hpp"
#include "system/ical/objects.hpp"
#include "system/stores/connection.hpp"
#include "system/stores/record_store.hpp"

#include <chrono>
#include <expected>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

namespace system_requests::ical {

using Clock = std::chrono::steady_clock;

// What a store's sources hold: calendars with their events, or task lists with their tasks.
enum class Kind { events, tasks };

// What a view told of an object after its source's first read: taken as it is, unless it may be
// older than what the store knows (see SourceStore::take_notices).
struct Notice {
  std::string uid;
  // Added or changed: the component as the view handed it over, made into text and read once the
  // store takes what was told, on every processor; removed: none.
  eds::Ref<ICalComponent> component;
  std::string rid;  // removed: the occurrence, zero-length for the whole object
  std::optional<std::string> text;
  std::optional<Taken> read;  // none when it is no item of the store's
};

class Sources;

// One calendar or task list, its connection and view. What its view tells and where its first read
// stands is kept by its Sources, which the store asks through these methods.
class Source : public stores::ConnectionOf<ECalClient, ECalClientView> {
 public:
  Sources* sources = nullptr;

  // Whether it waits to be read whole, its view running; true once, when it does.
  bool take_unread() {
    if (!unread_ || !lost.empty()) return false;
    unread_ = false;
    return true;
  }
  // Its view's time to be complete runs from `at`.
  void heard_at(Clock::time_point at) { heard_ = at; }
  // What its view told up to a whole read is no newer than that read (see doubted()).
  void doubt() { doubted_ = true; }
  // What its view told since the last take, and whether that may be older than what a whole read
  // found: the data server files some late notices out of turn, into a view made after a later
  // change's notice went out, so each object named then is read again.
  std::pair<std::vector<Notice>, bool> take_notices() {
    return {std::exchange(notices_, {}), std::exchange(doubted_, false)};
  }
  // Whether the store still has to give it a zone's definition; true once per zone.
  bool give_zone(const std::string& zone) { return zones_given_.insert(zone).second; }
  // Its own definition of a zone its components name, `ask`ed of it once per TZID (a whole read
  // asks from several threads; a source of many odd TZIDs is asked again rather than kept).
  std::optional<std::string> zone_definition(const std::string& tzid,
                                             const std::function<std::optional<std::string>()>& ask) {
    std::lock_guard held(zones_lock_);
    if (auto it = zones_.find(tzid); it != zones_.end()) return it->second;
    auto out = ask();
    if (zones_.size() < 256) zones_.emplace(tzid, out);
    return out;
  }

 private:
  friend class Sources;
  // Its first read: its view runs and it waits to be read whole (`unread_`), or is read from the
  // view's first notices (`parts_`); until the view says it is complete, `loading_`.
  bool loading_ = false;
  bool unread_ = false;
  bool parts_ = false;
  bool doubted_ = false;
  Clock::time_point heard_;
  std::vector<Notice> notices_;
  std::map<std::string, std::optional<std::string>> zones_;
  std::mutex zones_lock_;
  std::set<std::string> zones_given_;
};

class Sources {
 public:
  // What the sources' views and the registry tell, as they tell it.
  class Listener {
   public:
    // A component of a source read from its view's first notices, and one taken out.
    virtual void took(Source& source, ICalComponent* component) = 0;
    virtual void dropped(Source& source, const std::string& uid, const std::string& rid) = 0;
    // A view told of changes (in its source's notices), after its source's first read.
    virtual void notices_came() = 0;
    // The registry told of a source added, removed or changed.
    virtual void registry_changed() = 0;
    // A source connected, its view made (before it starts), and a source let go of.
    virtual void opened(Source& source) = 0;
    virtual void let_go(Source& source) = 0;

   protected:
    ~Listener() = default;
  };

  Sources(Kind kind, const Ecal& ecal, const IcalGlib& glib, const eds::Sources& api,
          eds::Ref<ESourceRegistry> registry, Listener& listener)
      : kind_(kind), ecal_(&ecal), glib_(&glib), api_(&api), registry_(std::move(registry)), listener_(&listener) {}
  // No view is stopped: that waits on the data server, which may hang; letting go ends it there.
  ~Sources();
  Sources(const Sources&) = delete;
  Sources& operator=(const Sources&) = delete;

  Kind kind() const { return kind_; }
  const Ecal& ecal() const { return *ecal_; }
  const IcalGlib& glib() const { return *glib_; }
  const eds::Sources& api() const { return *api_; }
  ESourceRegistry* registry() const { return registry_.get(); }

  const std::map<std::string, std::unique_ptr<Source>>& all() const { return sources_; }
  Source* named(const std::string& uid) const;
  // The registry's default calendar or task list, and whether it is this one.
  eds::Ref<ESource> default_source() const;
  bool is_default(const std::string& uid) const;

  // Follows the registry's signals from now on.
  void follow_registry();

  struct Synced {
    bool opened = false;            // a source was added and opened, to be read
    std::vector<std::string> gone;  // sources let go of, by UID
  };
  // Brings the sources to the enabled ones: a new one is connected and watched (one that does not
  // open is kept as lost: named, and tried again later), one no longer enabled let go of.
  Synced sync();
  // Sources whose data server process ended, and those lost whose pause is over, connected again;
  // their UIDs (their objects to be read again whole), and whether one opened.
  std::pair<std::vector<std::string>, bool> revive();
  // Connects a source's client and starts its view, which tells every change from then on; its
  // first read follows (see SourceStore::wait_loaded). With `parts`, the view's first notices are
  // the read, in parts. `limit`: what each of its calls may take.
  std::expected<void, std::string> open(Source& source, bool parts = false,
                                        std::chrono::milliseconds limit = eds::call_limit());
  // Lets go of a source's view and client (connected to before, or a process that ended).
  void let_go(Source& source);
  // Runs this thread's context until every view being started has said it is complete, or has
  // been silent for a call limit (then its source is lost: "did not answer in time"); the UIDs of
  // those lost so (their objects are not all read).
  std::vector<std::string> wait_views();

  // The source read whole in one call; none when the call could not be made in time (the source
  // too large for it, or the data server not answering). The caller frees the list.
  GSList* read_all(Source& source) const;
  // An object's components' texts as the source holds it now (empty: it is gone), or none when it
  // could not be read.
  std::optional<std::vector<std::string>> read_object(Source& source, const std::string& uid) const;

  // Where the zones of a source's components are defined, beside the time-zone database.
  ZoneLookup zones_of(Source& source) const;
  ZoneLookup zones_of(const std::string& uid) const;

  // The sources as containers of `kind` (calendars, lists), the default flagged, in the order of
  // their names after it.
  std::vector<stores::Record> containers(const char* kind) const;
  std::string name_of(const Source& source) const;
  // Why the store cannot answer now: the sources that could not be read, each named as `what`
  // ("The calendar").
  std::optional<std::string> lost_problem(std::string_view what) const;
  // How long until the soonest lost source is tried again.
  std::optional<Clock::duration> next_retry(Clock::duration pause) const;

 private:
  static void on_added(ECalClientView* view, const GSList* components, gpointer data);
  static void on_removed(ECalClientView* view, const GSList* ids, gpointer data);
  static void on_complete(ECalClientView* view, const GError* error, gpointer data);
  static void on_registry(ESourceRegistry* registry, ESource* source, gpointer data);

  Kind kind_;
  const Ecal* ecal_;
  const IcalGlib* glib_;
  const eds::Sources* api_;
  eds::Ref<ESourceRegistry> registry_;
  Listener* listener_;
  std::map<std::string, std::unique_ptr<Source>> sources_;  // by source UID
  std::vector<gulong> registry_handlers_;
};

// Called with a source's UID between the making of its view and its start, where the data server
// files its late notices of changes made a moment before; tests change the calendar there. Never
// set in the app.
void set_view_made_hook_for_tests(std::function<void(const std::string&)> hook);

}  // namespace system_requests::ical
