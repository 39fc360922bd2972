// The live view: each source connected and watched, its view's notices noted as they come and read
// once the store is not busy, sources the registry adds, removes or changes followed, and sources
// whose data server process ended, or that could not be read, connected again.

#include "system/calendar/eds_held.hpp"

#include "error_text/error_text.hpp"
#include "system/calendar/rules.hpp"
#include "system/calendar/shares.hpp"
#include "system/stores/containers.hpp"

#include <cstdio>

namespace system_requests::calendar::data_server {

namespace {

// While a source is first read, its view's objects are taken as they come; afterwards they are word
// of a change, taken once the store is not busy.
void on_added(ECalClientView*, const GSList* components, gpointer data) {
  auto* source = static_cast<Source*>(data);
  State& state = *source->state;
  if (source->loading) source->heard = Clock::now();
  for (const GSList* at = components; at; at = at->next) {
    auto* component = static_cast<ICalComponent*>(at->data);
    if (source->loading && source->parts) {
      state.take(source->uid, text_of(*state.glib, component), component);
    } else if (const char* uid = state.glib->i_cal_component_get_uid(component); uid && *uid) {
      if (!source->loading && state.half == Half::events)
        source->told.push_back(
            {uid, std::string(), {}, eds::Ref<ICalComponent>(static_cast<ICalComponent*>(g_object_ref(component)))});
      else
        source->told.push_back({uid, text_of(*state.glib, component), {}});
    }
  }
  if (!source->loading) state.settle_soon();
}

void on_removed(ECalClientView*, const GSList* ids, gpointer data) {
  auto* source = static_cast<Source*>(data);
  State& state = *source->state;
  const auto& api = *state.ecal;
  if (source->loading) source->heard = Clock::now();
  for (const GSList* at = ids; at; at = at->next) {
    const auto* id = static_cast<const ECalComponentId*>(at->data);
    const char* uid = api.e_cal_component_id_get_uid(id);
    const char* rid = api.e_cal_component_id_get_rid(id);
    if (!uid) continue;
    if (source->loading && source->parts)
      state.drop(source->uid, uid, rid ? rid : "");
    else
      source->told.push_back({uid, std::nullopt, rid ? rid : ""});
  }
  if (!source->loading) state.settle_soon();
}

void on_complete(ECalClientView*, const GError* error, gpointer data) {
  auto* source = static_cast<Source*>(data);
  source->loading = false;
  if (error) source->lost = error_text::of(error);
}

std::function<void(const std::string&)>& view_made_hook() {
  static std::function<void(const std::string&)> hook;
  return hook;
}

std::string display_name(const eds::Sources& api, ESource* source) {
  const char* name = api.e_source_get_display_name(source);
  return name ? name : "";
}

// The container records of the sources, default flagged, in the order of their names.
std::vector<Record> container_records(State& state) {
  const auto& api = *state.api;
  eds::Ref<ESource> fallback(state.half == Half::events ? api.e_source_registry_ref_default_calendar(state.registry.get())
                                                        : api.e_source_registry_ref_default_task_list(state.registry.get()));
  const std::string default_uid = fallback ? api.e_source_get_uid(fallback.get()) : "";
  std::vector<Source*> ordered;
  for (auto& [uid, source] : state.sources) ordered.push_back(source.get());
  std::stable_sort(ordered.begin(), ordered.end(), [&](Source* a, Source* b) {
    const bool a_default = a->uid == default_uid, b_default = b->uid == default_uid;
    if (a_default != b_default) return a_default;
    return display_name(api, a->source.get()) < display_name(api, b->source.get());
  });
  const char* extension = state.half == Half::events ? E_SOURCE_EXTENSION_CALENDAR : E_SOURCE_EXTENSION_TASK_LIST;
  std::vector<Record> out;
  double order = 0;
  for (Source* source : ordered) {
    stores::Container container;
    container.id = source->uid;
    container.title = display_name(api, source->source.get());
    container.writable = source->writable;
    if (const char* parent_uid = api.e_source_get_parent(source->source.get())) {
      eds::Ref<ESource> parent(api.e_source_registry_ref_source(state.registry.get(), parent_uid));
      if (parent) container.source = display_name(api, parent.get());
    }
    if (api.e_source_has_extension(source->source.get(), extension)) {
      auto* selectable = static_cast<ESourceSelectable*>(api.e_source_get_extension(source->source.get(), extension));
      if (const char* color = api.e_source_selectable_get_color(selectable)) container.color = rules::hex_color(color);
    }
    out.push_back(stores::container_record(state.container_kind(), container, source->uid == default_uid, ++order));
  }
  return out;
}

// Told at once, not at the next look.
void on_sources_changed(ESourceRegistry*, ESource*, gpointer data) { (void)static_cast<State*>(data)->settle(); }
}  // namespace

// An object as the source has it now, put in memory: its components' texts (none: it is gone), or
// none when it could not be read.
std::optional<std::vector<std::string>> read_again(State& state, Source& source, const std::string& uid) {
  if (!source.open()) return std::nullopt;
  eds::Deadline deadline;
  GError* error = nullptr;
  GSList* components = nullptr;
  const bool read = eds::blocking([&] {
    return state.ecal->e_cal_client_get_objects_for_uid_sync(source.client(), uid.c_str(), &components,
                                                             deadline.cancellable(), &error);
  });
  if (!read) {
    const bool gone = error && g_error_matches(error, client_errors(), E_CAL_CLIENT_ERROR_OBJECT_NOT_FOUND);
    if (error) g_error_free(error);
    if (!gone) return std::nullopt;
    state.drop(source.uid, uid, "");
    return std::vector<std::string>{};
  }
  state.drop(source.uid, uid, "");
  std::vector<std::string> texts;
  for (GSList* at = components; at; at = at->next) {
    texts.push_back(
        text_of(*state.glib, state.ecal->e_cal_component_get_icalcomponent(static_cast<ECalComponent*>(at->data))));
    state.take(source, texts.back());
  }
  g_slist_free_full(components, g_object_unref);
  return texts;
}

// Lets go of a source's view and client (connected to before, or a process that ended).
void let_go_of(Source& source) {
  source.let_go();
  source.loading = false;
  source.unread = false;
  source.parts = false;
  source.doubted = false;
  source.told.clear();
  source.days_unchecked = false;
  source.filling.reset();
}

// Connects a source's client and starts its view, which tells every change from then on; then
// wait_loaded reads the source whole. With `parts`, the view's first notices are the read, in
// parts, so the source's size never decides. `limit`: what each of its calls may take.
std::expected<void, std::string> open_source(State& state, Source& source, bool parts,
                                             std::chrono::milliseconds limit) {
  const auto type = state.half == Half::events ? E_CAL_CLIENT_SOURCE_TYPE_EVENTS : E_CAL_CLIENT_SOURCE_TYPE_TASKS;
  let_go_of(source);
  source.begin();
  {
    eds::Deadline deadline(limit);
    GError* error = nullptr;
    // Any wait for "connected" waits its whole time on local sources.
    EClient* client = state.ecal->e_cal_client_connect_sync(source.source.get(), type, static_cast<guint32>(-1),
                                                            deadline.cancellable(), &error);
    if (!client) return std::unexpected(failed("it could not be opened", error, deadline));
    source.connected(client);
  }
  eds::Deadline deadline(limit);
  GError* error = nullptr;
  ECalClientView* view = nullptr;
  if (!state.ecal->e_cal_client_get_view_sync(source.client(), "#t", &view, deadline.cancellable(), &error))
    return std::unexpected(failed("it could not be watched", error, deadline));
  source.watched(view, &source);
  state.ecal->e_cal_client_view_set_flags(
      view, parts ? E_CAL_CLIENT_VIEW_FLAGS_NOTIFY_INITIAL : E_CAL_CLIENT_VIEW_FLAGS_NONE, nullptr);
  g_signal_connect(view, "objects-added", G_CALLBACK(on_added), &source);
  g_signal_connect(view, "objects-modified", G_CALLBACK(on_added), &source);
  g_signal_connect(view, "objects-removed", G_CALLBACK(on_removed), &source);
  g_signal_connect(view, "complete", G_CALLBACK(on_complete), &source);
  source.loading = true;
  source.unread = !parts;
  source.parts = parts;
  source.days_unchecked = state.half == Half::events && birthdays::is_birthdays(source.source.get());
  if (const auto& hook = view_made_hook()) hook(source.uid);
  source.heard = Clock::now();
  GError* start_error = nullptr;
  state.ecal->e_cal_client_view_start(view, &start_error);
  if (start_error) {
    source.loading = false;
    return std::unexpected("it could not be watched: " + eds::take_error(start_error));
  }
  return {};
}

void follow_registry(State& state) {
  for (const char* signal : {"source-added", "source-removed", "source-changed", "source-enabled",
                             "source-disabled", "notify::default-calendar", "notify::default-task-list"})
    state.registry_handlers.push_back(
        g_signal_connect(state.registry.get(), signal, G_CALLBACK(on_sources_changed), &state));
}

std::expected<void, std::string> State::sync_sources() {
  std::set<std::string> enabled;
  bool opened = false;
  GList* listed = api->e_source_registry_list_enabled(registry.get(), extension());
  for (GList* at = listed; at; at = at->next) {
    auto* source = static_cast<ESource*>(at->data);
    const std::string uid = api->e_source_get_uid(source);
    enabled.insert(uid);
    if (sources.contains(uid)) continue;
    auto entry = std::make_unique<Source>();
    entry->uid = uid;
    entry->source.reset(static_cast<ESource*>(g_object_ref(source)));
    entry->state = this;
    // A source whose backend does not open is kept as lost: the store says so, naming it, and tries
    // it again later.
    if (auto made = open_source(*this, *entry); !made)
      entry->lost = made.error();
    else
      opened = true;
    sources.emplace(uid, std::move(entry));
  }
  g_list_free_full(listed, g_object_unref);
  for (auto it = sources.begin(); it != sources.end();) {
    if (enabled.contains(it->first)) {
      ++it;
      continue;
    }
    let_go_of(*it->second);
    forget_objects_of(it->first);
    if (std::erase_if(owed, [&](const Undo& undo) { return undo.source == it->first; }) > 0) keep_owed();
    it = sources.erase(it);
  }
  if (opened) wait_loaded();
  return write_containers();
}

bool State::revive() {
  bool again = false;
  const auto now = Clock::now();
  for (auto& [uid, source] : sources) {
    if (!source->due(now)) continue;
    // Read again whole: what the process that ended had is not known any more.
    forget_objects_of(uid);
    if (auto made = open_source(*this, *source); !made)
      source->lost = made.error();
    else
      again = true;
  }
  if (again) wait_loaded();
  return again;
}

void State::read_told() {
  // The events told, made into texts and read, in shares: a burst of another program's changes
  // costs its parse once, shared among the processors.
  std::vector<std::pair<const Source*, Told*>> held;
  for (auto& [uid, source] : sources)
    for (auto& word : source->told)
      if (word.component) held.emplace_back(source.get(), &word);
  in_shares(held.size(), shares_for(held.size()), [&](std::size_t, std::size_t from, std::size_t to) {
    for (std::size_t i = from; i < to; ++i) {
      auto& [source, word] = held[i];
      word->text = text_of(*glib, word->component.get());
      word->read = read_event(source->uid, *word->text, word->component.get());
      word->read_done = true;
    }
  });
  // Let go of here: memory is given back fastest on the thread that took it.
  for (auto& [source, word] : held) word->component.reset();
  for (auto& [uid, source] : sources) {
    auto told = std::move(source->told);
    source->told.clear();
    const bool doubted = std::exchange(source->doubted, false);
    // The objects read again in this batch, with what the calendar holds of each.
    std::map<std::string, std::optional<std::vector<std::string>>> read;
    for (auto& word : told) {
      if (doubted || ours.contains(word.uid)) {
        auto it = read.find(word.uid);
        if (it == read.end()) it = read.emplace(word.uid, read_again(*this, *source, word.uid)).first;
        if (it->second) continue;
      }
      if (word.text) {
        if (word.read)
          keep(uid, std::move(*word.text), std::move(*word.read));
        else if (!word.read_done)
          take(uid, *word.text);
        continue;
      }
      // A view names a changed occurrence taken out by its object alone, and the object may be
      // there still: read again, as is one named otherwise than it was written.
      if ((word.rid.empty() || !drop(uid, word.uid, word.rid)) && !read.contains(word.uid)) {
        auto held = read_again(*this, *source, word.uid);
        if (!held && word.rid.empty()) drop(uid, word.uid, "");
        read.emplace(word.uid, std::move(held));
      }
    }
  }
}

std::expected<void, std::string> State::write_containers() {
  auto had = copy.find({.kind = container_kind()});
  if (!had) return std::unexpected(had.error());
  auto now = container_records(*this);
  std::vector<stores::Change> changes;
  for (const auto& old : *had)
    if (std::none_of(now.begin(), now.end(), [&](const Record& r) { return r.id == old.id; }))
      changes.emplace_back(stores::Removal{old.kind, old.id});
  for (auto& record : now)
    if (std::find(had->begin(), had->end(), record) == had->end()) changes.emplace_back(std::move(record));
  if (changes.empty()) return {};
  return copy.apply(changes);
}

}  // namespace system_requests::calendar::data_server

namespace system_requests::calendar {

void set_view_made_hook_for_tests(std::function<void(const std::string&)> hook) {
  data_server::view_made_hook() = std::move(hook);
}

}  // namespace system_requests::calendar
