#pragma once
// The local stores behind the Calendar, Reminders and Contacts services: records of a few kinds
// ("calendar", "event", "list", "reminder", "contact", "group", ...) with an id, an optional parent
// (the calendar or list they belong to), an optional time span for range queries, a JSON body that
// the service's rules own, the words a record is searched by, and a picture kept beside the body (a
// large photo must not sit inside a body that every listing parses). Each store file also keeps
// one access record per service.

#include "system/stores/change_feed.hpp"
#include "system/stores/sqlite.hpp"

#include <nlohmann/json.hpp>

#include <chrono>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace system_requests::stores {

using nlohmann::json;

enum class Access { allowed, not_asked, denied };
std::string_view access_text(Access access);

struct Record {
  std::string kind;
  std::string id;
  std::string parent;  // zero-length when none
  std::optional<double> start;
  std::optional<double> end;
  json body = json::object();
  // The words a search finds it by (names, titles); zero-length when it is not searched.
  std::string words;
  bool operator==(const Record&) const = default;
};

// A record as the file holds it, its body not read yet.
template <class Text>
struct Stored {
  Text id;
  Text parent;
  std::optional<double> start;
  std::optional<double> end;
  Text body;
};
using StoredRecord = Stored<std::string>;
// The same while a read steps, for services that read bodies straight into their own values (with
// the same bounds) rather than through a document: its texts are valid only during the visit.
using StoredView = Stored<std::string_view>;

// What a read answers when a body in the file is not JSON within the bounds.
inline constexpr std::string_view unreadable_record = "A stored record could not be read.";

// Which records of a kind to read; each given condition narrows the result.
struct Query {
  std::string kind;
  std::optional<std::vector<std::string>> parents;
  std::optional<std::vector<std::string>> ids;
  // Records whose span meets [from, to): end after from (or, without an end, start at or after
  // from) and start before to.
  std::optional<double> from;
  std::optional<double> to;
};

// Removes a record with its words and picture.
struct Removal {
  std::string kind;
  std::string id;
};
// Sets (bytes) or removes (none) the picture of a record.
struct Picture {
  std::string kind;
  std::string id;
  std::optional<std::string> bytes;
};
// One change of a save request: a record to write (replacing one with its kind and id), to
// remove, or its picture.
using Change = std::variant<Record, Removal, Picture>;

// A record with its body already in JSON text, as a first load hands it over.
struct RecordText {
  std::string kind;
  std::string id;
  std::string parent;
  std::string body;
  // None for a record that is never searched (a membership, say): it is given no words at all, and
  // `unworded` names it.
  std::optional<std::string> words;
  // Its span, for reads by time (see Query).
  std::optional<double> start;
  std::optional<double> end;
};

// Every field of a record as written (its body as text), hashed: what tells whether a change of
// the record changed anything, without reading the copy.
std::size_t fingerprint_of(std::string_view kind, std::string_view id, std::string_view parent, std::string_view body,
                           std::string_view words, std::optional<double> start, std::optional<double> end);
inline std::size_t fingerprint_of(const RecordText& record) {
  return fingerprint_of(record.kind, record.id, record.parent, record.body, record.words.value_or(""), record.start,
                        record.end);
}

// Where a first load puts its rows.
class Filling {
 public:
  // Many at once cost less than one by one: a first load writes tens of thousands.
  virtual std::expected<void, std::string> records(std::span<const RecordText> records) = 0;
  std::expected<void, std::string> record(const RecordText& record) { return records({&record, 1}); }
  // Makes the indexes now rather than when the load ends; rows written after are indexed as they
  // go. A load calls it while it waits for its last few rows.
  virtual std::expected<void, std::string> index_now() = 0;
  virtual std::expected<void, std::string> picture(const std::string& kind, const std::string& id,
                                                   const std::string& bytes) = 0;

 protected:
  ~Filling() = default;
};

// What a store may keep of a record beside its body, in the shape its service reads it (the
// calendar's copy keeps each event so): made once when the record changes, so a read parses no body.
struct Held {
  virtual ~Held() = default;
};

class RecordStore {
 public:
  virtual ~RecordStore() = default;
  virtual std::expected<std::vector<Record>, std::string> find(const Query& query) = 0;
  // `find`'s records as the store holds them, in the same order, valid until the store next
  // changes; none when it holds no such shape of the kind (then the bodies are read).
  virtual std::expected<std::optional<std::vector<const Held*>>, std::string> find_held(const Query& query) {
    (void)query;
    return std::nullopt;
  }
  // The same records with their bodies as stored, handed to `visit` one by one without copying
  // them out (in the order of `find` without ids; in no set order with ids); a `visit` that
  // answers false ends the read there.
  virtual std::expected<void, std::string> each_stored(const Query& query,
                                                       const std::function<bool(const StoredView&)>& visit);
  virtual std::expected<std::optional<Record>, std::string> get(const std::string& kind, const std::string& id) = 0;
  // All changes or none; subscribers hear of it once when something changed.
  virtual std::expected<void, std::string> apply(const std::vector<Change>& changes) = 0;
  // The id that a record the last `apply` wrote under `id` has now: the data server may give a new
  // record an id of its own, and the record is known by that one from then on.
  virtual std::string id_given(const std::string& kind, const std::string& id) {
    (void)kind;
    return id;
  }
  virtual std::expected<Access, std::string> access(const std::string& service) = 0;
  virtual std::expected<void, std::string> set_access(const std::string& service, Access access) = 0;

  // Up to `limit` ids of a kind after `after` (zero-length: from the start), in byte order.
  virtual std::expected<std::vector<std::string>, std::string> ids_after(const std::string& kind,
                                                                         const std::string& after,
                                                                         std::size_t limit) = 0;
  // Ids of a kind whose words match a full-text query (already in the index's query syntax), best
  // first, at most `limit`.
  virtual std::expected<std::vector<std::string>, std::string> search(const std::string& kind, const std::string& match,
                                                                      std::size_t limit) = 0;
  virtual std::expected<std::optional<std::string>, std::string> picture(const std::string& kind,
                                                                         const std::string& id) = 0;
  // Ids of records of a kind that were never given words (written by another program, say).
  virtual std::expected<std::vector<std::string>, std::string> unworded(const std::string& kind) = 0;
  // Gives a record its words (zero-length: none, but looked at). Words are derived from the record,
  // so this is not a change that subscribers hear of.
  virtual std::expected<void, std::string> set_words(const std::string& kind, const std::string& id,
                                                     const std::string& words) = 0;
  // True when another connection or process changed the file since the last look; then the
  // subscribers have been told. Stores without other writers never change elsewhere.
  virtual std::expected<bool, std::string> changed_elsewhere() { return false; }
  // How long the store may go without a look (changed_elsewhere) when nothing happens meanwhile:
  // a retry once a pause is over, a change still owed to its server. Nothing when only news can
  // change what a look finds: a job, a signal its clients hear, a change of its files.
  virtual std::optional<std::chrono::milliseconds> next_look() { return std::nullopt; }
};

class SqliteRecordStore final : public RecordStore {
 public:
  static std::expected<SqliteRecordStore, std::string> open(const std::filesystem::path& file);
  // A store in memory that tells `feed` of its changes: the copy a store of the data server
  // answers queries from.
  static std::expected<SqliteRecordStore, std::string> in_memory(ChangeFeed& feed);

  std::expected<std::vector<Record>, std::string> find(const Query& query) override;
  std::expected<void, std::string> each_stored(const Query& query,
                                               const std::function<bool(const StoredView&)>& visit) override;
  std::expected<std::optional<Record>, std::string> get(const std::string& kind, const std::string& id) override;
  std::expected<void, std::string> apply(const std::vector<Change>& changes) override;
  // Fills the store with what `produce` hands over (a copy's first load, its bodies made elsewhere,
  // perhaps on other threads), in one transaction with each statement made once; a record is
  // written as `apply` writes it, the indexes made once after the rows (or when `produce` asks,
  // Filling::index_now) and the name-search index at the first search.
  std::expected<void, std::string> fill(const std::function<std::expected<void, std::string>(Filling&)>& produce);
  // As apply, for removals and records whose bodies are JSON text already (a copy's own, made as a
  // store writes a body): all or none, the subscribers told once when a row changed. A record
  // without words (none) is given none.
  std::expected<void, std::string> apply_texts(std::span<const Removal> removals, std::span<const RecordText> records);
  std::expected<Access, std::string> access(const std::string& service) override;
  std::expected<void, std::string> set_access(const std::string& service, Access access) override;
  std::expected<std::vector<std::string>, std::string> ids_after(const std::string& kind, const std::string& after,
                                                                 std::size_t limit) override;
  std::expected<std::vector<std::string>, std::string> search(const std::string& kind, const std::string& match,
                                                              std::size_t limit) override;
  std::expected<std::optional<std::string>, std::string> picture(const std::string& kind,
                                                                 const std::string& id) override;
  std::expected<std::vector<std::string>, std::string> unworded(const std::string& kind) override;
  std::expected<void, std::string> set_words(const std::string& kind, const std::string& id,
                                             const std::string& words) override;
  std::expected<bool, std::string> changed_elsewhere() override;

 private:
  SqliteRecordStore(Database db, ChangeFeed& feed) : db_(std::move(db)), feed_(&feed) {}
  std::expected<bool, std::string> write(const Change& change);  // true when a row changed
  // The indexes and triggers back after a fill that failed (the name-search index's triggers only
  // once that index is whole).
  std::expected<void, std::string> restore_schema();
  // Makes the name-search index whole when a fill left it to the first search.
  std::expected<void, std::string> words_ready();
  std::expected<std::vector<StoredRecord>, std::string> stored(const Query& query);
  Database db_;
  ChangeFeed* feed_;
  std::optional<std::int64_t> seen_version_;
  bool words_pending_ = false;  // the name-search index waits for the first search
};

// A fresh record id: 32 random hexadecimal digits.
std::string new_id();

}  // namespace system_requests::stores
