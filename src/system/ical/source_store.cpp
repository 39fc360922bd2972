#include "system/ical/source_store.hpp"

#include "eds/calls.hpp"
#include "system/ical/shares.hpp"
#include "system/stores/body_fields.hpp"
#include "system/stores/store_worker.hpp"

#include <algorithm>
#include <iterator>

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

// ---- The first load ----

void SourceStore::take_all(Source& source, GSList* components) {
  std::vector<ICalComponent*> read;
  for (GSList* at = components; at; at = at->next) read.push_back(static_cast<ICalComponent*>(at->data));
  struct Made {
    std::string text;
    std::optional<Taken> taken;
  };
  std::vector<Made> made(read.size());
  // Making their texts and reading them is most of a first load's own work, and the data server has
  // nothing more to send meanwhile: that is done on every processor there is, and only the taking,
  // in the read's order, on this thread.
  const auto zones = sources_->zones_of(source);
  in_shares(read.size(), shares_for(read.size()), [&](std::size_t, std::size_t from, std::size_t to) {
    for (std::size_t i = from; i < to; ++i) {
      made[i].text = text_of(sources_->glib(), read[i]);
      made[i].taken = items_->read(source.uid, made[i].text, read[i], zones);
    }
  });
  objects_.reserve(made.size());
  for (auto& one : made)
    if (one.taken) objects_.put(source.uid, std::move(one.text), std::move(*one.taken));
}

bool SourceStore::read_whole(Source& source) {
  GSList* components = sources_->read_all(source);
  if (!components) return false;
  take_all(source, components);
  if (keeping_reads_)
    kept_reads_.push_back(components);
  else
    g_slist_free_full(components, g_object_unref);
  // The view's signals sent before the answer are waiting on this context: heard now, as doubted.
  GMainContext* context = g_main_context_get_thread_default();
  for (int i = 0; i < 10000 && g_main_context_iteration(context, FALSE); ++i) {
  }
  source.doubt();
  return true;
}

void SourceStore::wait_loaded() {
  for (;;) {
    // A source is read as soon as its view runs, not once the view is complete: the view hears
    // every change from its making on, and the data server's walk of the calendar for it goes on
    // beside the read. The views are then waited for, as one that never completes is lost.
    bool again = false;
    for (auto& [uid, source] : sources_->all()) {
      if (!source->take_unread()) continue;
      if (read_whole(*source)) {
        source->heard_at(Clock::now());  // the view's time runs from here: the read was not its own
        continue;
      }
      // Too large for one call: read from a new view's first notices, in parts.
      objects_.forget_source(uid);
      // The data server works through the read given up on before it answers again (a call's work
      // goes on there when its caller stops waiting): connecting, making the view and its first
      // part are given three call limits more.
      if (auto made = sources_->open(*source, true, 4 * eds::call_limit()); !made) {
        source->lose(made.error());
      } else {
        source->heard_at(Clock::now() + 3 * eds::call_limit());
        again = true;
      }
    }
    for (const auto& uid : sources_->wait_views()) objects_.forget_source(uid);
    if (!again) break;
  }
  items_->loaded();
}

void SourceStore::let_go_of_reads() {
  keeping_reads_ = false;
  if (kept_reads_.empty()) return;
  letting_go_ = std::jthread([reads = std::exchange(kept_reads_, {})] {
    for (GSList* read : reads) g_slist_free_full(read, g_object_unref);
  });
}

std::expected<void, std::string> SourceStore::load() {
  Busy held(*this);
  take_notices();
  const auto touched = objects_.take_touched();
  // What the views told while the sources were read counts for the items' followers too.
  items_->followed(touched);
  return items_->load(std::vector<std::string>(touched.begin(), touched.end()));
}

void SourceStore::take_notices() {
  // What each source's view told, taken.
  std::vector<std::pair<Source*, std::pair<std::vector<Notice>, bool>>> taken;
  for (auto& [uid, source] : sources_->all()) taken.emplace_back(source.get(), source->take_notices());
  // The components told, made into texts and read, in shares: a burst of another program's changes
  // costs its parse once, shared among the processors.
  std::vector<std::pair<Source*, Notice*>> told;
  for (auto& [source, notices] : taken)
    for (auto& notice : notices.first)
      if (notice.component) told.emplace_back(source, &notice);
  std::map<Source*, ZoneLookup> zones;
  for (auto& [source, notice] : told)
    if (!zones.contains(source)) zones.emplace(source, sources_->zones_of(*source));
  in_shares(told.size(), shares_for(told.size()), [&](std::size_t, std::size_t from, std::size_t to) {
    for (std::size_t i = from; i < to; ++i) {
      auto& [source, notice] = told[i];
      notice->text = text_of(sources_->glib(), notice->component.get());
      notice->read = items_->read(source->uid, *notice->text, notice->component.get(), zones.at(source));
    }
  });
  // Let go of here: memory is given back fastest on the thread that took it.
  for (auto& [source, notice] : told) notice->component.reset();
  for (auto& [source, told_there] : taken) {
    const std::string& uid = source->uid;
    auto& [notices, doubted] = told_there;
    // The objects read again in this batch, with what the calendar holds of each.
    std::map<std::string, std::optional<std::vector<std::string>>> read;
    for (auto& notice : notices) {
      if (doubted || objects_.ours(notice.uid)) {
        auto it = read.find(notice.uid);
        if (it == read.end()) it = read.emplace(notice.uid, read_again(*source, notice.uid)).first;
        if (it->second) continue;
      }
      if (notice.text) {
        if (notice.read) objects_.put(uid, std::move(*notice.text), std::move(*notice.read));
        continue;
      }
      // A view names a changed occurrence taken out by its object alone, and the object may be
      // there still: read again, as is one named otherwise than it was written.
      if ((notice.rid.empty() || !objects_.drop(uid, notice.uid, notice.rid)) && !read.contains(notice.uid)) {
        auto held = read_again(*source, notice.uid);
        if (!held && notice.rid.empty()) objects_.drop(uid, notice.uid, "");
        read.emplace(notice.uid, std::move(held));
      }
    }
  }
}

// ---- Writes ----

std::expected<void, std::string> SourceStore::apply(const std::vector<stores::Change>& changes) {
  // A read answered beside a write that waits on the data server never writes itself.
  if (eds::serving_beside()) return std::unexpected("another change is still waiting for the data server");
  // Pending outside changes first, so a read-modify-write starts from what the server has.
  (void)changed_elsewhere();
  if (auto lost = lost_problem()) return std::unexpected(*lost);
  {
    Busy paying(*this);
    owed_->pay();
  }
  given_.clear();
  std::expected<void, std::string> written;
  {
    Busy writing(*this);
    Plan plan(
        *sources_, objects_,
        [this](const std::string& source, const std::string& text) {
          return items_->read(source, text, nullptr, sources_->zones_of(source));
        },
        [this](Source& source, const std::string& uid) { (void)read_again(source, uid); });
    objects_.begin_write();
    written = write(changes, plan);
    objects_.end_write();
    if (written) {
      // Owed until its answer is heard: an app that ends first takes it back at its next start.
      owed_->hold(plan.planned());
      written = plan.send_all();
    }
    // Whether it passed or not, the views will tell of what went out.
    for (const auto& [source, id] : plan.sent()) objects_.wrote(id);
    // All or nothing: what went in of a write that failed is taken out again, in memory (each
    // object as it was, none under an id a calendar gave it) and on the data server.
    if (!written) {
      auto undos = owed_->undos(plan.sent(), plan.given());
      std::set<std::string> given_ids;
      for (const auto& [sent_as, id] : plan.given()) given_ids.insert(id);
      objects_.put_back(given_ids);
      owed_->put_back(std::move(undos));
    } else {
      given_ = plan.given();
    }
    if (written && owed_->under_way()) {
      stores::once_answered([owed = owed_.get(), alive = std::weak_ptr<bool>(alive_)] {
        if (alive.lock()) owed->answered();
      });
    }
    objects_.forget_before();
  }
  auto caught_up = catch_up();
  if (!written) return written;
  if (!caught_up) return std::unexpected(caught_up.error());
  return {};
}

std::expected<void, std::string> SourceStore::write(const std::vector<stores::Change>& changes, Plan& plan) {
  for (const auto& change : changes) {
    if (const auto* record = std::get_if<Record>(&change); record && record->kind == service_.container_kind) {
      if (!sources_->named(record->id))
        if (auto made = make_container(*record); !made) return made;
      continue;
    }
    if (const auto* removal = std::get_if<stores::Removal>(&change);
        removal && removal->kind == service_.container_kind)
      return std::unexpected("a calendar cannot be removed here");
    // Pictures: no calendar record has one.
    if (std::holds_alternative<stores::Picture>(change)) continue;
    if (auto planned = items_->plan(change, changes, plan); !planned) return planned;
  }
  return {};
}

std::expected<void, std::string> SourceStore::make_container(const Record& record) {
  const auto& make = source_making();
  if (!make) return std::unexpected(make.error());
  const auto& api = sources_->api();
  ESourceRegistry* registry = sources_->registry();
  GError* error = nullptr;
  eds::Ref<ESource> source(make->e_source_new_with_uid(record.id.c_str(), nullptr, &error));
  if (!source) return std::unexpected("a calendar could not be made: " + eds::take_error(error));
  make->e_source_set_display_name(source.get(), stores::text_at(record.body, "title").value_or("").c_str());
  make->e_source_set_parent(source.get(), "local-stub");
  void* extension = api.e_source_get_extension(
      source.get(), service_.kind == Kind::events ? E_SOURCE_EXTENSION_CALENDAR : E_SOURCE_EXTENSION_TASK_LIST);
  make->e_source_backend_set_backend_name(static_cast<ESourceBackend*>(extension), "local");
  if (auto color = stores::text_at(record.body, "color"))
    make->e_source_selectable_set_color(static_cast<ESourceSelectable*>(extension), color->c_str());
  {
    eds::Deadline deadline;
    if (!make->e_source_registry_commit_source_sync(registry, source.get(), deadline.cancellable(), &error))
      return std::unexpected(failed("a calendar could not be made", error, deadline));
  }
  // The registry hears of its new source on this thread's context.
  GMainContext* context = g_main_context_get_thread_default();
  const auto until = std::chrono::steady_clock::now() + eds::call_limit();
  const bool wanted_default = stores::flag_at(record.body, "default", false);
  bool asked_default = false;
  for (;;) {
    eds::Ref<ESource> known(api.e_source_registry_ref_source(registry, record.id.c_str()));
    if (known && wanted_default && !asked_default) {
      asked_default = true;
      if (service_.kind == Kind::events)
        make->e_source_registry_set_default_calendar(registry, known.get());
      else
        make->e_source_registry_set_default_task_list(registry, known.get());
    }
    // Made, and the default when asked to be: the default is a setting that follows a moment later.
    if (known && (!wanted_default || sources_->is_default(record.id))) break;
    if (std::chrono::steady_clock::now() > until)
      return std::unexpected("a calendar could not be made: the data server did not answer in time");
    if (!g_main_context_iteration(context, FALSE)) g_usleep(5000);
  }
  // The calendar service hears of the source a moment after the registry: until then it cannot
  // be opened.
  // A source tried before the service knew it is kept as lost, which would fail every write
  // until it is tried again: try it again here until it opens.
  for (;;) {
    if (auto synced = sync_sources(); !synced) return std::unexpected(synced.error());
    Source* made = sources_->named(record.id);
    if (made && made->lost.empty()) return {};
    if (std::chrono::steady_clock::now() > until)
      return std::unexpected("a calendar could not be made: it did not open in time");
    g_main_context_iteration(context, FALSE);
    g_usleep(20000);
    made = sources_->named(record.id);
    if (made) {
      if (auto opened = sources_->open(*made); !opened)
        made->lost = opened.error();
      else
        wait_loaded();
    }
  }
}

}  // namespace system_requests::ical
