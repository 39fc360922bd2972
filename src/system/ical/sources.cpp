#include "system/ical/sources.hpp"

#include "error_text/error_text.hpp"
#include "system/stores/containers.hpp"

#include <algorithm>

namespace system_requests::ical {

namespace {

std::function<void(const std::string&)>& view_made_hook() {
  static std::function<void(const std::string&)> hook;
  return hook;
}

std::string display_name(const eds::Sources& api, ESource* source) {
  const char* name = api.e_source_get_display_name(source);
  return name ? name : "";
}

const char* extension_of(Kind kind) {
  return kind == Kind::events ? E_SOURCE_EXTENSION_CALENDAR : E_SOURCE_EXTENSION_TASK_LIST;
}

// The calendar's own definition of a zone its events name, asked once per TZID.
std::optional<std::string> zone_definition(const Ecal& ecal, const IcalGlib& glib, Source& source,
                                           const std::string& tzid) {
  return source.zone_definition(tzid, [&]() -> std::optional<std::string> {
    std::optional<std::string> out;
    eds::Deadline deadline;
    GError* error = nullptr;
    ICalTimezone* zone = nullptr;
    if (ecal.e_cal_client_get_timezone_sync(source.client(), tzid.c_str(), &zone, deadline.cancellable(), &error) &&
        zone) {
      if (ICalComponent* component = glib.i_cal_timezone_get_component(zone)) {
        out = text_of(glib, component);
        g_object_unref(component);
      }
    }
    g_clear_error(&error);
    return out;
  });
}

}  // namespace

void set_view_made_hook_for_tests(std::function<void(const std::string&)> hook) { view_made_hook() = std::move(hook); }

Sources::~Sources() {
  for (gulong handler : registry_handlers_) g_signal_handler_disconnect(registry_.get(), handler);
  for (auto& [uid, source] : sources_) let_go(*source);
}

Source* Sources::named(const std::string& uid) const {
  auto it = sources_.find(uid);
  return it == sources_.end() ? nullptr : it->second.get();
}

eds::Ref<ESource> Sources::default_source() const {
  return eds::Ref<ESource>(kind_ == Kind::events ? api_->e_source_registry_ref_default_calendar(registry_.get())
                                                 : api_->e_source_registry_ref_default_task_list(registry_.get()));
}

bool Sources::is_default(const std::string& uid) const {
  auto now = default_source();
  return now && uid == api_->e_source_get_uid(now.get());
}

// While a source is first read, its view's objects are taken as they come; afterwards they are word
// of a change, taken once the store is not busy.
void Sources::on_added(ECalClientView*, const GSList* components, gpointer data) {
  auto& source = *static_cast<Source*>(data);
  Sources& sources = *source.sources;
  if (source.loading_) source.heard_ = Clock::now();
  for (const GSList* at = components; at; at = at->next) {
    auto* component = static_cast<ICalComponent*>(at->data);
    if (source.loading_ && source.parts_) {
      sources.listener_->took(source, component);
    } else if (const char* uid = sources.glib_->i_cal_component_get_uid(component); uid && *uid) {
      Notice notice;
      notice.uid = uid;
      notice.component.reset(static_cast<ICalComponent*>(g_object_ref(component)));
      source.notices_.push_back(std::move(notice));
    }
  }
  if (!source.loading_) sources.listener_->notices_came();
}

void Sources::on_removed(ECalClientView*, const GSList* ids, gpointer data) {
  auto& source = *static_cast<Source*>(data);
  Sources& sources = *source.sources;
  const auto& api = *sources.ecal_;
  if (source.loading_) source.heard_ = Clock::now();
  for (const GSList* at = ids; at; at = at->next) {
    const auto* id = static_cast<const ECalComponentId*>(at->data);
    const char* uid = api.e_cal_component_id_get_uid(id);
    const char* rid = api.e_cal_component_id_get_rid(id);
    if (!uid) continue;
    if (source.loading_ && source.parts_) {
      sources.listener_->dropped(source, uid, rid ? rid : "");
    } else {
      Notice notice;
      notice.uid = uid;
      notice.rid = rid ? rid : "";
      source.notices_.push_back(std::move(notice));
    }
  }
  if (!source.loading_) sources.listener_->notices_came();
}

void Sources::on_complete(ECalClientView*, const GError* error, gpointer data) {
  auto& source = *static_cast<Source*>(data);
  source.loading_ = false;
  if (error) source.lost = error_text::of(error);
}

// Told at once, not at the next look.
void Sources::on_registry(ESourceRegistry*, ESource*, gpointer data) {
  static_cast<Sources*>(data)->listener_->registry_changed();
}

void Sources::follow_registry() {
  for (const char* signal : {"source-added", "source-removed", "source-changed", "source-enabled", "source-disabled",
                             "notify::default-calendar", "notify::default-task-list"})
    registry_handlers_.push_back(g_signal_connect(registry_.get(), signal, G_CALLBACK(on_registry), this));
}

void Sources::let_go(Source& source) {
  source.let_go();
  source.loading_ = false;
  source.unread_ = false;
  source.parts_ = false;
  source.doubted_ = false;
  source.notices_.clear();
  listener_->let_go(source);
}

std::expected<void, std::string> Sources::open(Source& source, bool parts, std::chrono::milliseconds limit) {
  const auto type = kind_ == Kind::events ? E_CAL_CLIENT_SOURCE_TYPE_EVENTS : E_CAL_CLIENT_SOURCE_TYPE_TASKS;
  let_go(source);
  source.begin();
  {
    eds::Deadline deadline(limit);
    GError* error = nullptr;
    // Any wait for "connected" waits its whole time on local sources.
    EClient* client = ecal_->e_cal_client_connect_sync(source.source.get(), type, static_cast<guint32>(-1),
                                                       deadline.cancellable(), &error);
    if (!client) return std::unexpected(failed("it could not be opened", error, deadline));
    source.connected(client);
  }
  eds::Deadline deadline(limit);
  GError* error = nullptr;
  ECalClientView* view = nullptr;
  if (!ecal_->e_cal_client_get_view_sync(source.client(), "#t", &view, deadline.cancellable(), &error))
    return std::unexpected(failed("it could not be watched", error, deadline));
  source.watched(view, &source);
  ecal_->e_cal_client_view_set_flags(
      view, parts ? E_CAL_CLIENT_VIEW_FLAGS_NOTIFY_INITIAL : E_CAL_CLIENT_VIEW_FLAGS_NONE, nullptr);
  g_signal_connect(view, "objects-added", G_CALLBACK(on_added), &source);
  g_signal_connect(view, "objects-modified", G_CALLBACK(on_added), &source);
  g_signal_connect(view, "objects-removed", G_CALLBACK(on_removed), &source);
  g_signal_connect(view, "complete", G_CALLBACK(on_complete), &source);
  source.loading_ = true;
  source.unread_ = !parts;
  source.parts_ = parts;
  listener_->opened(source);
  if (const auto& hook = view_made_hook()) hook(source.uid);
  source.heard_ = Clock::now();
  GError* start_error = nullptr;
  ecal_->e_cal_client_view_start(view, &start_error);
  if (start_error) {
    source.loading_ = false;
    return std::unexpected("it could not be watched: " + eds::take_error(start_error));
  }
  return {};
}

Sources::Synced Sources::sync() {
  Synced out;
  std::set<std::string> enabled;
  GList* listed = api_->e_source_registry_list_enabled(registry_.get(), extension_of(kind_));
  for (GList* at = listed; at; at = at->next) {
    auto* source = static_cast<ESource*>(at->data);
    const std::string uid = api_->e_source_get_uid(source);
    enabled.insert(uid);
    if (sources_.contains(uid)) continue;
    auto entry = std::make_unique<Source>();
    entry->uid = uid;
    entry->source.reset(static_cast<ESource*>(g_object_ref(source)));
    entry->sources = this;
    // A source whose backend does not open is kept as lost: the store says so, naming it, and tries
    // it again later.
    if (auto made = open(*entry); !made)
      entry->lost = made.error();
    else
      out.opened = true;
    sources_.emplace(uid, std::move(entry));
  }
  g_list_free_full(listed, g_object_unref);
  for (auto it = sources_.begin(); it != sources_.end();) {
    if (enabled.contains(it->first)) {
      ++it;
      continue;
    }
    let_go(*it->second);
    out.gone.push_back(it->first);
    it = sources_.erase(it);
  }
  return out;
}

std::pair<std::vector<std::string>, bool> Sources::revive() {
  std::vector<std::string> due;
  bool opened = false;
  const auto now = Clock::now();
  for (auto& [uid, source] : sources_) {
    if (!source->due(now)) continue;
    due.push_back(uid);
    if (auto made = open(*source); !made)
      source->lost = made.error();
    else
      opened = true;
  }
  return {std::move(due), opened};
}

std::vector<std::string> Sources::wait_views() {
  std::vector<std::string> lost;
  GMainContext* context = g_main_context_get_thread_default();
  for (;;) {
    const auto now = Clock::now();
    bool waiting = false;
    for (auto& [uid, source] : sources_) {
      if (!source->loading_) continue;
      if (source->died()) {
        source->loading_ = false;
        source->lost = "the data server stopped while it was read";
      } else if (now - source->heard_ > eds::call_limit() || eds::stopped_waiting()) {
        source->loading_ = false;
        source->lost = "the data server did not answer in time";
      } else {
        waiting = true;
      }
      if (!source->loading_ && !source->lost.empty()) lost.push_back(uid);
    }
    if (!waiting) return lost;
    // The views' parts come on this context; the time is looked at between them.
    GSource* tick = g_timeout_source_new(100);
    g_source_set_callback(
        tick, [](gpointer) { return G_SOURCE_REMOVE; }, nullptr, nullptr);
    g_source_attach(tick, context);
    g_main_context_iteration(context, TRUE);
    g_source_destroy(tick);
    g_source_unref(tick);
  }
}

GSList* Sources::read_all(Source& source) const {
  eds::Deadline deadline;
  GError* error = nullptr;
  GSList* components = nullptr;
  const bool read = eds::blocking([&] {
    return ecal_->e_cal_client_get_object_list_sync(source.client(), "#t", &components, deadline.cancellable(), &error);
  });
  if (read) return components;
  g_clear_error(&error);
  return nullptr;
}

std::optional<std::vector<std::string>> Sources::read_object(Source& source, const std::string& uid) const {
  if (!source.open()) return std::nullopt;
  eds::Deadline deadline;
  GError* error = nullptr;
  GSList* components = nullptr;
  const bool read = eds::blocking([&] {
    return ecal_->e_cal_client_get_objects_for_uid_sync(source.client(), uid.c_str(), &components,
                                                        deadline.cancellable(), &error);
  });
  if (!read) {
    const bool gone = error && g_error_matches(error, client_errors(), E_CAL_CLIENT_ERROR_OBJECT_NOT_FOUND);
    if (error) g_error_free(error);
    if (!gone) return std::nullopt;
    return std::vector<std::string>{};
  }
  std::vector<std::string> texts;
  for (GSList* at = components; at; at = at->next)
    texts.push_back(text_of(*glib_, ecal_->e_cal_component_get_icalcomponent(static_cast<ECalComponent*>(at->data))));
  g_slist_free_full(components, g_object_unref);
  return texts;
}

ZoneLookup Sources::zones_of(Source& source) const {
  if (!source.open()) return {};
  return [this, &source](const std::string& tzid) { return zone_definition(*ecal_, *glib_, source, tzid); };
}

ZoneLookup Sources::zones_of(const std::string& uid) const {
  Source* source = named(uid);
  return source ? zones_of(*source) : ZoneLookup{};
}

std::vector<stores::Record> Sources::containers(const char* kind) const {
  const auto& api = *api_;
  auto fallback = default_source();
  const std::string default_uid = fallback ? api.e_source_get_uid(fallback.get()) : "";
  std::vector<Source*> ordered;
  ordered.reserve(sources_.size());
  for (auto& [uid, source] : sources_) ordered.push_back(source.get());
  std::stable_sort(ordered.begin(), ordered.end(), [&](Source* a, Source* b) {
    const bool a_default = a->uid == default_uid, b_default = b->uid == default_uid;
    if (a_default != b_default) return a_default;
    return display_name(api, a->source.get()) < display_name(api, b->source.get());
  });
  const char* extension = extension_of(kind_);
  std::vector<stores::Record> out;
  double order = 0;
  for (Source* source : ordered) {
    stores::Container container;
    container.id = source->uid;
    container.title = display_name(api, source->source.get());
    container.writable = source->writable;
    if (const char* parent_uid = api.e_source_get_parent(source->source.get())) {
      eds::Ref<ESource> parent(api.e_source_registry_ref_source(registry_.get(), parent_uid));
      if (parent) container.source = display_name(api, parent.get());
    }
    if (api.e_source_has_extension(source->source.get(), extension)) {
      auto* selectable = static_cast<ESourceSelectable*>(api.e_source_get_extension(source->source.get(), extension));
      if (const char* color = api.e_source_selectable_get_color(selectable)) container.color = stores::hex_color(color);
    }
    out.push_back(stores::container_record(kind, container, source->uid == default_uid, ++order));
  }
  return out;
}

std::string Sources::name_of(const Source& source) const {
  const char* name = api_->e_source_get_display_name(source.source.get());
  return name && *name ? name : source.uid;
}

std::optional<std::string> Sources::lost_problem(std::string_view what) const {
  std::string out;
  for (const auto& [uid, source] : sources_) {
    if (source->lost.empty()) continue;
    stores::name_lost(out, what, name_of(*source), source->lost);
  }
  if (out.empty()) return std::nullopt;
  return out;
}

std::optional<Clock::duration> Sources::next_retry(Clock::duration pause) const {
  std::optional<Clock::duration> next;
  const auto now = Clock::now();
  for (const auto& [uid, source] : sources_)
    if (!source->lost.empty()) {
      const auto after = source->tried + pause - now;
      if (!next || after < *next) next = after;
    }
  return next;
}

}  // namespace system_requests::ical
