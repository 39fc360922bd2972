// A source store's writes: all or nothing, planned on the objects as the calendars hold them now.
#include "system/ical/source_store.hpp"

#include "eds/calls.hpp"
#include "system/stores/body_fields.hpp"
#include "system/stores/store_worker.hpp"

namespace system_requests::ical {

using stores::Record;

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
