#include "system/calendar/held_events.hpp"

#include "system/calendar/icalendar_records.hpp"
#include "system/ical/shares.hpp"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <tuple>

namespace system_requests::calendar {

using stores::Record;

namespace {

// Spans compared as written, bit for bit.
bool same_at(const std::optional<double>& a, const std::optional<double>& b) {
  return a.has_value() == b.has_value() && (!a || std::bit_cast<std::uint64_t>(*a) == std::bit_cast<std::uint64_t>(*b));
}

// One source's events of an object as a listing reads them: the series (the first there) with
// the starts its changed occurrences replace taken out, and what those changed for every later
// occurrence; each changed occurrence once.
std::vector<Event> held_in(std::vector<Event> events) {
  std::vector<Event> out;
  std::optional<std::size_t> series_at;
  std::set<std::int64_t> occurrences;
  for (auto& event : events) {
    if (!event.original) {
      if (series_at) continue;
      series_at = out.size();
      out.push_back(std::move(event));
    } else if (occurrences.insert(ical::whole(*event.original)).second) {
      out.push_back(std::move(event));
    }
  }
  if (!series_at) return out;
  Event* series = &out[*series_at];
  for (const auto& changed : out) {
    if (!changed.original) continue;
    const double start = *changed.original;
    if (std::none_of(series->exceptions.begin(), series->exceptions.end(),
                     [&](double e) { return ical::whole(e) == ical::whole(start); }))
      series->exceptions.push_back(start);
    if (changed.this_and_future)
      series->onward.push_back(
          Onward{start, changed.title, changed.location, changed.notes, changed.url, changed.attendees});
  }
  std::sort(series->exceptions.begin(), series->exceptions.end());
  std::sort(series->onward.begin(), series->onward.end(),
            [](const Onward& a, const Onward& b) { return a.from < b.from; });
  return out;
}

// An event of an object that another calendar holds too, under the id it has in `source`.
Event apart_in(Event event, const std::string& source) {
  event.uid = event.id;
  event.id = rules::id_in_calendar(event.id, source);
  return event;
}

}  // namespace

std::optional<ical::Taken> HeldEvents::read(const std::string& source, std::string_view text, ICalComponent* component,
                                            const ical::ZoneLookup& zones) const {
  const auto& glib = sources_->glib();
  auto read = component ? icalendar::read_of(static_cast<icalcomponent_impl*>(glib.i_cal_object_get_native(
                                                 reinterpret_cast<ICalObject*>(component))),
                                             text, source, zones)
                        : icalendar::read_of(text, source, zones);
  if (!read) return std::nullopt;
  return ical::Taken{std::move(read->identity), std::make_shared<const EventReading>(std::move(read->event))};
}

std::vector<Event> HeldEvents::events_of(const ical::Slots& slots) const {
  std::vector<Event> out;
  // The slots are in the order of their sources: each source's components make its own events.
  // The same object in a second calendar is listed there too, under an id of its own.
  const std::string* first_source = slots.empty() ? nullptr : &slots.begin()->first.first;
  for (auto group = slots.begin(); group != slots.end();) {
    const std::string& source = group->first.first;
    auto end = group;
    while (end != slots.end() && end->first.first == source) ++end;
    std::vector<Event> events;
    for (auto at = group; at != end; ++at) {
      const auto& [slot, component] = *at;
      // Every component of a calendar's objects is read as the Calendar reads it when it comes.
      auto event = component.reading ? static_cast<const EventReading&>(*component.reading).event
                                     : icalendar::event_of(component.text, slot.first, sources_->zones_of(slot.first));
      if (event) events.push_back(std::move(*event));
    }
    for (auto& event : held_in(std::move(events)))
      out.push_back(source == *first_source ? std::move(event) : apart_in(std::move(event), source));
    group = end;
  }
  return out;
}

std::vector<HeldEvents::HeldRecord> HeldEvents::kept_of(const ical::Slots& slots) const {
  std::vector<HeldRecord> out;
  for (auto& event : events_of(slots)) {
    auto record = record_frame_of(event);
    out.push_back({std::move(record.kind), std::move(record.id), HeldEvent(as_read_back(std::move(event))),
                   record.start, record.end});
  }
  return out;
}

bool HeldEvents::HeldRecord::operator==(const HeldRecord& other) const {
  return kind == other.kind && id == other.id && same_at(start, other.start) && same_at(end, other.end) &&
         event.event == other.event.event;
}

std::vector<std::pair<Record, std::string>> HeldEvents::written_in(const std::string& source,
                                                                   const std::vector<std::string>& texts) const {
  const auto zones = sources_->zones_of(source);
  ical::Slots slots;
  for (const auto& text : texts) {
    auto identity = ical::identity_of(text, zones);
    if (!identity) continue;
    slots[{source, identity->recurrence_text}] =
        ical::Component{text, identity->recurrence, identity->recurrence_text, nullptr};
  }
  std::vector<std::pair<Record, std::string>> out;
  for (const auto& event : events_of(slots)) out.emplace_back(record_frame_of(event), body_text_of(event));
  std::sort(out.begin(), out.end(), [](const auto& a, const auto& b) {
    return std::tie(a.first.kind, a.first.id) < std::tie(b.first.kind, b.first.id);
  });
  return out;
}

bool HeldEvents::same(const std::string& source, const std::vector<std::string>& a,
                      const std::vector<std::string>& b) const {
  return written_in(source, a) == written_in(source, b);
}

void HeldEvents::load(const std::vector<std::string>& uids) {
  // The events are made in parts, on every processor.
  std::vector<std::vector<std::pair<std::size_t, std::vector<HeldRecord>>>> shares(ical::parts_of(uids.size()));
  ical::in_shares(uids.size(), ical::shares_for(uids.size()), [&](std::size_t t, std::size_t from, std::size_t to) {
    for (std::size_t i = from; i < to; ++i)
      if (const ical::Slots* slots = objects_->find(uids[i]))
        if (auto made = kept_of(*slots); !made.empty()) shares[t].emplace_back(i, std::move(made));
  });
  std::size_t count = 0;
  for (const auto& share : shares) count += share.size();
  kept_.reserve(kept_.size() + count);
  for (auto& share : shares)
    for (auto& [at, made] : share) kept_[uids[at]] = std::move(made);
}

bool HeldEvents::follow(const std::set<std::string>& uids) {
  bool changed = false;
  for (const auto& uid : uids) {
    const ical::Slots* slots = objects_->find(uid);
    auto now = slots ? kept_of(*slots) : std::vector<HeldRecord>{};
    auto kept = kept_.find(uid);
    if (kept == kept_.end()) {
      if (now.empty()) continue;
      changed = true;
      kept_.emplace(uid, std::move(now));
      continue;
    }
    // The same records, in whatever order, are no change.
    const auto& had = kept->second;
    const auto was_there = [&](const HeldRecord& one) { return std::find(had.begin(), had.end(), one) != had.end(); };
    if (had.size() != now.size() || !std::all_of(now.begin(), now.end(), was_there)) changed = true;
    if (now.empty())
      kept_.erase(kept);
    else
      kept->second = std::move(now);
  }
  if (changed) changes_->publish();
  return changed;
}

std::vector<const HeldEvents::HeldRecord*> HeldEvents::found(const stores::Query& query) const {
  const auto among = [](const std::optional<std::vector<std::string>>& list, const std::string& item) {
    return !list || std::find(list->begin(), list->end(), item) != list->end();
  };
  // An id of an object in a second calendar names it there for as long as that calendar holds it,
  // also once it is the only one that does.
  const auto named = [&](const HeldRecord& one) {
    if (!query.ids || among(query.ids, one.id)) return true;
    const Event& event = one.event.event;
    const auto apart = rules::id_in_calendar(event.object_uid(), event.calendar_id);
    const auto id = event.original ? rules::occurrence_id(apart, *event.original) : apart;
    return among(query.ids, id);
  };
  // The conditions and the order of a store's query (see stores::Query; a missing end or start as
  // SQL's NULL, which sorts first).
  std::vector<const HeldRecord*> found;
  for (const auto& [uid, kept] : kept_)
    for (const auto& one : kept) {
      if (one.kind != query.kind || !named(one) || !among(query.parents, one.event.event.calendar_id)) continue;
      if (query.from && !(one.end ? *one.end > *query.from : one.start && *one.start >= *query.from)) continue;
      if (query.to && !(one.start && *one.start < *query.to)) continue;
      found.push_back(&one);
    }
  std::sort(found.begin(), found.end(), [](const HeldRecord* a, const HeldRecord* b) {
    if (a->start.has_value() != b->start.has_value()) return !a->start.has_value();
    if (a->start && *a->start != *b->start) return *a->start < *b->start;
    return a->id < b->id;
  });
  return found;
}

std::vector<const stores::Held*> HeldEvents::find(const stores::Query& query) const {
  const auto kept = found(query);
  std::vector<const stores::Held*> out;
  out.reserve(kept.size());
  for (const HeldRecord* one : kept) out.push_back(&one->event);
  return out;
}

std::vector<Record> HeldEvents::records(const stores::Query& query) const {
  // As a store keeps a record: a span it cannot hold (NaN) as none.
  const auto column = [](const std::optional<double>& at) { return at && !std::isnan(*at) ? at : std::nullopt; };
  std::vector<Record> out;
  for (const HeldRecord* one : found(query)) {
    auto record = record_of(one->event.event);
    out.push_back(Record{one->kind, one->id, one->event.event.calendar_id, column(one->start), column(one->end),
                         std::move(record.body)});
  }
  return out;
}

}  // namespace system_requests::calendar
