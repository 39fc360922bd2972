// The first load: every source read whole once its view runs (a source too large for one call,
// from a new view's first notices in parts), the components' texts made and their events read on
// every processor, and the copy filled at once with the records of every object read.

#include "system/calendar/eds_held.hpp"

#include "system/ical/shares.hpp"

#include <iterator>

namespace system_requests::calendar::data_server {

namespace {

// Takes the components of a whole read. Making their texts and reading their events is most of a
// first load's own work, and the data server has nothing more to send meanwhile: that is done on
// every processor there is, and only the taking, in the read's order, on this thread.
void take_all(State& state, Source& source, GSList* components) {
  std::vector<ICalComponent*> read;
  for (GSList* at = components; at; at = at->next) read.push_back(static_cast<ICalComponent*>(at->data));
  struct Made {
    std::string text;
    std::optional<icalendar::Read> event;
  };
  std::vector<Made> made(read.size());
  const bool events = state.half == Half::events;
  in_shares(read.size(), shares_for(read.size()), [&](std::size_t, std::size_t from, std::size_t to) {
    for (std::size_t i = from; i < to; ++i) {
      made[i].text = text_of(*state.glib, read[i]);
      if (events) made[i].event = state.read_event(source.uid, made[i].text, read[i]);
    }
  });
  state.objects.reserve(state.objects.size() + made.size());
  for (auto& one : made) {
    if (!events)
      state.take(source.uid, one.text);
    else if (one.event)
      state.keep(source.uid, std::move(one.text), std::move(*one.event));
  }
}

// Reads a source whole in one call, once its view runs; false when the call could not be made in
// time (the source too large for it, or the data server not answering).
bool read_whole(State& state, Source& source) {
  eds::Deadline deadline;
  GError* error = nullptr;
  GSList* components = nullptr;
  const bool read = eds::blocking([&] {
    return state.ecal->e_cal_client_get_object_list_sync(source.client(), "#t", &components,
                                                         deadline.cancellable(), &error);
  });
  if (!read) {
    g_clear_error(&error);
    return false;
  }
  take_all(state, source, components);
  if (state.keeping_reads)
    state.kept_reads.push_back(components);
  else
    g_slist_free_full(components, g_object_unref);
  // The view's signals sent before the answer are waiting on this context: heard now, as doubted.
  GMainContext* context = g_main_context_get_thread_default();
  for (int i = 0; i < 10000 && g_main_context_iteration(context, FALSE); ++i) {
  }
  source.doubted = true;
  return true;
}
}  // namespace

void State::let_go_of_reads() {
  keeping_reads = false;
  if (kept_reads.empty()) return;
  letting_go = std::jthread([reads = std::exchange(kept_reads, {})] {
    for (GSList* read : reads) g_slist_free_full(read, g_object_unref);
  });
}

State::~State() {
  if (settling) {
    g_source_destroy(settling);
    g_source_unref(settling);
  }
  for (GSList* read : kept_reads) g_slist_free_full(read, g_object_unref);
}

std::expected<void, std::string> State::load() {
  Busy held(*this);
  read_told();
  auto touched_now = std::move(touched);
  touched.clear();
  // What the views told while the sources were read counts for a birthdays calendar too.
  follow_days(touched_now);
  const std::vector<std::string> uids(std::make_move_iterator(touched_now.begin()),
                                      std::make_move_iterator(touched_now.end()));
  // The records are made in parts, on every processor, and kept in the objects' order.
  struct Share {
    std::vector<stores::RecordText> texts;
    std::vector<std::pair<std::size_t, std::vector<Print>>> prints;  // by the object's place
  };
  std::vector<Share> shares(parts_of(uids.size()));
  in_shares(uids.size(), shares_for(uids.size()), [&](std::size_t t, std::size_t from, std::size_t to) {
    auto& share = shares[t];
    for (std::size_t i = from; i < to; ++i) {
      std::vector<Print> prints_now;
      for (auto& made : records_of(uids[i])) {
        auto& record = made.record;
        prints_now.push_back(printed(made));
        share.texts.push_back({std::move(record.kind), std::move(record.id), std::move(record.parent),
                               std::move(made.body), std::move(record.words), record.start, record.end});
      }
      if (!prints_now.empty()) share.prints.emplace_back(i, std::move(prints_now));
    }
  });
  std::size_t count = 0;
  for (const auto& share : shares) count += share.texts.size();
  if (count == 0) return {};
  std::vector<stores::RecordText> texts;
  texts.reserve(count);
  for (auto& share : shares) {
    std::move(share.texts.begin(), share.texts.end(), std::back_inserter(texts));
    for (auto& [at, kept] : share.prints) prints[uids[at]] = std::move(kept);
  }
  shares.clear();
  return copy.fill([&](stores::Filling& into) { return into.records(texts); });
}

void State::wait_loaded() {
  for (;;) {
    // A source is read as soon as its view runs, not once the view is complete: the view hears
    // every change from its making on, and the data server's walk of the calendar for it goes on
    // beside the read. The views are then waited for, as one that never completes is lost.
    bool again = false;
    for (auto& [uid, source] : sources) {
      if (!source->unread || !source->lost.empty()) continue;
      source->unread = false;
      if (read_whole(*this, *source)) {
        source->heard = Clock::now();  // the view's time runs from here: the read was not its own
        continue;
      }
      // Too large for one call: read from a new view's first notices, in parts.
      forget_objects_of(uid);
      // The data server works through the read given up on before it answers again (a call's work
      // goes on there when its caller stops waiting): connecting, making the view and its first
      // part are given three call limits more.
      if (auto made = open_source(*this, *source, true, 4 * eds::call_limit()); !made) {
        source->lost = made.error();
      } else {
        source->heard = Clock::now() + 3 * eds::call_limit();
        again = true;
      }
    }
    wait_views();
    if (!again) break;
  }
  check_days();
}

void State::wait_views() {
  GMainContext* context = g_main_context_get_thread_default();
  for (;;) {
    const auto now = Clock::now();
    bool waiting = false;
    for (auto& [uid, source] : sources) {
      if (!source->loading) continue;
      if (source->died()) {
        source->loading = false;
        source->lost = "the data server stopped while it was read";
      } else if (now - source->heard > eds::call_limit() || eds::stopped_waiting()) {
        source->loading = false;
        source->lost = "the data server did not answer in time";
      } else {
        waiting = true;
      }
      if (!source->loading && !source->lost.empty()) forget_objects_of(uid);
    }
    if (!waiting) return;
    // The views' parts come on this context; the time is looked at between them.
    GSource* tick = g_timeout_source_new(100);
    g_source_set_callback(tick, [](gpointer) { return G_SOURCE_REMOVE; }, nullptr, nullptr);
    g_source_attach(tick, context);
    g_main_context_iteration(context, TRUE);
    g_source_destroy(tick);
    g_source_unref(tick);
  }
}

}  // namespace system_requests::calendar::data_server
