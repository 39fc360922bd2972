#pragma once
// What a calendar store on the data server holds, shared by its parts: each source with its
// connection and what its view told, each object's components by source, the copy in memory the
// answers are read from with a print of each record in it, and what failed writes owe. The parts:
// the live view and the sources (eds_view), the first load (eds_first_load), the copy kept current
// (eds_copy), a birthdays calendar still filling (eds_birthdays), the writer (eds_writer,
// eds_sending) and the take-back of what failed writes owe (eds_take_back).

#include "platform/eds/calls.hpp"
#include "platform/eds/eds.hpp"
#include "system/calendar/birthdays.hpp"
#include "system/ical/libraries.hpp"
#include "system/calendar/eds_store.hpp"
#include "system/calendar/events.hpp"
#include "system/calendar/icalendar_records.hpp"
#include "system/processors.hpp"
#include "system/tasks/reminder.hpp"
#include "system/stores/connection.hpp"
#include "system/stores/take_back.hpp"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <unordered_map>
#include <utility>
#include <vector>

namespace system_requests::calendar::data_server {

using namespace system_requests::ical;
using stores::Record;

// What the copy is told of an object's component: its text and where it sits.
struct Raw {
  std::string text;
  std::optional<double> original;  // a changed occurrence's start in its series
  std::string rid;                 // its RECURRENCE-ID as written
  // The event it makes, when read with it (events only): a component is parsed once.
  bool read = false;
  std::optional<Event> event;
};

// One component's place: its source and the RECURRENCE-ID text (zero-length: the object itself).
using Slot = std::pair<std::string, std::string>;

inline std::int64_t whole(double seconds) { return std::llround(seconds); }

using Clock = std::chrono::steady_clock;

// What a view told of an object after its first read: taken as it is, unless a write of this
// store may still be on its way (see State::ours).
struct Told {
  std::string uid;
  std::optional<std::string> text;  // added or changed: the component
  std::string rid;                  // removed: the occurrence, zero-length for the whole object
  // An event's component as the view handed it over, parsed: its text and event are made when the
  // store takes what was told, on every processor (see read_told).
  eds::Ref<ICalComponent> component;
  bool read_done = false;
  std::optional<icalendar::Read> read;  // none: it makes no event
};

// A record an object's components make, and for an event the event it was made of. The record's
// body is left null: `body` holds it as the copy writes it (see whole).
struct Made {
  Record record;
  std::optional<Event> event;
  std::string body;
};

// What the copy holds of a record, to tell whether it changed without reading the copy; for an
// event also the event as a listing reads it, made once when the record changes, so a listing
// finds its events here, in the shape it uses, and parses no body.
struct Print {
  std::string kind;
  std::string id;
  std::size_t print = 0;  // of every field as written
  std::optional<HeldEvent> event;
  std::optional<double> start;  // the record's span
  std::optional<double> end;
};

struct State;

// A calendar or task list: its connection (see stores::Connection), and what the store knows of it.
struct Source : stores::ConnectionOf<ECalClient, ECalClientView> {
  State* state = nullptr;
  std::map<std::string, std::optional<std::string>> zones;  // definitions asked for, by TZID
  std::mutex zones_lock;                                     // a whole read asks from several threads
  // Its first read. Once its view runs, the source is read whole in one call (`unread`): a view's
  // own first notices leave out objects changed a moment before the view was made, as the data
  // server files those changes' late notices into the new view before it runs and then passes over
  // them as told. A source too large for one call is read instead from a new view's first notices
  // (`parts`), each part giving the read another call limit.
  bool loading = false;
  bool unread = false;
  bool parts = false;
  // What its view told up to the whole read is no newer than that read, and may be older than a
  // change the view will never tell (the data server files some late notices out of turn, into a
  // view made after a later change's notice went out): each object named then is read again.
  bool doubted = false;
  Clock::time_point heard;
  std::vector<Told> told;
  // The birthdays calendar, read and not yet compared with the books; once compared, what of them
  // it still lacks while the data server fills it, at first or later, catching up with the books.
  bool birthdays = false;
  bool days_unchecked = false;
  std::optional<birthdays::Filling> filling;
};

// An object as it was before a write that failed, owed to its calendar until it is put back there.
struct Undo {
  std::string source;
  std::string uid;
  std::vector<std::string> texts;  // its components, the object itself first; none: it was not there
  std::vector<std::string> sent;   // what the write would have made of it there
};

struct State {
  // The copy tells this feed, which passes it on once the first read is in: opening is no change.
  std::unique_ptr<stores::ChangeFeed> relay;
  Half half;
  const Ecal* ecal = nullptr;
  const IcalGlib* glib = nullptr;
  const eds::Sources* api = nullptr;
  eds::Ref<ESourceRegistry> registry;
  stores::SqliteRecordStore copy;
  stores::SqliteRecordStore access;
  std::map<std::string, std::unique_ptr<Source>> sources;  // by source UID
  std::unordered_map<std::string, std::map<Slot, Raw>> objects;  // by UID
  std::set<std::string> touched;  // UIDs the views told of, not yet in the copy
  // What the copy holds of each object, by UID: a change of one object is compared in memory, and
  // costs the same whatever the copy's size.
  std::unordered_map<std::string, std::vector<Print>> prints;
  // A settle waiting for the views' signals already here to be taken first (see settle_soon).
  GSource* settling = nullptr;
  // Objects this store wrote. Views tell in the data server's order, so the last word of an object
  // is its latest state; but a word of an earlier write of ours, heard after the app's later one,
  // would undo it. Such an object is read again whenever told of; others are taken as told.
  std::set<std::string> ours;
  std::set<std::pair<std::string, std::string>> zones_added;
  std::vector<gulong> registry_handlers;
  // While the store itself works (opening, settling, writing), signals only note what they tell.
  int busy = 0;
  // During a write: each object it touched as it was, for putting back when the write fails.
  bool writing = false;
  std::map<std::string, std::optional<std::map<Slot, Raw>>> before;
  // The ids the calendars gave the objects of the last write, by the ids they were sent with.
  std::map<std::string, std::string> given;
  // What failed writes left on the data server, to be put back once it answers again; and what the
  // write under way would leave if its answer never came. Both are kept in the app home (take_back)
  // until they are put back or the write is answered as made, so a next start takes them back.
  std::vector<Undo> owed;
  std::vector<Undo> on_its_way;
  std::optional<stores::TakeBack> take_back;
  // The address books a birthdays calendar is made from, while one is read.
  std::unique_ptr<birthdays::DayBooks> day_books;
  // For what runs once a job's answer is heard: whether this state is still there.
  std::shared_ptr<bool> alive = std::make_shared<bool>(true);
  // While the store opens, the components its whole reads were given are kept, and let go of on a
  // thread of their own once it has opened: freeing tens of thousands of them takes a while that
  // the first answer need not wait for.
  bool keeping_reads = false;
  std::vector<GSList*> kept_reads;
  std::jthread letting_go;

  struct Busy {
    explicit Busy(State& state) : state(state) { ++state.busy; }
    ~Busy() { --state.busy; }
    State& state;
  };

  const char* extension() const {
    return half == Half::events ? E_SOURCE_EXTENSION_CALENDAR : E_SOURCE_EXTENSION_TASK_LIST;
  }
  std::expected<void, std::string> sync_sources();
  std::expected<void, std::string> write_containers();

  const char* item_kind() const { return half == Half::events ? event_kind : tasks::reminder_kind; }
  const char* container_kind() const { return half == Half::events ? calendar_kind : tasks::list_kind; }

  // Where the zones of a source's components are defined, beside the time-zone database.
  icalendar::ZoneLookup zones_of(Source& source) const;
  icalendar::ZoneLookup zones_of(const std::string& source_uid) const;

  // Keeps an object as it was before the write under way first touches it.
  void remember(const std::string& uid);
  void take(Source& from, const std::string& text) { take(from.uid, text); }
  // `component`: the one the text was made of, when at hand (read in place, not parsed again).
  void take(const std::string& source, const std::string& text, ICalComponent* component = nullptr);
  // An event's component read; safe on any thread, as it only asks the source for zones.
  std::optional<icalendar::Read> read_event(const std::string& source, std::string_view text,
                                            ICalComponent* component) const;
  void keep(const std::string& source, std::string text, icalendar::Read read);
  // False when a changed occurrence named by `rid` was not found as written.
  bool drop(const std::string& source, const std::string& uid, const std::string& rid);

  // The records an object's components make now.
  std::vector<Made> records_of(const std::string& uid) const;
  // What one object's components in one source make, in a set order: whether an object is as the
  // app left it is told by what the app reads of it, whatever the data server added.
  std::vector<Record> records_in(const std::string& source, const std::vector<std::string>& texts) const;
  std::vector<Made> records_from(const std::map<Slot, Raw>& slots) const;
  // The events the copy holds that a query of an event kind finds, in the copy's order.
  std::vector<const stores::Held*> held_events(const stores::Query& query) const;

  // A settle once this thread's context has handed over the signals waiting on it: a burst of
  // another program's changes comes in many small signals, and is taken in by one settle.
  void settle_soon();
  void let_go_of_reads();
  ~State();

  // Brings the copy to what the calendars hold: sources whose data server process ended are
  // connected again and read again (reported as a change), sources that could not be read are
  // tried again once a pause is over, the registry's changes are followed, what failed writes owe is
  // put back, what the views told is read again, and the copy's records of the touched objects are
  // made what their components say now. The copy tells the feed when that changed something.
  std::expected<bool, std::string> settle();

  // The first load: the copy holds no item yet, so the records of every object read go in by one
  // fill, with nothing to compare them with.
  std::expected<void, std::string> load();

  // Why a listing of events of these sources (none: all) cannot be answered whole now: a
  // birthdays calendar still filling, named as a source that cannot be read is.
  std::optional<std::string> filling_problem(const std::optional<std::vector<std::string>>& parents) const;
  // Whether the source holds an event of this person of the birthdays calendar.
  bool holds_day_of(const Source& source, const std::string& person) const;
  // Compares each birthdays calendar just read with the people the books have.
  void check_days();
  // Takes what the views told of a filling birthdays calendar (`uids`), and asks the books again
  // when it is time.
  void follow_days(const std::set<std::string>& uids);
  // The books a birthdays calendar read is made from, watched (none watched without one).
  void follow_day_books();
  // People the books have a day of now, or none any more, as their views tell: a birthdays calendar
  // that lacks one of them is filling again until the data server has caught up.
  void days_came(const std::vector<std::string>& people);
  void days_went(const std::vector<std::string>& people);
  // How many people a birthdays calendar holds a day of.
  std::size_t days_held(const Source& source) const;

  // Why the store cannot answer now: the sources that could not be read, each named.
  std::optional<std::string> lost_problem() const;
  std::string name_of(const Source& source) const;

  // Sources whose data server process ended are connected and read again at once; those that could
  // not be read, once a pause is over. True when one was read again.
  bool revive();
  // Brings every source being opened to read: its view complete, then the source read whole.
  void wait_loaded();
  // Runs this thread's context until every view being started has said it is complete, or has
  // been silent for a call limit (then its source is lost: "did not answer in time").
  void wait_views();
  // The objects of a source out of memory, to be read again whole.
  void forget_objects_of(const std::string& source);
  // The objects the views told of, read again from their calendars.
  void read_told();
  // Puts an object back as it was before a write; false when the data server did not take it now.
  bool restore(const Undo& undo);
  // What failed writes owe, put back where the data server takes it now; the rest waits.
  void pay_owed();
  // The app home holds what is owed and on its way now; false when it could not be written.
  bool keep_owed(home_files::Lasting lasting = home_files::Lasting::computer_crash);
  // Before a write's calls go out: each object it sends (`planned`, by source and id) as it was,
  // kept as owed until the write is answered.
  void hold(const std::set<std::pair<std::string, std::string>>& planned);
  // Once the write's answer is heard, or what it left has gone to `owed`: nothing more on its way.
  void let_go_of_on_its_way();
  // After a write that failed: what it touched as it was, in memory and on the data server (`sent`
  // names the objects whose calls went out, by source and the id they were sent with or given).
  void put_back(const std::set<std::pair<std::string, std::string>>& sent);

  Source* source_named(const std::string& uid);
};

// The print of a record with its body as the copy writes it.
std::size_t print_of(const Record& record, std::string_view body);
// What the copy holds of a record made; its event is moved into it.
Print printed(Made& made);
// The record made with its body read back from its text, for a write of the copy or a comparison;
// none if the text does not read back (our own writer's text always does).
std::optional<Record> with_body(Made&& made);
// Lets go of a source's view and client (connected to before, or a process that ended).
void let_go_of(Source& source);
// Connects a source's client and starts its view, which tells every change from then on; then
// wait_loaded reads the source whole. With `parts`, the view's first notices are the read, in
// parts, so the source's size never decides. `limit`: what each of its calls may take.
std::expected<void, std::string> open_source(State& state, Source& source, bool parts = false,
                                             std::chrono::milliseconds limit = eds::call_limit());
// An object as the source has it now, put in memory: its components' texts (none: it is gone), or
// none when it could not be read.
std::optional<std::vector<std::string>> read_again(State& state, Source& source, const std::string& uid);
// Follows the registry: calendars another program adds, removes, turns off or renames.
void follow_registry(State& state);
// An Undo as the app home keeps it (see TakeBack), and back; none for an entry that is not one.
nlohmann::json kept_of(const Undo& undo);
std::optional<Undo> undo_of(const nlohmann::json& entry);

}  // namespace system_requests::calendar::data_server
