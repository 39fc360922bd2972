/*
 * Stores records, the words they are searched by, their pictures and each service's access state
 * in one SQLite database. Writes enter through apply, apply_texts or fill, each one transaction,
 * and the feed is told once afterwards if something was written. Reads of several records run
 * through each_stored, which builds the statement; stored copies its rows out and find parses
 * their bodies. The full-text index follows the words table through triggers, but fill takes those
 * away, and words_pending_ remembers this until the first search rebuilds the index. Writes by
 * other connections are noticed by comparing SQLite's data_version with the one last seen.
 */
#include "system/stores/record_store.hpp"

#include "json_bounds/json_bounds.hpp"

#include <sodium.h>

#include <algorithm>
#include <bit>
#include <cstdint>

namespace system_requests::stores {

// Equal records give equal prints, but equal prints do not prove equal records. std::hash is only
// bound to agree with itself within one run of the program, so a print must not be kept in a file
// and compared by a later run.
std::size_t fingerprint_of(std::string_view kind, std::string_view id, std::string_view parent, std::string_view body,
                           std::string_view words, std::optional<double> start, std::optional<double> end) {
  // Each part hashed on its own and mixed in turn, so no two records' parts run together.
  std::size_t print = 0;
  // The shifts of the running value make the order count: id "a" with parent "b" mixes differently
  // from id "b" with parent "a", where a plain xor of the parts would give the same result.
  const auto mix = [&print](std::size_t part) { print ^= part + 0x9e3779b97f4a7c15ULL + (print << 12) + (print >> 4); };
  for (std::string_view part : {kind, id, parent, body, words}) mix(std::hash<std::string_view>{}(part));
  // The + 1 sets a present time apart from none even when its bits hash to 0, as 0.0 may: it mixes
  // in 1, none mixes in 0. Hashing the bits also means that 0.0 and -0.0 count as different.
  for (const auto& at : {start, end}) mix(at ? std::hash<std::uint64_t>{}(std::bit_cast<std::uint64_t>(*at)) + 1 : 0);
  return print;
}

namespace {

// Each statement does nothing where its table or index exists, so this text serves a new file, an
// old one, and the return of the indexes that fill drops. words_index holds no text of its own: it
// refers to rows of words by n, which is why n is a declared key. "end" is quoted because END is
// an SQL keyword.
constexpr const char* tables = R"(
CREATE TABLE IF NOT EXISTS records(
  kind TEXT NOT NULL, id TEXT NOT NULL, parent TEXT NOT NULL DEFAULT '',
  start REAL, "end" REAL, body TEXT NOT NULL, PRIMARY KEY(kind, id));
CREATE INDEX IF NOT EXISTS records_by_start ON records(kind, start);
CREATE INDEX IF NOT EXISTS records_by_parent ON records(kind, parent);
CREATE TABLE IF NOT EXISTS access(service TEXT PRIMARY KEY, state TEXT NOT NULL);
CREATE TABLE IF NOT EXISTS pictures(kind TEXT NOT NULL, id TEXT NOT NULL, bytes BLOB NOT NULL, PRIMARY KEY(kind, id));
CREATE TABLE IF NOT EXISTS words(n INTEGER PRIMARY KEY, kind TEXT NOT NULL, id TEXT NOT NULL, text TEXT NOT NULL,
  UNIQUE(kind, id));
CREATE VIRTUAL TABLE IF NOT EXISTS words_index USING fts5(text, content='words', content_rowid='n',
  tokenize='unicode61 remove_diacritics 2');
)";

// The name-search index follows the words row by row.
constexpr const char* triggers = R"(
CREATE TRIGGER IF NOT EXISTS words_added AFTER INSERT ON words BEGIN
  INSERT INTO words_index(rowid, text) VALUES (new.n, new.text);
END;
CREATE TRIGGER IF NOT EXISTS words_removed AFTER DELETE ON words BEGIN
  INSERT INTO words_index(words_index, rowid, text) VALUES ('delete', old.n, old.text);
END;
)";

// The tables go first because the triggers are attached to words and cannot be made without it.
std::expected<void, std::string> make_schema(Database& db) {
  if (auto made = db.exec(tables); !made) return made;
  return db.exec(triggers);
}

// None becomes SQL NULL, which the range conditions in each_stored rely on to recognise an open
// end.
Value optional_number(const std::optional<double>& value) { return value ? Value(*value) : Value(nullptr); }

// Packs a list into one JSON array parameter for json_each, so the statement text is the same for
// 1 id or 1000. Text that is not valid UTF-8 gets replacement characters instead of making dump
// throw. An empty list becomes [] and matches no row, unlike none, which leaves the condition out
// altogether.
Value optional_list(const std::optional<std::vector<std::string>>& list) {
  return list ? Value(json(*list).dump(-1, ' ', false, json::error_handler_t::replace)) : Value(nullptr);
}

// Anything but a number, NULL included, reads as none.
std::optional<double> number_of(const Value& value) {
  if (auto* d = std::get_if<double>(&value)) return *d;
  if (auto* i = std::get_if<std::int64_t>(&value)) return static_cast<double>(*i);
  return std::nullopt;
}

// The words stay zero-length, since they live in another table. A caller that changes a record
// from find or get and applies it again has to fill them in first, because write replaces the
// stored words with whatever the record carries.
std::expected<Record, std::string> record_of(const std::string& kind, StoredRecord&& stored) {
  Record record{kind, std::move(stored.id), std::move(stored.parent), stored.start, stored.end};
  // The file is the person's: another program may have written it.
  auto body = json_bounds::read(stored.body);
  if (!body) return std::unexpected(std::string(unreadable_record));
  record.body = std::move(*body);
  return record;
}

// Relies on the column order that get selects: id, parent, start, end, body. The texts are moved
// out, so the row is spent afterwards.
StoredRecord stored_of(Row& row) {
  return StoredRecord{std::move(std::get<std::string>(row[0])), std::move(std::get<std::string>(row[1])),
                      number_of(row[2]), number_of(row[3]), std::move(std::get<std::string>(row[4]))};
}

// Binds `width` values a row, `many` rows to a run of `several` while that many are left, the rest
// one by one to `one`.
template <class Item, class Bind>
std::expected<void, std::string> in_rows(Statement& one, Statement& several, std::size_t many, std::span<Item> items,
                                         int width, const Bind& bind) {
  // With many = 32 and 70 items, `several` runs twice and `one` six times. `many` must be above 0,
  // or the first loop would not advance. `at` cannot pass items.size(), so the unsigned
  // subtraction does not wrap.
  std::size_t at = 0;
  for (; items.size() - at >= many; at += many) {
    // The offset is the number of values before this row: row k = 2 of width 6 starts at 12 and
    // fills parameters 13 to 18.
    for (std::size_t k = 0; k < many; ++k) bind(several, static_cast<int>(k) * width, items[at + k]);
    // Rows that went in before a failure are not undone here; that is left to the caller's
    // transaction.
    if (auto ran = several.run(); !ran) return ran;
  }
  for (; at < items.size(); ++at) {
    bind(one, 0, items[at]);
    if (auto ran = one.run(); !ran) return ran;
  }
  return {};
}

}  // namespace

// The fallback for stores that keep no body text: it takes find's parsed records and writes each
// body out again. All records are read before the first visit, so a visit that stops early saves
// only the remaining dumps.
std::expected<void, std::string> RecordStore::each_stored(const Query& query,
                                                          const std::function<bool(const StoredView&)>& visit) {
  auto found = find(query);
  if (!found) return std::unexpected(found.error());
  for (const auto& record : *found) {
    // The view handed to visit points into this string and into the record, so it must not be kept
    // past the call.
    const auto body = record.body.dump(-1, ' ', false, json::error_handler_t::replace);
    if (!visit(StoredView{record.id, record.parent, record.start, record.end, body})) break;
  }
  return {};
}

// These texts are also what set_access stores and access compares with. Changing one would make
// rows already in a file read as not_asked.
std::string_view access_text(Access access) {
  switch (access) {
    case Access::allowed:
      return "allowed";
    case Access::denied:
      return "denied";
    case Access::not_asked:
      break;
  }
  return "not_asked";
}

// The look at the end only notes the current data_version, as seen_version_ is still empty, and so
// publishes nothing itself.
std::expected<SqliteRecordStore, std::string> SqliteRecordStore::open(const std::filesystem::path& file) {
  auto db = Database::open(file);
  if (!db) return std::unexpected(db.error());
  if (auto made = make_schema(*db); !made) return std::unexpected(made.error());
  SqliteRecordStore store(std::move(*db), feed_for(file));
  // Another program's write from now on is news, though the first look may come much later.
  if (auto looked = store.changed_elsewhere(); !looked) return std::unexpected(looked.error());
  return store;
}

// Only the address of `feed` is kept, so it has to outlive the store.
std::expected<SqliteRecordStore, std::string> SqliteRecordStore::in_memory(ChangeFeed& feed) {
  auto db = Database::open_memory();
  if (!db) return std::unexpected(db.error());
  if (auto made = make_schema(*db); !made) return std::unexpected(made.error());
  return SqliteRecordStore(std::move(*db), feed);
}

// All five values are handed over whichever conditions are present. The parameters are numbered so
// that ?5 still means `to` when ?2 to ?4 do not appear in the statement.
std::expected<void, std::string> SqliteRecordStore::each_stored(const Query& query,
                                                                const std::function<bool(const StoredView&)>& visit) {
  // Only the conditions asked for are in the statement, so SQLite can use its indexes; each is a
  // fixed text and every value a parameter.
  std::string sql = R"(SELECT id, parent, start, "end", body FROM records WHERE kind = ?1)";
  if (query.parents) sql += " AND parent IN (SELECT value FROM json_each(?2))";
  if (query.ids) sql += " AND id IN (SELECT value FROM json_each(?3))";
  // With from = 100, a span of 50 to 100 is left out and 50 to 101 is in; a record without an end
  // is in from start 100 on. One with neither start nor end fails both comparisons and is left
  // out.
  if (query.from) sql += R"( AND ("end" > ?4 OR ("end" IS NULL AND start >= ?4)))";
  // Comparing NULL with < is not true, so giving `to` also leaves out records without a start.
  if (query.to) sql += " AND start < ?5";
  // With a list of ids, ordering in SQL would walk the whole kind in start order; sorting the few
  // found is cheaper.
  // With parents, the order by start is kept from the planner's index choice (`+start`), or it walks
  // the whole kind through the start index instead of looking the parents up.
  if (!query.ids) sql += query.parents ? " ORDER BY +start, id" : " ORDER BY start, id";
  // The row callback can only answer go on or stop, so this flag tells the two reasons for
  // stopping apart: a visit that had enough ends in success, a column of the wrong type in an
  // error.
  bool readable = true;
  auto ran = db_.each(
      sql.c_str(),
      {query.kind, optional_list(query.parents), optional_list(query.ids), optional_number(query.from),
       optional_number(query.to)},
      [&](const RowView& row) {
        // Texts where the schema has them; another program may have written others.
        readable = row.is_text(0) && row.is_text(1) && row.is_text(4);
        return readable && visit(StoredView{row.text(0), row.text(1), row.number(2), row.number(3), row.text(4)});
      });
  if (!ran) return std::unexpected(ran.error());
  // Rows before the unreadable one have been visited by now, so a caller that gathers results must
  // discard them on an error.
  if (!readable) return std::unexpected(std::string(unreadable_record));
  return {};
}

// Copies every text, because a StoredView is valid only during its visit.
std::expected<std::vector<StoredRecord>, std::string> SqliteRecordStore::stored(const Query& query) {
  std::vector<StoredRecord> records;
  auto ran = each_stored(query, [&](const StoredView& row) {
    records.push_back(
        StoredRecord{std::string(row.id), std::string(row.parent), row.start, row.end, std::string(row.body)});
    return true;
  });
  if (!ran) return std::unexpected(ran.error());
  // Ids leave the statement without an order, so the one SQL gives otherwise is rebuilt here: no
  // start first, then by start, then by id. Records c (none), b (5) and a (5) come out as c, a, b.
  if (query.ids)
    std::stable_sort(records.begin(), records.end(), [](const StoredRecord& a, const StoredRecord& b) {
      // SQLite sorts NULL before numbers in ascending order, and this matches it.
      if (a.start.has_value() != b.start.has_value()) return !a.start.has_value();
      if (a.start && *a.start != *b.start) return *a.start < *b.start;
      // std::string compares bytes as unsigned values, as SQLite's default text order does, so
      // ties fall the same way with and without ids.
      return a.id < b.id;
    });
  return records;
}

// One body that cannot be read fails the whole call instead of being skipped, so a caller does not
// mistake a partial list for a complete one.
std::expected<std::vector<Record>, std::string> SqliteRecordStore::find(const Query& query) {
  auto found = stored(query);
  if (!found) return std::unexpected(found.error());
  std::vector<Record> records;
  records.reserve(found->size());
  for (auto& stored : *found) {
    auto record = record_of(query.kind, std::move(stored));
    if (!record) return std::unexpected(record.error());
    records.push_back(std::move(*record));
  }
  return records;
}

// A missing record is an empty optional and not an error. Kind and id form the primary key, so
// there is at most one row.
std::expected<std::optional<Record>, std::string> SqliteRecordStore::get(const std::string& kind,
                                                                         const std::string& id) {
  auto rows =
      db_.query(R"(SELECT id, parent, start, "end", body FROM records WHERE kind = ?1 AND id = ?2)", {kind, id});
  if (!rows) return std::unexpected(rows.error());
  if (rows->empty()) return std::optional<Record>{};
  auto record = record_of(kind, stored_of(rows->front()));
  if (!record) return std::unexpected(record.error());
  return std::optional<Record>(std::move(*record));
}

// Runs several statements without a transaction of its own, so it must be called inside one, as
// apply and apply_texts do. Removing something that is not there answers false; writing a record
// answers true even when its values are the same as before, since the upsert still counts its row.
std::expected<bool, std::string> SqliteRecordStore::write(const Change& change) {
  std::int64_t touched = 0;
  // Answers the error text, zero-length when the statement ran. The steps below test `failed` so
  // that nothing more runs after a failure.
  const auto run = [&](const char* sql, const std::vector<Value>& params) {
    auto result = db_.query(sql, params);
    if (result) touched += db_.changes();
    return result.has_value() ? std::string() : result.error();
  };
  std::string failed;
  if (const auto* picture = std::get_if<Picture>(&change)) {
    failed = picture->bytes ? run("INSERT INTO pictures(kind, id, bytes) VALUES(?1, ?2, ?3) "
                                  "ON CONFLICT(kind, id) DO UPDATE SET bytes = ?3",
                                  {picture->kind, picture->id, Bytes{*picture->bytes}})
                            : run("DELETE FROM pictures WHERE kind = ?1 AND id = ?2", {picture->kind, picture->id});
  } else if (const auto* removal = std::get_if<Removal>(&change)) {
    for (const char* sql :
         {"DELETE FROM records WHERE kind = ?1 AND id = ?2", "DELETE FROM words WHERE kind = ?1 AND id = ?2",
          "DELETE FROM pictures WHERE kind = ?1 AND id = ?2"})
      if (failed.empty()) failed = run(sql, {removal->kind, removal->id});
  } else {
    const auto& record = std::get<Record>(change);
    failed = run(R"(INSERT INTO records(kind, id, parent, start, "end", body) VALUES(?1, ?2, ?3, ?4, ?5, ?6)
                    ON CONFLICT(kind, id) DO UPDATE SET parent = ?3, start = ?4, "end" = ?5, body = ?6)",
                 {record.kind, record.id, record.parent, optional_number(record.start), optional_number(record.end),
                  record.body.dump(-1, ' ', false, json::error_handler_t::replace)});
    // The words are deleted and inserted, not updated: the triggers cover only insert and delete,
    // so an UPDATE would leave the old text in the search index.
    if (failed.empty()) failed = run("DELETE FROM words WHERE kind = ?1 AND id = ?2", {record.kind, record.id});
    // A zero-length text is kept too: the record was given its words, there are none.
    if (failed.empty())
      failed = run("INSERT INTO words(kind, id, text) VALUES(?1, ?2, ?3)", {record.kind, record.id, record.words});
  }
  if (!failed.empty()) return std::unexpected(failed);
  return touched > 0;
}

// The changes run in the order given, so a picture that follows the removal of its record in the
// list is stored again.
std::expected<void, std::string> SqliteRecordStore::apply(const std::vector<Change>& changes) {
  bool changed = false;
  auto done = in_transaction(db_, [&]() -> std::expected<void, std::string> {
    for (const auto& change : changes) {
      auto written = write(change);
      if (!written) return std::unexpected(written.error());
      changed = changed || *written;
    }
    return {};
  });
  // Published after the transaction has succeeded, so subscribers that read at once find the new
  // rows, and a failed save is not announced.
  if (done && changed) feed_->publish();
  return done;
}

// Removals go first, so a record named in both lists ends up written. The bodies are stored
// unchecked: each must be JSON within the bounds, or a later find or get of it answers
// unreadable_record.
std::expected<void, std::string> SqliteRecordStore::apply_texts(std::span<const Removal> removals,
                                                                std::span<const RecordText> records) {
  bool changed = false;
  auto done = in_transaction(db_, [&]() -> std::expected<void, std::string> {
    for (const auto& removal : removals) {
      auto written = write(removal);
      if (!written) return std::unexpected(written.error());
      changed = changed || *written;
    }
    for (const auto& record : records) {
      const std::vector<Value> row{
          record.kind, record.id, record.parent, optional_number(record.start), optional_number(record.end),
          record.body};
      auto put = db_.query(R"(INSERT INTO records(kind, id, parent, start, "end", body) VALUES(?1, ?2, ?3, ?4, ?5, ?6)
                              ON CONFLICT(kind, id) DO UPDATE SET parent = ?3, start = ?4, "end" = ?5, body = ?6)",
                           row);
      if (!put) return std::unexpected(put.error());
      // Has to be read before the next statement, because the count belongs to the latest one and
      // would otherwise be that of the words delete.
      changed = changed || db_.changes() > 0;
      // Runs for a record without words too, so words from an earlier version no longer find it.
      if (auto cleared = db_.query("DELETE FROM words WHERE kind = ?1 AND id = ?2", {record.kind, record.id}); !cleared)
        return std::unexpected(cleared.error());
      // With none, no words row exists and unworded names the record; a zero-length text does get
      // a row and is not named.
      if (!record.words) continue;
      if (auto worded = db_.query("INSERT INTO words(kind, id, text) VALUES(?1, ?2, ?3)",
                                  {record.kind, record.id, *record.words});
          !worded)
        return std::unexpected(worded.error());
    }
    return {};
  });
  if (done && changed) feed_->publish();
  return done;
}

// While words_pending_ is set from an earlier fill, the triggers stay off: the index lacks the
// filled words, and the delete trigger would tell it to remove texts it never took in.
std::expected<void, std::string> SqliteRecordStore::restore_schema() {
  if (auto made = db_.exec(tables); !made) return made;
  return words_pending_ ? std::expected<void, std::string>() : db_.exec(triggers);
}

// Rebuilding and restoring the triggers share one transaction, so no change of the words can fall
// between them unindexed. The flag is cleared only on success; after a failure the next search
// tries again.
std::expected<void, std::string> SqliteRecordStore::words_ready() {
  if (!words_pending_) return {};
  auto made = in_transaction(db_, [&]() -> std::expected<void, std::string> {
    if (auto rebuilt = db_.exec("INSERT INTO words_index(words_index) VALUES('rebuild')"); !rebuilt) return rebuilt;
    return db_.exec(triggers);
  });
  if (made) words_pending_ = false;
  return made;
}

// If `produce` or any step fails, the transaction fails as a whole, the dropped indexes and
// triggers included. The Filling it receives lives only during that call and must not be kept.
std::expected<void, std::string> SqliteRecordStore::fill(
    const std::function<std::expected<void, std::string>(Filling&)>& produce) {
  // Rows go in `many` to a statement; the rest of a call one by one.
  constexpr std::size_t many = 32;
  // Holds statements prepared once and bound afresh for each run, which spares parsing the SQL for
  // every batch.
  class Into final : public Filling {
   public:
    Into(Database& db, Statement records, Statement records_many, Statement words, Statement words_many,
         Statement pictures)
        : db_(db),
          records_(std::move(records)),
          records_many_(std::move(records_many)),
          words_(std::move(words)),
          words_many_(std::move(words_many)),
          pictures_(std::move(pictures)) {}
    std::expected<void, std::string> records(std::span<const RecordText> records) override {
      // Notes that rows were handed over, not that they differed, so filling in records identical
      // to those stored is still published.
      written = written || !records.empty();
      // This order has to match the column list in records_sql, where body comes before start and
      // end, unlike in the table.
      const auto bind_record = [](Statement& into, int at, const RecordText& record) {
        into.text(at + 1, record.kind).text(at + 2, record.id).text(at + 3, record.parent).text(at + 4, record.body);
        into.number(at + 5, record.start).number(at + 6, record.end);
      };
      if (auto ran = in_rows(records_, records_many_, many, records, 6, bind_record); !ran) return ran;
      // The list points into the caller's span, so its entries mean nothing after this call.
      // Clearing it keeps its memory for the next batch.
      worded_.clear();
      for (const auto& record : records)
        if (record.words) worded_.push_back(&record);
      // Words are batched apart from the records, as some have none: 40 records of which 35 have
      // words make 32 + 8 record rows and 32 + 3 words rows.
      return in_rows(words_, words_many_, many, std::span<const RecordText* const>(worded_), 3,
                     [](Statement& into, int at, const RecordText* record) {
                       into.text(at + 1, record->kind).text(at + 2, record->id).text(at + 3, *record->words);
                     });
    }
    std::expected<void, std::string> picture(const std::string& kind, const std::string& id,
                                             const std::string& bytes) override {
      written = true;
      return pictures_.text(1, kind).text(2, id).blob(3, bytes).run();
    }
    // The tables exist already, so this makes just the two dropped indexes and leaves the triggers
    // off. The call at the end of fill does nothing if `produce` has made them.
    std::expected<void, std::string> index_now() override { return db_.exec(tables); }
    bool written = false;

   private:
    Database& db_;
    Statement records_, records_many_, words_, words_many_, pictures_;
    std::vector<const RecordText*> worded_;
  };
  // One statement of `rows` rows of `width` numbered values each, then `tail`.
  const auto rows_of = [](std::string head, std::size_t rows, int width, const char* row_tail, const char* tail) {
    // The numbering runs on across rows, as in_rows expects: 2 rows of width 3 give
    // (?1,?2,?3),(?4,?5,?6).
    int at = 0;
    for (std::size_t row = 0; row < rows; ++row) {
      head += row ? ",(" : "(";
      for (int k = 0; k < width; ++k) head += (k ? ",?" : "?") + std::to_string(++at);
      head += row_tail;
    }
    return head + tail;
  };
  // The update uses `excluded`, the row that met the conflict. A numbered parameter such as ?3
  // would give the first row's parent to every conflicting row of the batch.
  const auto records_sql = [&](std::size_t rows) {
    return rows_of(R"(INSERT INTO records(kind, id, parent, body, start, "end") VALUES)", rows, 6, ")",
                   R"( ON CONFLICT(kind, id) DO UPDATE SET parent = excluded.parent, start = excluded.start,
                       "end" = excluded."end", body = excluded.body)");
  };
  // Updating words in place is possible here because the triggers are off and the index is later
  // rebuilt from the whole table.
  const auto words_sql = [&](std::size_t rows) {
    return rows_of("INSERT INTO words(kind, id, text) VALUES", rows, 3, ")",
                   " ON CONFLICT(kind, id) DO UPDATE SET text = excluded.text");
  };
  bool changed = false;
  auto done = in_transaction(db_, [&]() -> std::expected<void, std::string> {
    // No trigger and no indexes while the rows go in: the indexes are made once the rows are (or
    // most of them, see index_now), the name-search index at the first search.
    if (auto dropped = db_.exec("DROP TRIGGER IF EXISTS words_added; DROP TRIGGER IF EXISTS words_removed; "
                                "DROP INDEX IF EXISTS records_by_start; DROP INDEX IF EXISTS records_by_parent");
        !dropped)
      return dropped;
    auto records = db_.prepare(records_sql(1).c_str());
    if (!records) return std::unexpected(records.error());
    auto records_many = db_.prepare(records_sql(many).c_str());
    if (!records_many) return std::unexpected(records_many.error());
    auto words = db_.prepare(words_sql(1).c_str());
    if (!words) return std::unexpected(words.error());
    auto words_many = db_.prepare(words_sql(many).c_str());
    if (!words_many) return std::unexpected(words_many.error());
    auto pictures = db_.prepare(
        "INSERT INTO pictures(kind, id, bytes) VALUES(?1, ?2, ?3) "
        "ON CONFLICT(kind, id) DO UPDATE SET bytes = ?3");
    if (!pictures) return std::unexpected(pictures.error());
    Into into(db_, std::move(*records), std::move(*records_many), std::move(*words), std::move(*words_many),
              std::move(*pictures));
    if (auto produced = produce(into); !produced) return produced;
    changed = into.written;
    // The indexes, unless the load made them already; the name-search index is made whole at the
    // first search, from the words as they are then.
    return into.index_now();
  });
  // Set even when no row was written, because the triggers are gone either way. After a failure
  // the flag keeps its earlier value, which restore_schema reads, and that call's own result is
  // dropped so the caller gets the error that ended the fill.
  if (done)
    words_pending_ = true;
  else
    (void)restore_schema();
  if (done && changed) feed_->publish();
  return done;
}

// Pages through a kind: with ids a, b, c and limit 2, the first call gives a, b and a call after b
// gives c. Ids are unique within a kind, so continuing from the last one repeats nothing.
std::expected<std::vector<std::string>, std::string> SqliteRecordStore::ids_after(const std::string& kind,
                                                                                  const std::string& after,
                                                                                  std::size_t limit) {
  std::vector<std::string> ids;
  bool readable = true;
  // The limit is capped before the cast, as a larger one would turn negative, which SQLite takes
  // as no limit.
  auto ran = db_.each("SELECT id FROM records WHERE kind = ?1 AND id > ?2 ORDER BY id LIMIT ?3",
                      {kind, after, static_cast<std::int64_t>(std::min<std::size_t>(limit, INT64_MAX))},
                      [&](const RowView& row) {
                        readable = row.is_text(0);
                        if (readable) ids.emplace_back(row.text(0));
                        return readable;
                      });
  if (!ran) return std::unexpected(ran.error());
  if (!readable) return std::unexpected(std::string(unreadable_record));
  return ids;
}

std::expected<std::vector<std::string>, std::string> SqliteRecordStore::search(const std::string& kind,
                                                                               const std::string& match,
                                                                               std::size_t limit) {
  // Must come before the query, or words from a fill would not be found. The first search after a
  // fill therefore writes to the database and takes longer.
  if (auto ready = words_ready(); !ready) return std::unexpected(ready.error());
  // The index knows only row numbers, so the join supplies kind and id. A better match has a lower
  // rank, hence the ascending order, with the id settling ties. A `match` that breaks the
  // full-text syntax comes back as an error.
  auto rows = db_.query(
      R"(SELECT words.id FROM words_index JOIN words ON words.n = words_index.rowid
         WHERE words_index MATCH ?1 AND words.kind = ?2 ORDER BY words_index.rank, words.id LIMIT ?3)",
      {match, kind, static_cast<std::int64_t>(std::min<std::size_t>(limit, INT64_MAX))});
  if (!rows) return std::unexpected(rows.error());
  std::vector<std::string> ids;
  for (auto& row : *rows) ids.push_back(std::move(std::get<std::string>(row[0])));
  return ids;
}

std::expected<std::optional<std::string>, std::string> SqliteRecordStore::picture(const std::string& kind,
                                                                                  const std::string& id) {
  auto rows = db_.query("SELECT bytes FROM pictures WHERE kind = ?1 AND id = ?2", {kind, id});
  if (!rows) return std::unexpected(rows.error());
  if (rows->empty()) return std::optional<std::string>{};
  auto& value = rows->front()[0];
  // Pictures written here are blobs; one stored as text is accepted with its bytes as they are,
  // and any other type counts as no picture.
  if (auto* bytes = std::get_if<Bytes>(&value)) return std::optional<std::string>(std::move(bytes->data));
  if (auto* text = std::get_if<std::string>(&value)) return std::optional<std::string>(std::move(*text));
  return std::optional<std::string>{};
}

// Names a record until set_words or a write gives it a words row, even a zero-length one, so a
// caller that works through the list does not meet the same record again.
std::expected<std::vector<std::string>, std::string> SqliteRecordStore::unworded(const std::string& kind) {
  auto rows = db_.query(
      "SELECT id FROM records WHERE kind = ?1 AND NOT EXISTS "
      "(SELECT 1 FROM words WHERE words.kind = ?1 AND words.id = records.id) ORDER BY id",
      {kind});
  if (!rows) return std::unexpected(rows.error());
  std::vector<std::string> ids;
  for (auto& row : *rows) ids.push_back(std::move(std::get<std::string>(row[0])));
  return ids;
}

std::expected<void, std::string> SqliteRecordStore::set_words(const std::string& kind, const std::string& id,
                                                              const std::string& words) {
  // Without the transaction, a failure between the two statements would leave the record with no
  // words at all.
  return in_transaction(db_, [&]() -> std::expected<void, std::string> {
    for (auto [sql, params] :
         {std::pair{"DELETE FROM words WHERE kind = ?1 AND id = ?2", std::vector<Value>{kind, id}},
          std::pair{"INSERT INTO words(kind, id, text) VALUES(?1, ?2, ?3)", std::vector<Value>{kind, id, words}}})
      if (auto ran = db_.query(sql, params); !ran) return std::unexpected(ran.error());
    return {};
  });
}

// data_version moves when another connection commits, not for this one's own writes, which apply
// has published already. However many commits lie between two looks, say from 3 to 5, they are
// published once.
std::expected<bool, std::string> SqliteRecordStore::changed_elsewhere() {
  auto rows = db_.query("PRAGMA data_version");
  if (!rows) return std::unexpected(rows.error());
  const auto* version = rows->empty() ? nullptr : std::get_if<std::int64_t>(&rows->front()[0]);
  // Without a usable answer nothing counts as changed, and the version seen before stays for the
  // next look.
  if (!version) return false;
  const bool moved = seen_version_ && *seen_version_ != *version;
  seen_version_ = *version;
  if (moved) feed_->publish();
  return moved;
}

// No row, or a text that is neither of the two below, reads as not_asked, so an unknown state does
// not pass for permission.
std::expected<Access, std::string> SqliteRecordStore::access(const std::string& service) {
  auto rows = db_.query("SELECT state FROM access WHERE service = ?1", {service});
  if (!rows) return std::unexpected(rows.error());
  if (rows->empty()) return Access::not_asked;
  const auto& state = std::get<std::string>(rows->front()[0]);
  if (state == "allowed") return Access::allowed;
  if (state == "denied") return Access::denied;
  return Access::not_asked;
}

// Does not tell the feed, unlike apply.
std::expected<void, std::string> SqliteRecordStore::set_access(const std::string& service, Access access) {
  auto ran =
      db_.query("INSERT INTO access(service, state) VALUES(?1, ?2) ON CONFLICT(service) DO UPDATE SET state = ?2",
                {service, std::string(access_text(access))});
  if (!ran) return std::unexpected(ran.error());
  return {};
}

std::string new_id() {
  // sodium_init answers 1 when it has run before, so calling it each time is fine; only a negative
  // answer is a failure, and then no id is made.
  if (sodium_init() < 0) std::abort();
  unsigned char bytes[16];
  randombytes_buf(bytes, sizeof bytes);
  // 16 bytes make 32 digits, plus one place for the closing zero that sodium_bin2hex writes.
  char hex[33];
  sodium_bin2hex(hex, sizeof hex, bytes, sizeof bytes);
  return hex;
}

}  // namespace system_requests::stores
