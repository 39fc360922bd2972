#include "system/calendar/calendar_store.hpp"

#include "system/calendar/birthday_calendars.hpp"
#include "system/calendar/event_writes.hpp"
#include "system/calendar/events.hpp"
#include "system/calendar/held_events.hpp"
#include "system/calendar/rules.hpp"
#include "system/calendar/service.hpp"
#include "system/stores/containers.hpp"
#include "system/stores/retired_stores.hpp"
#include "system/stores/store_worker.hpp"

#include <atomic>
#include <cstdio>

namespace system_requests::calendar {

namespace {

// The Calendar's items: the events the calendars hold, written as event_writes plans, with the
// birthdays calendars followed while the data server fills them.
class EventItems final : public ical::Items {
 public:
  explicit EventItems(const ical::SourceStore::Parts& parts)
      : held_(parts.sources, parts.objects, parts.copy), birthdays_(parts.sources, parts.objects) {}

  std::optional<ical::Taken> read(const std::string& source, std::string_view text, ICalComponent* component,
                                  const ical::ZoneLookup& zones) const override {
    return held_.read(source, text, component, zones);
  }
  std::expected<void, std::string> load(const std::vector<std::string>& uids) override { return held_.load(uids); }
  std::expected<bool, std::string> follow(const std::set<std::string>& uids) override { return held_.follow(uids); }
  bool same(const std::string& source, const std::vector<std::string>& a,
            const std::vector<std::string>& b) const override {
    return held_.same(source, a, b);
  }

  bool answers(const std::string&) const override { return false; }
  std::expected<std::vector<stores::Record>, std::string> find(const stores::Query&) const override { return {}; }
  std::expected<std::optional<stores::Record>, std::string> get(const std::string&,
                                                               const std::string&) const override {
    return std::nullopt;
  }
  bool holds(const std::string& kind) const override { return kind == event_kind || kind == occurrence_kind; }
  std::vector<const stores::Held*> find_held(const stores::Query& query) const override { return held_.find(query); }
  // A listing of a span says when a calendar it reads is still filling.
  std::optional<std::string> problem(const stores::Query& query) const override {
    if (query.kind != event_kind || !query.from) return std::nullopt;
    return birthdays_.problem(query.parents);
  }

  std::expected<void, std::string> plan(const stores::Change& change, const std::vector<stores::Change>& all,
                                        ical::Plan& plan) override {
    return plan_event_change(change, all, plan);
  }

  void opened(ical::Source& source) override { birthdays_.opened(source); }
  void let_go(ical::Source& source) override { birthdays_.let_go(source); }
  void loaded() override { birthdays_.check(); }
  void looking() override { birthdays_.look(); }
  void followed(const std::set<std::string>& uids) override { birthdays_.follow(uids); }

 private:
  HeldEvents held_;
  BirthdayCalendars birthdays_;
};

constexpr ical::Service calendars{ical::Kind::events, "Calendar", "The calendar", calendar_kind,
                                  "take-back-calendar.json"};

std::atomic<bool> opened{false};

// The events of the first builds' private store (`old`) into the data server's default calendar, as
// those builds had one calendar. Records keep their ids, so a second copy replaces what the first
// wrote.
std::expected<void, std::string> copy_events(stores::RecordStore& old, const std::filesystem::path& access_file) {
  // Done inside whichever request opens the store, but for no caller: the store it writes through
  // lets go of what its writes owe as each is made.
  stores::OwnWork own;
  stores::ChangeFeed feed;
  auto store = open_calendar_store(feed, access_file);
  if (!store) return std::unexpected(store.error());
  auto all = all_calendars(**store);
  if (!all) return std::unexpected(all.error());
  const auto into = std::find_if(all->begin(), all->end(), [](const Calendar& c) { return c.is_default; });
  if (into == all->end()) return std::unexpected(std::string("the data server has no default calendar"));
  std::vector<stores::Change> changes;
  // Series before their changed occurrences.
  for (const char* kind : {event_kind, occurrence_kind}) {
    auto found = old.find({.kind = kind});
    if (!found) return std::unexpected(found.error());
    for (auto& record : *found) {
      record.parent = into->record.id;
      changes.emplace_back(std::move(record));
    }
  }
  return (*store)->apply(changes);
}

}  // namespace

std::expected<std::unique_ptr<ical::SourceStore>, std::string> open_calendar_store(
    stores::ChangeFeed& feed, const std::filesystem::path& access_file) {
  return ical::SourceStore::open(calendars, feed, access_file, [](const ical::SourceStore::Parts& parts) {
    return std::make_unique<EventItems>(parts);
  });
}

bool data_server_opened() { return opened; }

std::unique_ptr<stores::RecordStore> open_on_data_server(stores::ChangeFeed& feed, const std::filesystem::path& folder,
                                                         stores::ReopenedStore::Unopened unopened) {
  auto open = [&feed, folder]() -> std::expected<std::unique_ptr<stores::RecordStore>, std::string> {
    const auto access_file = folder / stores::access_file_name;
    auto retired = stores::retire_share(folder / calendar_service.first_file, access_file,
                                        std::string(calendar_service.name), {"calendar", "reminders"},
                                        [&](stores::RecordStore& old) { return copy_events(old, access_file); });
    // A failed copy leaves the file where it is, to be copied at the next open; the person's
    // calendars are served meanwhile.
    if (!retired) std::fprintf(stderr, "%s\n", retired.error().c_str());
    auto store = open_calendar_store(feed, access_file);
    if (!store) return std::unexpected(store.error());
    opened = true;
    return std::unique_ptr<stores::RecordStore>(std::move(*store));
  };
  return std::make_unique<stores::ReopenedStore>(std::move(open), std::move(unopened), ical::reopen_pause);
}

std::unique_ptr<stores::RecordStore> open_calendars(stores::StoreSite site) {
  return open_on_data_server(site.feed, site.folder, std::move(site.unopened));
}

}  // namespace system_requests::calendar
