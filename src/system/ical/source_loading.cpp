// A source store's first load: each source read whole once its view runs, and the notices its view
// sends taken in.
#include "system/ical/source_store.hpp"

#include "eds/calls.hpp"
#include "system/ical/shares.hpp"

namespace system_requests::ical {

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

}  // namespace system_requests::ical
