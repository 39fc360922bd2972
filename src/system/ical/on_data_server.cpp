#include "system/ical/on_data_server.hpp"

#include "system/stores/containers.hpp"
#include "system/stores/retired_stores.hpp"
#include "system/stores/store_worker.hpp"

#include <algorithm>
#include <cstdio>

namespace system_requests::ical {

namespace {

// The records of the first builds' private store (`old`) into the data server's default source, as
// those builds had one calendar and one list. Records keep their ids, so a second copy replaces
// what the first wrote.
std::expected<void, std::string> copy_into_default(const FirstCopy& first, stores::RecordStore& old,
                                                   const std::filesystem::path& access_file) {
  // Done inside whichever request opens the store, but for no caller: the store it writes through
  // lets go of what its writes owe as each is made.
  stores::OwnWork own;
  stores::ChangeFeed feed;
  auto store = SourceStore::open(first.service, feed, access_file, first.make_items);
  if (!store) return std::unexpected(store.error());
  auto all = stores::all_containers(**store, first.service.container_kind);
  if (!all) return std::unexpected(all.error());
  const auto into =
      std::find_if(all->begin(), all->end(), [](const stores::StoredContainer& c) { return c.is_default; });
  if (into == all->end()) return std::unexpected(std::string(first.no_default));
  std::vector<stores::Change> changes;
  for (const char* kind : first.kinds) {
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

std::unique_ptr<stores::RecordStore> open_on_data_server(FirstCopy first, std::atomic<bool>& opened,
                                                         stores::ChangeFeed& feed, const std::filesystem::path& folder,
                                                         stores::ReopenedStore::Unopened unopened) {
  auto open = [first = std::move(first), &opened, &feed,
               folder]() -> std::expected<std::unique_ptr<stores::RecordStore>, std::string> {
    const auto access_file = folder / stores::access_file_name;
    // The first builds kept the calendars' records and the reminders in this one file.
    auto retired = stores::retire_share(
        folder / first.stored.first_file, access_file, std::string(first.stored.name), {"calendar", "reminders"},
        [&](stores::RecordStore& old) { return copy_into_default(first, old, access_file); });
    if (!retired) std::fprintf(stderr, "%s\n", retired.error().c_str());
    auto store = SourceStore::open(first.service, feed, access_file, first.make_items);
    if (!store) return std::unexpected(store.error());
    opened = true;
    return std::unique_ptr<stores::RecordStore>(std::move(*store));
  };
  return std::make_unique<stores::ReopenedStore>(std::move(open), std::move(unopened), reopen_pause);
}

}  // namespace system_requests::ical
