/*
 * Joins the calendar's events to the general store of data server sources. EventItems answers the
 * store's calls by passing events to HeldEvents, changes to plan_event_change, and news of sources
 * to BirthdayCalendars, which looks at the same objects to tell whether a birthdays calendar is
 * complete. The store is opened either directly, with an access file, or through
 * open_on_data_server, which hands over what a first copy needs; both build their items with
 * make_items.
 */
#include "system/calendar/calendar_store.hpp"

#include "system/calendar/birthday_calendars.hpp"
#include "system/calendar/event_writes.hpp"
#include "system/calendar/events.hpp"
#include "system/calendar/held_events.hpp"
#include "system/calendar/rules.hpp"
#include "system/calendar/service.hpp"
#include "system/ical/on_data_server.hpp"

#include <atomic>

namespace system_requests::calendar {

namespace {

// The Calendar's items: the events the calendars hold, written as event_writes plans, with the
// birthdays calendars followed while the data server fills them.
class EventItems final : public ical::Items {
 public:
  // Both members are given the parts' own sources and objects, so the birthdays are judged by the
  // same objects the events are read from.
  explicit EventItems(const ical::SourceStore::Parts& parts)
      : held_(parts.sources, parts.objects, parts.changes), birthdays_(parts.sources, parts.objects) {}

  std::optional<ical::Taken> read(const std::string& source, std::string_view text, ICalComponent* component,
                                  const ical::ZoneLookup& zones) const override {
    return held_.read(source, text, component, zones);
  }
  // Cannot fail itself: the error type is there for the interface, and success is returned once
  // the events are loaded.
  std::expected<void, std::string> load(const std::vector<std::string>& uids) override {
    held_.load(uids);
    return {};
  }
  std::expected<bool, std::string> follow(const std::set<std::string>& uids) override { return held_.follow(uids); }
  bool same(const std::string& source, const std::vector<std::string>& a,
            const std::vector<std::string>& b) const override {
    return held_.same(source, a, b);
  }

  // The events are held here alone: their records are made from them when read.
  bool answers(const std::string& kind) const override { return holds(kind); }
  std::expected<std::vector<stores::Record>, std::string> find(const stores::Query& query) const override {
    return held_.records(query);
  }
  std::expected<std::optional<stores::Record>, std::string> get(const std::string& kind,
                                                                const std::string& id) const override {
    // Asks for a list of one id and takes its first record; an id that is not held gives an empty
    // optional, not an error.
    auto found = held_.records({.kind = kind, .ids = std::vector<std::string>{id}});
    if (found.empty()) return std::nullopt;
    return std::move(found.front());
  }
  bool holds(const std::string& kind) const override { return kind == event_kind || kind == occurrence_kind; }
  std::vector<const stores::Held*> find_held(const stores::Query& query) const override { return held_.find(query); }
  // A listing of a span says when a calendar it reads is still filling.
  std::optional<std::string> problem(const stores::Query& query) const override {
    // Only event queries with a start are held up; a lookup by id or a listing without a start is
    // answered even while a calendar fills.
    if (query.kind != event_kind || !query.from) return std::nullopt;
    return birthdays_.problem(query.parents);
  }

  std::expected<void, std::string> plan(const stores::Change& change, const std::vector<stores::Change>& all,
                                        ical::Plan& plan) override {
    return plan_event_change(change, all, plan);
  }

  // The order of these calls matters: opened enters a birthdays calendar, loaded then compares it
  // with the books, and followed checks off the people whose events were taken. Before opened
  // there is no entry for the others to work on.
  void opened(ical::Source& source) override { birthdays_.opened(source); }
  void let_go(ical::Source& source) override { birthdays_.let_go(source); }
  void loaded() override { birthdays_.check(); }
  void looking() override { birthdays_.look(); }
  void followed(const std::set<std::string>& uids) override { birthdays_.follow(uids); }
  // Passes on the wish for an early look, so a calendar with no one missing is confirmed soon even
  // if no further event arrives.
  std::optional<std::chrono::milliseconds> next_look() const override { return birthdays_.next_look(); }

 private:
  HeldEvents held_;
  BirthdayCalendars birthdays_;
};

constexpr ical::Service calendars{ical::Kind::events, "Calendar", "The calendar", calendar_kind,
                                  "take-back-calendar.json"};

// Given to the store as a function, because the items need parts that exist only once the store is
// being made.
std::unique_ptr<ical::Items> make_items(const ical::SourceStore::Parts& parts) {
  return std::make_unique<EventItems>(parts);
}

// One flag for the process, lent to open_on_data_server and read by data_server_opened; atomic, so
// that threads can share it without a lock.
std::atomic<bool> opened{false};

}  // namespace

std::expected<std::unique_ptr<ical::SourceStore>, std::string> open_calendar_store(
    stores::ChangeFeed& feed, const std::filesystem::path& access_file) {
  return ical::SourceStore::open(calendars, feed, access_file, make_items);
}

bool data_server_opened() { return opened; }

std::unique_ptr<stores::RecordStore> open_on_data_server(stores::ChangeFeed& feed, const std::filesystem::path& folder,
                                                         stores::ReopenedStore::Unopened unopened) {
  // Series before their changed occurrences.
  ical::FirstCopy first{calendar_service,
                        calendars,
                        make_items,
                        {event_kind, occurrence_kind},
                        "the data server has no default calendar"};
  // The flag goes along by reference and stays valid, being static, while the first copy and the
  // unopened value are moved in and not used here again.
  return ical::open_on_data_server(std::move(first), opened, feed, folder, std::move(unopened));
}

std::unique_ptr<stores::RecordStore> open_calendars(stores::StoreSite site) {
  return open_on_data_server(site.feed, site.folder, std::move(site.unopened));
}

}  // namespace system_requests::calendar
