#include "system/calendar/held_events.hpp"

#include "system/calendar/icalendar_records.hpp"
#include "system/ical/shares.hpp"

#include <algorithm>
#include <cstdio>
#include <iterator>
#include <tuple>

namespace system_requests::calendar {

using stores::Record;

namespace {

// `body`: the record's body as written.
std::size_t fingerprint_of_record(const Record& record, std::string_view body) {
  return stores::fingerprint_of(record.kind, record.id, record.parent, body, record.words, record.start, record.end);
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

std::vector<HeldEvents::Made> HeldEvents::made_of(const ical::Slots& slots) const {
  std::vector<Made> out;
  std::vector<double> detached;
  for (const auto& [slot, component] : slots)
    if (component.original) detached.push_back(*component.original);
  bool series = false;
  std::set<std::int64_t> occurrences;
  for (const auto& [slot, component] : slots) {
    // Every component of a calendar's objects is read as the Calendar reads it when it comes.
    auto event = component.reading ? static_cast<const EventReading&>(*component.reading).event
                                   : icalendar::event_of(component.text, slot.first, sources_->zones_of(slot.first));
    if (!event) continue;
    if (!event->original) {
      if (series) continue;  // the same object in a second calendar: the first is the one
      series = true;
      for (double start : detached)
        if (std::none_of(event->exceptions.begin(), event->exceptions.end(),
                         [&](double e) { return ical::whole(e) == ical::whole(start); }))
          event->exceptions.push_back(start);
      std::sort(event->exceptions.begin(), event->exceptions.end());
    } else if (!occurrences.insert(ical::whole(*event->original)).second) {
      continue;
    }
    auto record = record_frame_of(*event);
    auto body = body_text_of(*event);
    out.push_back({std::move(record), as_read_back(std::move(*event)), std::move(body)});
  }
  return out;
}

namespace {

// The record made with its body read back from its text, for a write of the copy or a comparison;
// none if the text does not read back (our own writer's text always does).
std::optional<Record> with_body(Record record, const std::string& body) {
  record.body = nlohmann::json::parse(body, nullptr, false);
  if (record.body.is_discarded()) {
    std::fprintf(stderr, "calendar: the body written for %s %s did not read back; left out\n", record.kind.c_str(),
                 record.id.c_str());
    return std::nullopt;
  }
  return record;
}

}  // namespace

std::vector<Record> HeldEvents::records_in(const std::string& source, const std::vector<std::string>& texts) const {
  const auto zones = sources_->zones_of(source);
  ical::Slots slots;
  for (const auto& text : texts) {
    auto identity = ical::identity_of(text, zones);
    if (!identity) continue;
    slots[{source, identity->recurrence_text}] =
        ical::Component{text, identity->recurrence, identity->recurrence_text, nullptr};
  }
  std::vector<Record> out;
  for (auto& made : made_of(slots))
    if (auto record = with_body(std::move(made.record), made.body)) out.push_back(std::move(*record));
  std::sort(out.begin(), out.end(), [](const Record& a, const Record& b) {
    return std::tie(a.kind, a.id) < std::tie(b.kind, b.id);
  });
  return out;
}

bool HeldEvents::same(const std::string& source, const std::vector<std::string>& a,
                      const std::vector<std::string>& b) const {
  return records_in(source, a) == records_in(source, b);
}

std::expected<void, std::string> HeldEvents::load(const std::vector<std::string>& uids) {
  // The records are made in parts, on every processor, and kept in the objects' order.
  struct Share {
    std::vector<stores::RecordText> texts;
    std::vector<std::pair<std::size_t, std::vector<Fingerprint>>> fingerprints;  // by the object's place
  };
  std::vector<Share> shares(ical::parts_of(uids.size()));
  ical::in_shares(uids.size(), ical::shares_for(uids.size()), [&](std::size_t t, std::size_t from, std::size_t to) {
    auto& share = shares[t];
    for (std::size_t i = from; i < to; ++i) {
      const ical::Slots* slots = objects_->find(uids[i]);
      if (!slots) continue;
      std::vector<Fingerprint> fingerprints_now;
      for (auto& made : made_of(*slots)) {
        auto& record = made.record;
        fingerprints_now.push_back(
            {record.kind, record.id, fingerprint_of_record(record, made.body), std::nullopt, record.start, record.end});
        if (made.event) fingerprints_now.back().event.emplace(std::move(*made.event));
        share.texts.push_back({std::move(record.kind), std::move(record.id), std::move(record.parent),
                               std::move(made.body), std::move(record.words), record.start, record.end});
      }
      if (!fingerprints_now.empty()) share.fingerprints.emplace_back(i, std::move(fingerprints_now));
    }
  });
  std::size_t count = 0;
  for (const auto& share : shares) count += share.texts.size();
  if (count == 0) return {};
  std::vector<stores::RecordText> texts;
  texts.reserve(count);
  for (auto& share : shares) {
    std::move(share.texts.begin(), share.texts.end(), std::back_inserter(texts));
    for (auto& [at, kept] : share.fingerprints) fingerprints_[uids[at]] = std::move(kept);
  }
  shares.clear();
  return copy_->fill([&](stores::Filling& into) { return into.records(texts); });
}

std::expected<bool, std::string> HeldEvents::follow(const std::set<std::string>& uids) {
  std::vector<stores::Change> changes;
  // What the copy will hold of each object once the changes are in.
  std::vector<std::pair<std::string, std::vector<Fingerprint>>> next;
  static const std::vector<Fingerprint> none;
  for (const auto& uid : uids) {
    auto kept = fingerprints_.find(uid);
    const auto& had = kept == fingerprints_.end() ? none : kept->second;
    const ical::Slots* slots = objects_->find(uid);
    auto now = slots ? made_of(*slots) : std::vector<Made>{};
    for (const auto& old : had)
      if (std::none_of(now.begin(), now.end(),
                       [&](const Made& m) { return m.record.kind == old.kind && m.record.id == old.id; }))
        changes.emplace_back(stores::Removal{old.kind, old.id});
    std::vector<Fingerprint> fingerprints_now;
    for (auto& made : now) {
      const Record& record = made.record;
      Fingerprint fingerprint{record.kind, record.id, fingerprint_of_record(record, made.body),
                              std::nullopt, record.start, record.end};
      if (made.event) fingerprint.event.emplace(std::move(*made.event));
      if (std::none_of(had.begin(), had.end(), [&](const Fingerprint& old) {
            return old.fields == fingerprint.fields && old.kind == fingerprint.kind && old.id == fingerprint.id;
          }))
        if (auto written = with_body(std::move(made.record), made.body)) changes.emplace_back(std::move(*written));
      fingerprints_now.push_back(std::move(fingerprint));
    }
    next.emplace_back(uid, std::move(fingerprints_now));
  }
  if (!changes.empty())
    if (auto applied = copy_->apply(changes); !applied) return std::unexpected(applied.error());
  for (auto& [uid, now] : next) {
    if (now.empty())
      fingerprints_.erase(uid);
    else
      fingerprints_[uid] = std::move(now);
  }
  return !changes.empty();
}

std::vector<const stores::Held*> HeldEvents::find(const stores::Query& query) const {
  const auto among = [](const std::optional<std::vector<std::string>>& list, const std::string& item) {
    return !list || std::find(list->begin(), list->end(), item) != list->end();
  };
  // The conditions and the order of the copy's own query (see stores::Query; a missing end or start
  // as SQL's NULL, which sorts first).
  std::vector<const Fingerprint*> found;
  for (const auto& [uid, kept] : fingerprints_)
    for (const auto& held : kept) {
      if (!held.event || held.kind != query.kind || !among(query.ids, held.id) ||
          !among(query.parents, held.event->event.calendar_id))
        continue;
      if (query.from && !(held.end ? *held.end > *query.from : held.start && *held.start >= *query.from)) continue;
      if (query.to && !(held.start && *held.start < *query.to)) continue;
      found.push_back(&held);
    }
  std::sort(found.begin(), found.end(), [](const Fingerprint* a, const Fingerprint* b) {
    if (a->start.has_value() != b->start.has_value()) return !a->start.has_value();
    if (a->start && *a->start != *b->start) return *a->start < *b->start;
    return a->id < b->id;
  });
  std::vector<const stores::Held*> out;
  out.reserve(found.size());
  for (const Fingerprint* fingerprint : found) out.push_back(&*fingerprint->event);
  return out;
}

}  // namespace system_requests::calendar
