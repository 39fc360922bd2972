#pragma once
// The person's calendars or task lists on the desktop's data server, as the record store a service
// works on. The data server is the truth; what the answers read is kept in memory: the sources as
// container records in a copy (SQLite in memory), and the service's items as its Items keep them.
// Each source is read whole once its view runs (a source too large for one call, from the view's
// first notices in parts), and the view keeps the objects current, its signals arriving on the
// context of the thread that opened the store (a store worker), so a change another program makes
// is in the answers, and told to the feed, soon after it is made. A source whose data server
// process ended is connected and read again; one that cannot be read is named by every answer until
// it can. A write is all or nothing: what went in of a write that failed is taken out again, at
// once or once the data server answers again (Owed). Access records are the app's own and live in a
// file of the stores' folder.
//
// Its parts, each with a header of its own: the sources and their views (Sources), the objects they
// hold (Objects), what failed writes owe (Owed), a write planned and sent (Plan), and the service's
// items (Items). Its first load and its writes are defined in files of their own (source_loading,
// source_writing).

#include "system/ical/items.hpp"
#include "system/ical/objects.hpp"
#include "system/ical/owed.hpp"
#include "system/ical/sources.hpp"
#include "system/stores/forwarded_index_store.hpp"

#include <chrono>
#include <expected>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace system_requests::ical {

// How long a store that found no data server, or a source that could not be read, waits before it
// is tried again.
inline constexpr std::chrono::seconds reopen_pause{5};

// What a store serves, in the words its answers use.
struct Service {
  Kind kind;
  std::string_view name;            // "Calendar": the data server's missing text names it
  std::string_view source_called;   // "The calendar": a source that cannot be read is named so
  const char* container_kind;       // the records of its sources
  std::string_view take_back_file;  // what its failed writes owe, in the stores' folder
};

class SourceStore final : public stores::ForwardedIndexStore, private Sources::Listener {
 public:
  // The parts the service's items read.
  struct Parts {
    Sources& sources;
    Objects& objects;
    stores::SqliteRecordStore& copy;
    // Told when items the copy does not hold change (the copy tells it of its own changes).
    stores::ChangeFeed& changes;
  };
  using MakeItems = std::function<std::unique_ptr<Items>(const Parts& parts)>;

  // Opens on the calling thread, whose thread-default context must be run for changes to be heard.
  // Fails with the data server's missing text when it is not there.
  static std::expected<std::unique_ptr<SourceStore>, std::string> open(const Service& service, stores::ChangeFeed& feed,
                                                                       const std::filesystem::path& access_file,
                                                                       const MakeItems& make_items);
  ~SourceStore() override;

  std::expected<std::vector<stores::Record>, std::string> find(const stores::Query& query) override;
  std::expected<std::optional<std::vector<const stores::Held*>>, std::string> find_held(
      const stores::Query& query) override;
  std::expected<void, std::string> each_stored(const stores::Query& query,
                                               const std::function<bool(const stores::StoredView&)>& visit) override;
  std::expected<std::optional<stores::Record>, std::string> get(const std::string& kind,
                                                                const std::string& id) override;
  std::expected<void, std::string> apply(const std::vector<stores::Change>& changes) override;
  std::string id_given(const std::string& kind, const std::string& id) override;
  std::expected<stores::Access, std::string> access(const std::string& service) override;
  std::expected<void, std::string> set_access(const std::string& service, stores::Access access) override;
  // Runs the changes the data server has sent and not been heard yet; true when the copy changed.
  std::expected<bool, std::string> changed_elsewhere() override;
  // While a source could not be read, until its pause is over; while a failed write owes the data
  // server its undoing, or the views told what is not taken yet, soon. Otherwise the views' signals
  // and the registry's are the only news.
  std::optional<std::chrono::milliseconds> next_look() override;

 private:
  SourceStore(const Service& service, std::unique_ptr<stores::ChangeFeed> relay, const Ecal& ecal, const IcalGlib& glib,
              const eds::Sources& api, eds::Ref<ESourceRegistry> registry, stores::SqliteRecordStore copy,
              stores::SqliteRecordStore access, const std::filesystem::path& take_back);

  // While the store itself works (opening, settling, writing), signals only note what they tell.
  struct Busy {
    explicit Busy(SourceStore& store) : store(store) { ++store.busy_; }
    ~Busy() { --store.busy_; }
    SourceStore& store;
  };

  // Sources::Listener
  void took(Source& source, ICalComponent* component) override;
  void dropped(Source& source, const std::string& uid, const std::string& rid) override;
  void notices_came() override { catch_up_soon(); }
  void registry_changed() override { (void)catch_up(); }
  void opened(Source& source) override { items_->opened(source); }
  void let_go(Source& source) override {
    if (items_) items_->let_go(source);
  }

  // A component of `source` into the objects, when it is one of the service's items.
  void take(const std::string& source, const std::string& text, ICalComponent* component = nullptr);
  // An object as the source has it now, put in memory: its components' texts (empty: it is gone),
  // or none when it could not be read.
  std::optional<std::vector<std::string>> read_again(Source& source, const std::string& uid);

  // Brings the objects to what the sources hold: sources whose data server process ended are
  // connected and read again (reported as a change), those that could not be read are tried again
  // once a pause is over, the registry's changes are followed, what failed writes owe is put back,
  // what the views told is taken, and the items of the touched objects made what their components
  // say now. The copy tells the feed when that changed something.
  std::expected<bool, std::string> catch_up();
  // A catch-up once this thread's context has handed over the signals waiting on it: a burst of
  // another program's changes comes in many small signals, and is taken in by one catch-up.
  void catch_up_soon();
  // The first load: every object read, made into items at once.
  std::expected<void, std::string> load();
  // The sources brought to the enabled ones (a new one read), and the copy's containers to them.
  std::expected<void, std::string> sync_sources();
  // Sources whose data server process ended are connected and read again at once; those that could
  // not be read, once a pause is over. True when one was read again.
  bool revive();
  // Brings every source being opened to read: its view complete, then the source read whole.
  void wait_loaded();
  // Reads a source whole in one call, once its view runs; false when the call could not be made in
  // time.
  bool read_whole(Source& source);
  // The components of a whole read made into texts and read on every processor, taken in order.
  void take_all(Source& source, GSList* components);
  // What the views told, taken: each notice's component made into text and read on every
  // processor, and the objects a notice may be older than read again from their calendars.
  void take_notices();
  std::expected<void, std::string> write_containers();
  // The steps of a write (see Plan).
  std::expected<void, std::string> write(const std::vector<stores::Change>& changes, Plan& plan);
  // A new calendar or list: a source of this computer's own ("On This Computer").
  std::expected<void, std::string> make_container(const stores::Record& record);
  void let_go_of_reads();
  std::optional<std::string> lost_problem() const { return sources_->lost_problem(service_.source_called); }
  // The copy, which a listing cannot read while a source is lost.
  std::expected<stores::RecordStore*, std::string> index_store(bool listing) override;

  Service service_;
  // The copy tells this feed, which passes it on once the first read is in: opening is no change.
  std::unique_ptr<stores::ChangeFeed> relay_;
  stores::SqliteRecordStore copy_;
  stores::SqliteRecordStore access_;
  Objects objects_;
  std::unique_ptr<Sources> sources_;
  std::unique_ptr<Owed> owed_;
  std::unique_ptr<Items> items_;
  GSource* settling_ = nullptr;
  int busy_ = 0;
  // The ids the calendars gave the objects of the last write, by the ids they were sent with.
  std::map<std::string, std::string> given_;
  // For what runs once a job's answer is heard: whether this store is still there.
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
  // While the store opens, the components its whole reads were given are kept, and let go of on a
  // thread of their own once it has opened: freeing tens of thousands of them takes a while that
  // the first answer need not wait for.
  bool keeping_reads_ = false;
  std::vector<GSList*> kept_reads_;
  std::jthread letting_go_;
};

}  // namespace system_requests::ical
