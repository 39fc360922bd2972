#include "system/ical/source_store.hpp"

#include "eds/calls.hpp"

#include <algorithm>

namespace system_requests::ical {

using stores::Record;

std::expected<std::unique_ptr<SourceStore>, std::string> SourceStore::open(const Service& service,
                                                                           stores::ChangeFeed& feed,
                                                                           const std::filesystem::path& access_file,
                                                                           const MakeItems& make_items) {
  const auto& api = eds::sources();
  const auto& ecal_api = ecal();
  const auto& glib_api = ical_glib();
  if (!api || !ecal_api || !glib_api) return std::unexpected(eds::missing_text(service.name));
  auto registry = eds::open_registry();
  if (!registry) return std::unexpected(eds::missing_text(service.name));
  auto relay = std::make_unique<stores::ChangeFeed>();
  auto copy = stores::SqliteRecordStore::in_memory(*relay);
  if (!copy) return std::unexpected(copy.error());
  auto access = stores::SqliteRecordStore::open(access_file);
  if (!access) return std::unexpected(access_file.filename().string() + " could not be opened: " + access.error());
  auto store = std::unique_ptr<SourceStore>(new SourceStore(service, std::move(relay), *ecal_api, *glib_api, *api,
                                                            std::move(*registry), std::move(*copy), std::move(*access),
                                                            access_file.parent_path() / service.take_back_file));
  store->items_ = make_items(Parts{*store->sources_, store->objects_, store->copy_, *store->relay_});
  store->keeping_reads_ = true;
  {
    // Every source is read before the copy takes anything: the views' first parts only note.
    Busy reading(*store);
    if (auto synced = store->sync_sources(); !synced) return std::unexpected(synced.error());
    // What an earlier run left owed (a write the app ended before hearing the end of) is taken back
    // before anything is answered.
    store->owed_->read_earlier();
    store->owed_->pay();
    // Calendars another program adds, removes, turns off or renames are seen as they change.
    store->sources_->follow_registry();
  }
  if (auto loaded = store->load(); !loaded) return std::unexpected(loaded.error());
  if (auto caught_up = store->catch_up(); !caught_up) return std::unexpected(caught_up.error());
  store->let_go_of_reads();
  store->relay_->subscribe([&feed] { feed.publish(); });
  return store;
}

SourceStore::SourceStore(const Service& service, std::unique_ptr<stores::ChangeFeed> relay, const Ecal& ecal,
                         const IcalGlib& glib, const eds::Sources& api, eds::Ref<ESourceRegistry> registry,
                         stores::SqliteRecordStore copy, stores::SqliteRecordStore access,
                         const std::filesystem::path& take_back)
    : service_(service),
      relay_(std::move(relay)),
      copy_(std::move(copy)),
      access_(std::move(access)),
      sources_(std::make_unique<Sources>(service.kind, ecal, glib, api, std::move(registry),
                                         static_cast<Sources::Listener&>(*this))) {
  owed_ = std::make_unique<Owed>(
      *sources_, objects_, take_back,
      [this](const std::string& source, const std::vector<std::string>& a, const std::vector<std::string>& b) {
        return items_->same(source, a, b);
      },
      [this](Source& source, const std::string& uid, bool put) {
        // An object the store wrote: a view's word of it is read again (see Objects::wrote).
        objects_.wrote(uid);
        if (put) (void)read_again(source, uid);
      });
}

SourceStore::~SourceStore() {
  // No catch-up may run once the sources start to go: letting them go can turn the thread's loop.
  if (settling_) {
    g_source_destroy(settling_);
    g_source_unref(std::exchange(settling_, nullptr));
  }
  // The sources first, while the items they tell of letting go are there.
  sources_.reset();
  for (GSList* read : kept_reads_) g_slist_free_full(read, g_object_unref);
}

// ---- Reads: every read first says which sources could not be read ----

std::expected<std::vector<Record>, std::string> SourceStore::find(const stores::Query& query) {
  if (auto lost = lost_problem()) return std::unexpected(*lost);
  if (auto problem = items_->problem(query)) return std::unexpected(*problem);
  if (items_->answers(query.kind)) return items_->find(query);
  return copy_.find(query);
}

std::expected<std::optional<std::vector<const stores::Held*>>, std::string> SourceStore::find_held(
    const stores::Query& query) {
  if (!items_->holds(query.kind)) return std::nullopt;
  if (auto lost = lost_problem()) return std::unexpected(*lost);
  if (auto problem = items_->problem(query)) return std::unexpected(*problem);
  return items_->find_held(query);
}

std::expected<void, std::string> SourceStore::each_stored(const stores::Query& query,
                                                          const std::function<bool(const stores::StoredView&)>& visit) {
  if (auto lost = lost_problem()) return std::unexpected(*lost);
  if (items_->answers(query.kind)) return RecordStore::each_stored(query, visit);
  return copy_.each_stored(query, visit);
}

std::expected<std::optional<Record>, std::string> SourceStore::get(const std::string& kind, const std::string& id) {
  if (auto lost = lost_problem()) return std::unexpected(*lost);
  if (items_->answers(kind)) return items_->get(kind, id);
  return copy_.get(kind, id);
}

std::string SourceStore::id_given(const std::string&, const std::string& id) {
  auto given = given_.find(id);
  return given == given_.end() ? id : given->second;
}

std::expected<stores::Access, std::string> SourceStore::access(const std::string& service) {
  return access_.access(service);
}
std::expected<void, std::string> SourceStore::set_access(const std::string& service, stores::Access access) {
  return access_.set_access(service, access);
}
std::expected<stores::RecordStore*, std::string> SourceStore::index_store(bool listing) {
  if (listing)
    if (auto lost = lost_problem()) return std::unexpected(*lost);
  return &copy_;
}

std::expected<bool, std::string> SourceStore::changed_elsewhere() {
  // The views' signals wait on this thread's context; what they bring is in the copy after this.
  GMainContext* context = g_main_context_get_thread_default();
  for (int i = 0; i < 10000 && g_main_context_iteration(context, FALSE); ++i) {
  }
  return catch_up();
}

std::optional<std::chrono::milliseconds> SourceStore::next_look() {
  std::optional<Clock::duration> next;
  if (owed_->owes() || objects_.any_touched()) next = std::chrono::seconds(1);
  if (auto retry = sources_->next_retry(reopen_pause); retry && (!next || *retry < *next)) next = retry;
  if (auto wanted = items_ ? items_->next_look() : std::nullopt; wanted && (!next || *wanted < *next)) next = *wanted;
  if (!next) return std::nullopt;
  return std::chrono::ceil<std::chrono::milliseconds>(std::max(*next, Clock::duration::zero()));
}

// ---- What the sources tell ----

void SourceStore::took(Source& source, ICalComponent* component) {
  take(source.uid, text_of(sources_->glib(), component), component);
}

void SourceStore::dropped(Source& source, const std::string& uid, const std::string& rid) {
  objects_.drop(source.uid, uid, rid);
}

void SourceStore::take(const std::string& source, const std::string& text, ICalComponent* component) {
  if (auto taken = items_->read(source, text, component, sources_->zones_of(source)))
    objects_.put(source, text, std::move(*taken));
}

std::optional<std::vector<std::string>> SourceStore::read_again(Source& source, const std::string& uid) {
  auto texts = sources_->read_object(source, uid);
  if (!texts) return std::nullopt;
  objects_.drop(source.uid, uid, "");
  for (const auto& text : *texts) take(source.uid, text);
  return texts;
}

void SourceStore::catch_up_soon() {
  // None while the sources are let go (the pointer is null from the start of that).
  if (settling_ || !sources_) return;
  settling_ = g_idle_source_new();
  g_source_set_priority(settling_, G_PRIORITY_DEFAULT_IDLE);
  g_source_set_callback(
      settling_,
      [](gpointer data) {
        auto* store = static_cast<SourceStore*>(data);
        g_source_unref(std::exchange(store->settling_, nullptr));
        (void)store->catch_up();
        return G_SOURCE_REMOVE;
      },
      this, nullptr);
  g_source_attach(settling_, g_main_context_get_thread_default());
}

std::expected<bool, std::string> SourceStore::catch_up() {
  if (busy_ > 0 || !sources_) return false;
  Busy held(*this);
  const bool revived = revive();
  // The registry's signals tell of sources added after it was made, but not of a change (turned
  // off, renamed) to one it found when made: its sources are compared at each catch-up, a look
  // in memory that asks the data server nothing.
  if (auto synced = sync_sources(); !synced) return std::unexpected(synced.error());
  items_->looking();
  // What failed writes owe is put back by looks and by writes, never by a read: a data server
  // that does not answer would hold the read.
  if (!eds::RequestTime::due()) owed_->pay();
  take_notices();
  const auto uids = objects_.take_touched();
  auto changed = items_->follow(uids);
  if (!changed) {
    // The items took none of it: the objects are compared again at the next catch-up.
    objects_.touch_all(uids);
    return std::unexpected(changed.error());
  }
  items_->followed(uids);
  // A calendar read again after its data server ended may hold what changed meanwhile: told
  // either way.
  if (revived && !*changed) relay_->publish();
  return revived || *changed;
}

std::expected<void, std::string> SourceStore::sync_sources() {
  auto synced = sources_->sync();
  for (const auto& uid : synced.gone) {
    objects_.forget_source(uid);
    owed_->drop_source(uid);
  }
  if (synced.opened) wait_loaded();
  return write_containers();
}

bool SourceStore::revive() {
  // Read again whole: what the process that ended had is not known any more.
  auto [due, opened] = sources_->revive();
  for (const auto& uid : due) objects_.forget_source(uid);
  if (opened) wait_loaded();
  return opened;
}

std::expected<void, std::string> SourceStore::write_containers() {
  auto had = copy_.find({.kind = service_.container_kind});
  if (!had) return std::unexpected(had.error());
  auto now = sources_->containers(service_.container_kind);
  std::vector<stores::Change> changes;
  for (const auto& old : *had)
    if (std::none_of(now.begin(), now.end(), [&](const Record& r) { return r.id == old.id; }))
      changes.emplace_back(stores::Removal{old.kind, old.id});
  for (auto& record : now)
    if (std::find(had->begin(), had->end(), record) == had->end()) changes.emplace_back(std::move(record));
  if (changes.empty()) return {};
  return copy_.apply(changes);
}

}  // namespace system_requests::ical
