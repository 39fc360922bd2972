/*
 * Keeps the reminders found in the data server's objects in step with a local copy of records, and
 * turns changes to those records into edits of the server's objects. On the way in, load fills the
 * copy in bulk and follow then applies only what differs, both using kept_ to remember what the
 * copy holds for each UID. On the way out, plan takes one change and adds the sends and removals
 * it needs to an ical::Plan. The functions at the end open the store with these items.
 */
#include "system/reminders/task_lists.hpp"

#include "system/ical/on_data_server.hpp"
#include "system/ical/shares.hpp"
#include "system/reminders/items.hpp"
#include "system/reminders/service.hpp"
#include "system/reminders/vtodo.hpp"

#include <algorithm>
#include <atomic>
#include <iterator>
#include <tuple>
#include <unordered_map>

namespace system_requests::reminders {

namespace {

using stores::fingerprint_of;
using stores::Record;
using stores::RecordText;

// The Reminders' items: each object's VTODO read as a reminder, its record written into the copy,
// which the tools read.
class ReminderItems final : public ical::Items {
 public:
  // Only pointers to the parts are kept, so the sources, objects and copy must outlive this
  // object.
  explicit ReminderItems(const ical::SourceStore::Parts& parts)
      : sources_(&parts.sources), objects_(&parts.objects), copy_(&parts.copy) {}

  // Changed occurrences of tasks are not the service's: a reminder is its whole object.
  std::optional<ical::Taken> read(const std::string&, std::string_view text, ICalComponent*,
                                  const ical::ZoneLookup& zones) const override {
    auto identity = ical::identity_of(text, zones);
    if (!identity || identity->recurrence) return std::nullopt;
    return ical::Taken{std::move(*identity), nullptr};
  }

  // Reads the objects in shares and writes their records to the copy in one fill. Each share
  // writes only to its own Share and leaves kept_ alone; the results are merged after in_shares
  // returns, so the shares need no lock between them.
  std::expected<void, std::string> load(const std::vector<std::string>& uids) override {
    struct Share {
      std::vector<RecordText> records;
      // Holds an index into uids, so the merge below can find the UID again without the share
      // keeping a copy of it.
      std::vector<std::pair<std::size_t, InCopy>> kept;  // by the object's place
    };
    std::vector<Share> shares(ical::parts_of(uids.size()));
    ical::in_shares(uids.size(), ical::shares_for(uids.size()), [&](std::size_t t, std::size_t from, std::size_t to) {
      auto& share = shares[t];
      for (std::size_t i = from; i < to; ++i) {
        const ical::Slots* slots = objects_->find(uids[i]);
        if (!slots) continue;
        if (auto record = record_of(*slots)) {
          // The fingerprint, kind and id must be taken before the next line moves the record away.
          share.kept.emplace_back(i, InCopy{record->kind, record->id, fingerprint_of(*record)});
          share.records.push_back(std::move(*record));
        }
      }
    });
    std::vector<RecordText> records;
    for (auto& share : shares) {
      std::move(share.records.begin(), share.records.end(), std::back_inserter(records));
      for (auto& [at, kept] : share.kept) kept_[uids[at]] = std::move(kept);
    }
    // With no reminders to write, the copy is not opened for filling at all.
    if (records.empty()) return {};
    return copy_->fill([&](stores::Filling& into) { return into.records(records); });
  }

  // Compares what each UID makes now with what kept_ says the copy holds, and writes only the
  // differences. True means the copy was changed, false that nothing the tools can read is
  // different.
  std::expected<bool, std::string> follow(const std::set<std::string>& uids) override {
    std::vector<stores::Removal> removals;
    std::vector<RecordText> records;
    // The new state waits here until the copy has accepted the changes. If applying fails, kept_
    // still describes what the copy held before.
    std::vector<std::pair<std::string, std::optional<InCopy>>> next;
    for (const auto& uid : uids) {
      auto had = kept_.find(uid);
      const ical::Slots* slots = objects_->find(uid);
      auto now = slots ? record_of(*slots) : std::nullopt;
      std::optional<InCopy> kept_now;
      if (now) kept_now = InCopy{now->kind, now->id, fingerprint_of(*now)};
      // The old record goes when the object no longer makes one, or makes one under another kind
      // or id. In the second case the new record is added below as well, since writing it would
      // not replace the old one.
      if (had != kept_.end() && (!kept_now || kept_now->kind != had->second.kind || kept_now->id != had->second.id))
        removals.push_back({had->second.kind, had->second.id});
      // Equal kind, id and fingerprint mean the copy already has this record. If only the title
      // changed, the fingerprint differs: the record is written again and nothing is removed.
      if (kept_now && (had == kept_.end() || had->second.fingerprint != kept_now->fingerprint ||
                       had->second.kind != kept_now->kind || had->second.id != kept_now->id))
        records.push_back(std::move(*now));
      next.emplace_back(uid, std::move(kept_now));
    }
    // Leaving kept_ alone is right here: each UID either makes the record it made before or made
    // none and still makes none.
    if (removals.empty() && records.empty()) return false;
    if (auto applied = copy_->apply_texts(removals, records); !applied) return std::unexpected(applied.error());
    for (auto& [uid, kept] : next) {
      if (kept)
        kept_[uid] = std::move(*kept);
      else
        kept_.erase(uid);
    }
    return true;
  }

  // Compares the records two sets of components make, not their texts. A difference only in a
  // property reminders do not read, such as LOCATION, therefore counts as no change.
  bool same(const std::string& source, const std::vector<std::string>& a,
            const std::vector<std::string>& b) const override {
    return record_in(source, a) == record_in(source, b);
  }

  // Reminders are read from the copy's records.
  bool answers(const std::string&) const override { return false; }
  std::expected<std::vector<Record>, std::string> find(const stores::Query&) const override { return {}; }
  std::expected<std::optional<Record>, std::string> get(const std::string&, const std::string&) const override {
    return std::nullopt;
  }
  bool holds(const std::string&) const override { return false; }
  std::vector<const stores::Held*> find_held(const stores::Query&) const override { return {}; }
  std::optional<std::string> problem(const stores::Query&) const override { return std::nullopt; }

  // Only adds steps to the plan. A record of another kind is refused before anything is added for
  // it.
  std::expected<void, std::string> plan(const stores::Change& change, const std::vector<stores::Change>&,
                                        ical::Plan& plan) override {
    if (const auto* record = std::get_if<Record>(&change)) {
      if (record->kind != reminder_kind)
        return std::unexpected("a record of the kind \"" + record->kind + "\" does not belong here");
      return write(*record, plan);
    }
    plan.remove_object(std::get<stores::Removal>(change).id);
    return {};
  }

 private:
  // What the copy holds of an object's reminder.
  struct InCopy {
    std::string kind;
    std::string id;
    // Stands in for the record itself, so follow can tell a change without keeping the body in
    // memory.
    std::size_t fingerprint = 0;
  };

  // The record an object's components make: its reminder's, from the first source that holds it.
  std::optional<RecordText> record_of(const ical::Slots& slots) const {
    for (const auto& [slot, component] : slots) {
      // A slot with a recurrence text is one changed occurrence, not the whole object, so it makes
      // no record.
      if (!slot.second.empty()) continue;
      if (auto reminder = vtodo::reminder_of(component.text, slot.first, sources_->zones_of(slot.first))) {
        auto record = reminders::record_of(*reminder);
        // With the replace handler, bytes that are not valid UTF-8 become replacement characters.
        // The default handler would throw, and one badly encoded task could then stop a whole
        // load.
        auto body = record.body.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
        return RecordText{std::move(record.kind),
                          std::move(record.id),
                          std::move(record.parent),
                          std::move(body),
                          std::move(record.words),
                          record.start,
                          record.end};
      }
    }
    return std::nullopt;
  }

  // The record one object's components in one source make, as the copy would hold it.
  std::optional<std::tuple<std::string, std::string, std::string, std::string, std::optional<std::string>,
                           std::optional<double>, std::optional<double>>>
  record_in(const std::string& source, const std::vector<std::string>& texts) const {
    const auto zones = sources_->zones_of(source);
    // Builds slots like those of a stored object, so record_of reads these texts by the same
    // rules. Changed occurrences are left out, as in read.
    ical::Slots slots;
    for (const auto& text : texts)
      if (auto identity = ical::identity_of(text, zones); identity && !identity->recurrence)
        slots[{source, identity->recurrence_text}] =
            ical::Component{text, identity->recurrence, identity->recurrence_text, nullptr};
    auto record = record_of(slots);
    if (!record) return std::nullopt;
    return std::tuple{record->kind,  record->id,    record->parent, record->body,
                      record->words, record->start, record->end};
  }

  // Plans a new object, a change in place or a move to another list, depending on where the object
  // is now.
  std::expected<void, std::string> write(const Record& record, ical::Plan& plan) {
    const auto reminder = reminder_of(record);
    auto target = plan.writable(reminder.list_id, no_list, read_only);
    if (!target) return std::unexpected(target.error());
    // Looked up by the reminder's id over the sources, not just in the target list; that is how a
    // move is noticed.
    auto had = objects_->master(reminder.id);
    // An existing component is read with the zones of the source it is in now, even when it is
    // moving, because its TZIDs are defined there. A new one uses those of its target list.
    auto text = vtodo::component_of(reminder, had ? std::optional<std::string>(had->second->text) : std::nullopt,
                                    sources_->zones_of(had ? had->first : reminder.list_id));
    if (!text) return std::unexpected(text.error());
    // The text may name zones the target does not have yet, above all after a move, so they are
    // added ahead of the object.
    plan.add_zones_named(**target, *text);
    // A move is a create in the new list followed by an erase in the old one. The create is
    // planned first, so if it is refused the function returns before the erase is planned.
    if (had && had->first != reminder.list_id) {
      if (auto sent = plan.send(**target, *text, true); !sent) return sent;
      if (ical::Source* old = sources_->named(had->first)) plan.erase(*old, reminder.id, "", E_CAL_OBJ_MOD_ALL);
      return {};
    }
    // The flag is true for an object that is not in the target yet; here that is so only when none
    // was found.
    return plan.send(**target, *text, !had, E_CAL_OBJ_MOD_ALL);
  }

  const ical::Sources* sources_;
  const ical::Objects* objects_;
  stores::SqliteRecordStore* copy_;
  // Must match what the copy holds: follow trusts it and does not read the copy to check.
  std::unordered_map<std::string, InCopy> kept_;  // by UID
};

constexpr ical::Service task_lists{ical::Kind::tasks, "Reminders", "The list", list_kind, "take-back-reminders.json"};

std::unique_ptr<ical::Items> make_items(const ical::SourceStore::Parts& parts) {
  return std::make_unique<ReminderItems>(parts);
}

// Handed to the opening code below and read by data_server_opened. It is atomic because the reader
// may be on another thread than the one opening the store.
std::atomic<bool> opened{false};

}  // namespace

std::expected<std::unique_ptr<ical::SourceStore>, std::string> open_task_list_store(
    stores::ChangeFeed& feed, const std::filesystem::path& access_file) {
  return ical::SourceStore::open(task_lists, feed, access_file, make_items);
}

bool data_server_opened() { return opened; }

std::unique_ptr<stores::RecordStore> open_on_data_server(stores::ChangeFeed& feed, const std::filesystem::path& folder,
                                                         stores::ReopenedStore::Unopened unopened) {
  ical::FirstCopy first{
      reminders_service, task_lists, make_items, {reminder_kind}, "the data server has no default list"};
  return ical::open_on_data_server(std::move(first), opened, feed, folder, std::move(unopened));
}

std::unique_ptr<stores::RecordStore> open_task_lists(stores::StoreSite site) {
  return open_on_data_server(site.feed, site.folder, std::move(site.unopened));
}

}  // namespace system_requests::reminders
