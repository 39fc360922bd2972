/*
 * Keeps the photo index in SQLite, answers page, album and favourite queries from it, and brings
 * it in step with the files found on disk. Photos run newest first by (rank, id), and a Position
 * is such a pair, from which the next page goes on. The public methods lock `mutex_`; `rows` and
 * `id_sum` do not, and need their caller to hold it. `sync` also carries its own additions and
 * removals into the id sum in `seen_`, so that photos_changed_elsewhere reports only what others
 * did.
 */
#include "system/photos/library.hpp"

#include "system/local_time.hpp"
#include "system/stores/record_store.hpp"
#include "unicode/text.hpp"

#include <sodium.h>

#include <cmath>
#include <limits>
#include <unordered_map>

namespace system_requests::photos {

namespace {

using stores::Row;
using stores::Value;

// Run at every open, so each statement must do nothing when its table or index exists. A photos
// table from before folders were albums is therefore left without the folder columns, and the
// indexes on those columns cannot stand here: they would fail on such a file.
constexpr const char* schema = R"sql(
CREATE TABLE IF NOT EXISTS photos(
  id TEXT PRIMARY KEY,
  path TEXT NOT NULL UNIQUE,
  rank REAL NOT NULL,
  taken REAL,
  offset INTEGER,
  latitude REAL,
  longitude REAL,
  width INTEGER NOT NULL,
  height INTEGER NOT NULL,
  orientation INTEGER NOT NULL,
  favorite INTEGER NOT NULL DEFAULT 0,
  size INTEGER NOT NULL,
  modified INTEGER NOT NULL,
  folder TEXT NOT NULL DEFAULT '',
  folder_album TEXT);
CREATE INDEX IF NOT EXISTS photos_order ON photos(rank, id);
CREATE TABLE IF NOT EXISTS albums(id TEXT PRIMARY KEY, title TEXT NOT NULL, made INTEGER NOT NULL);
CREATE TABLE IF NOT EXISTS album_photos(
  album TEXT NOT NULL REFERENCES albums(id) ON DELETE CASCADE,
  photo TEXT NOT NULL REFERENCES photos(id) ON DELETE CASCADE,
  PRIMARY KEY(album, photo)) WITHOUT ROWID;
CREATE INDEX IF NOT EXISTS album_photos_photo ON album_photos(photo);
)sql";

// An index made before folders were albums gains their columns; its rows get them at the next sync.
constexpr const char* folder_columns = R"sql(
ALTER TABLE photos ADD COLUMN folder TEXT NOT NULL DEFAULT '';
ALTER TABLE photos ADD COLUMN folder_album TEXT;
)sql";
// A folder's photos in order, and the folders with their counts read from the index alone.
constexpr const char* folder_indexes = R"sql(
CREATE INDEX IF NOT EXISTS photos_folder_order ON photos(folder_album, rank, id);
CREATE INDEX IF NOT EXISTS photos_folder ON photos(folder_album, folder);
)sql";

// Every photo query: the conditions of `Query` (the album's, ?4, given), a position to start
// after, one photo.
std::string photos_where(std::string_view album) {
  // A null parameter switches its condition off, as 0 does for ?1. `from` is included and `to` is
  // not; an undated photo fails either bound, since a comparison with NULL is not true. The
  // position compares as a pair: after (100, 'b') come (100, 'a') and (99, 'z') but not (100,
  // 'c'), so photos of equal rank are neither repeated nor skipped. `album` is pasted in as SQL
  // and must be fixed text; the album's id travels as ?4.
  return R"sql(
SELECT id, taken, offset, latitude, longitude, width, height, favorite, rank FROM photos
WHERE (?1 = 0 OR favorite = 1)
  AND (?2 IS NULL OR taken >= ?2)
  AND (?3 IS NULL OR taken < ?3)
  AND )sql" +
         std::string(album) + R"sql(
  AND (?5 IS NULL OR (rank, id) < (?5, ?6))
  AND (?7 IS NULL OR latitude BETWEEN ?7 AND ?8)
  AND (?9 IS NULL OR id = ?9)
ORDER BY rank DESC, id DESC LIMIT ?10
)sql";
}
const std::string select_photos =
    photos_where("(?4 IS NULL OR id IN (SELECT photo FROM album_photos WHERE album = ?4))");
// The same for a folder album: its own statement, so that SQLite walks the folder's photos in
// order on its index rather than all photos, a page of a small folder costing what it holds.
const std::string select_folder_photos = photos_where("folder_album = ?4");

Value optional_value(const std::optional<double>& value) { return value ? Value(*value) : Value(nullptr); }

// Takes integers too, as SQLite's values carry their own types. Null and text give nothing, which
// keeps an undated photo undated.
std::optional<double> real(const Value& value) {
  if (const auto* d = std::get_if<double>(&value)) return *d;
  if (const auto* i = std::get_if<std::int64_t>(&value)) return static_cast<double>(*i);
  return std::nullopt;
}
// Null and text count as 0, so callers cannot tell them from a stored 0.
std::int64_t integer(const Value& value) {
  if (const auto* i = std::get_if<std::int64_t>(&value)) return *i;
  if (const auto* d = std::get_if<double>(&value)) return static_cast<std::int64_t>(*d);
  return 0;
}
std::string text(const Value& value) {
  if (const auto* s = std::get_if<std::string>(&value)) return *s;
  return {};
}

// Reads columns by position: id, taken, offset, latitude, longitude, width, height, favorite as 0
// to 7. Each SELECT whose rows come here must keep that order, the offset included, though it is
// not read.
rules::PhotoRecord record_of(const Row& row) {
  rules::PhotoRecord record;
  record.id = text(row[0]);
  // The offset is this computer's at that moment, also for rows an earlier index stored with the
  // camera's own.
  if (auto taken = real(row[1])) record.taken = rules::Taken{*taken, local_time::local_offset_near(*taken)};
  // A place needs both halves; a row with one of them gives a record without a place.
  auto latitude = real(row[3]);
  auto longitude = real(row[4]);
  if (latitude && longitude) record.place = rules::Place{*latitude, *longitude};
  // A negative number would become a huge one in the unsigned field, so it is raised to 0 first.
  record.width = static_cast<std::uint64_t>(std::max<std::int64_t>(0, integer(row[5])));
  record.height = static_cast<std::uint64_t>(std::max<std::int64_t>(0, integer(row[6])));
  record.favorite = integer(row[7]) != 0;
  return record;
}

// Latitudes that can lie within `near`, a little wide: the exact test follows.
std::pair<double, double> latitude_band(const rules::Near& near) {
  // Diameter times pi over 360 is about 111.19 km for a degree of latitude. A radius of 10 km
  // gives 10 / 111.19 * 1.001, about 0.0900 degrees to each side. The added 1e-9 leaves the band
  // some width when the radius is 0. Longitude is not narrowed here, as the length of its degree
  // changes with latitude.
  constexpr double km_per_degree = 12742.0 * 3.141592653589793 / 360.0;
  const double span = near.km / km_per_degree * 1.001 + 1e-9;
  return {near.latitude - span, near.latitude + span};
}

}  // namespace

// The id is a hash of the folder's relative path, so the same folder has the same id at every sync
// without a row in `albums`, and a renamed folder becomes another album. The empty path, the top
// folder itself, is no album.
std::optional<std::string> folder_album_id(const std::string& folder) {
  if (folder.empty()) return std::nullopt;
  // sodium_init gives 1 when it has run before, so only a negative result is a failure.
  if (sodium_init() < 0) std::abort();
  unsigned char hash[16];
  crypto_generichash(hash, sizeof hash, reinterpret_cast<const unsigned char*>(folder.data()), folder.size(), nullptr,
                     0);
  // 16 bytes make 32 hex digits, and one more char holds the closing NUL.
  char hex[33];
  sodium_bin2hex(hex, sizeof hex, hash, sizeof hash);
  return std::string(folder_album_prefix) + hex;
}

bool is_folder_album(std::string_view id) { return id.starts_with(folder_album_prefix); }

// The order matters: tables first, then the folder columns where they are missing, then the
// indexes that name those columns. Any failure ends the opening with the database's error.
Read<std::unique_ptr<Library>> Library::open(const std::filesystem::path& file) {
  auto db = stores::Database::open(file);
  if (!db) return std::unexpected(db.error());
  if (auto made = db->exec(schema); !made) return std::unexpected(made.error());
  // Asked again inside the transaction: another opening of the same file may have added them.
  const auto add_folders = [&]() -> std::expected<void, std::string> {
    auto has = db->query("SELECT 1 FROM pragma_table_info('photos') WHERE name = 'folder_album'");
    if (!has) return std::unexpected(has.error());
    if (!has->empty()) return {};
    return db->exec(folder_columns);
  };
  // This first look spares a file that has the columns the transaction below.
  auto has_folders = db->query("SELECT 1 FROM pragma_table_info('photos') WHERE name = 'folder_album'");
  if (!has_folders) return std::unexpected(has_folders.error());
  if (has_folders->empty()) {
    if (auto added = stores::in_transaction(*db, add_folders); !added) return std::unexpected(added.error());
  }
  if (auto made = db->exec(folder_indexes); !made) return std::unexpected(made.error());
  return std::unique_ptr<Library>(new Library(std::move(*db)));
}

// The one reader behind `page` and `position_of`; the caller must hold `mutex_`. `only` narrows
// the query to one photo while all its other conditions still apply. A `want` of 0 returns an
// empty list without asking the database.
Read<std::vector<rules::PhotoRecord>> Library::rows(const Query& query, const std::optional<Position>& after,
                                                    std::uint64_t want, const std::string* only) {
  std::vector<rules::PhotoRecord> out;
  std::optional<Position> from = after;
  std::optional<std::pair<double, double>> band;
  if (query.near) band = latitude_band(*query.near);
  // Without `near` one statement reads the page; with it the photos outside the circle are
  // skipped and the walk goes on in batches until enough are found or none are left.
  const std::int64_t batch =
      query.near ? 512
                 : static_cast<std::int64_t>(std::min<std::uint64_t>(want, std::numeric_limits<std::int64_t>::max()));
  while (out.size() < want) {
    std::vector<Value> params{
        std::int64_t{query.favorites},
        optional_value(query.from),
        optional_value(query.to),
        query.album ? Value(*query.album) : Value(nullptr),
        from ? Value(from->rank) : Value(nullptr),
        from ? Value(from->id) : Value(nullptr),
        band ? Value(band->first) : Value(nullptr),
        band ? Value(band->second) : Value(nullptr),
        only ? Value(*only) : Value(nullptr),
        batch,
    };
    // A folder album has no rows in album_photos, so the general statement would find nothing for
    // its id.
    const bool folder = query.album && is_folder_album(*query.album);
    auto found = db_.query((folder ? select_folder_photos : select_photos).c_str(), params);
    if (!found) return std::unexpected(found.error());
    for (const auto& row : *found) {
      auto record = record_of(row);
      // The latitude band lets through a row that has no longitude; its record has no place and is
      // dropped here.
      if (query.near && (!record.place || !rules::is_near(*query.near, *record.place))) continue;
      out.push_back(std::move(record));
      if (out.size() >= want) break;
    }
    // Fewer rows than the batch asked for means the table has no more. With 512 rows read and only
    // 3 of them near, the loop goes round again.
    if (!query.near || static_cast<std::int64_t>(found->size()) < batch) break;
    // Goes on from the last row read, not the last one kept, or the rows skipped at the batch's
    // end would be read again. The batch was full, so there is a last row, and `rank` is NOT NULL,
    // so it has a value.
    from = Position{*real(found->back()[8]), text(found->back()[0])};
  }
  return out;
}

Read<std::vector<rules::PhotoRecord>> Library::page(const Query& query, const std::optional<Position>& after,
                                                    std::uint64_t want) {
  std::lock_guard lock(mutex_);
  return rows(query, after, want, nullptr);
}

// Where a photo stands in the query's order, to page on from. Empty when the photo is gone or does
// not meet the query, since `rows` tests it by the same conditions a page would.
Read<std::optional<Position>> Library::position_of(const Query& query, const std::string& id) {
  std::lock_guard lock(mutex_);
  auto found = rows(query, std::nullopt, 1, &id);
  if (!found) return std::unexpected(found.error());
  if (found->empty()) return std::optional<Position>{};
  // The record carries no rank, so it is asked for separately. Another program can delete the
  // photo between the two statements, which is why an empty answer is allowed for again.
  auto rank = db_.query("SELECT rank FROM photos WHERE id = ?1", {id});
  if (!rank) return std::unexpected(rank.error());
  if (rank->empty()) return std::optional<Position>{};
  return std::optional<Position>(Position{real((*rank)[0][0]).value_or(undated_rank), id});
}

Read<std::optional<StoredPhoto>> Library::photo(const std::string& id) {
  std::lock_guard lock(mutex_);
  // The first nine columns are laid out as record_of expects; path and orientation follow as 9 and
  // 10.
  auto found = db_.query(
      "SELECT id, taken, offset, latitude, longitude, width, height, favorite, rank, path, orientation "
      "FROM photos WHERE id = ?1",
      {id});
  if (!found) return std::unexpected(found.error());
  if (found->empty()) return std::optional<StoredPhoto>{};
  const auto& row = found->front();
  return std::optional<StoredPhoto>(StoredPhoto{record_of(row), text(row[9]), static_cast<int>(integer(row[10]))});
}

Read<bool> Library::has_album(const std::string& id) {
  std::lock_guard lock(mutex_);
  // A folder album exists only through the photos that carry its id, so it is gone once its last
  // photo is. An album made in the app has a row of its own and exists while empty.
  auto found = is_folder_album(id) ? db_.query("SELECT 1 FROM photos WHERE folder_album = ?1 LIMIT 1", {id})
                                   : db_.query("SELECT 1 FROM albums WHERE id = ?1", {id});
  if (!found) return std::unexpected(found.error());
  return !found->empty();
}

// Lists albums made in the app in the order they were made, then folders by path, then Favorites.
// An empty album of the first kind is listed with 0; Favorites is left out when no photo is
// marked.
Read<std::vector<rules::AlbumRecord>> Library::albums() {
  std::lock_guard lock(mutex_);
  auto own = db_.query(
      "SELECT a.id, a.title, (SELECT count(*) FROM album_photos m WHERE m.album = a.id) FROM albums a "
      "ORDER BY a.made, a.rowid");
  if (!own) return std::unexpected(own.error());
  std::vector<rules::AlbumRecord> out;
  for (const auto& row : *own)
    out.push_back({text(row[0]), text(row[1]), static_cast<std::uint64_t>(integer(row[2])), rules::AlbumKind::own});
  // The folders of Pictures that hold photos, by their path: the person made them, so they are
  // their own albums, after the ones made in the app.
  auto folders = db_.query(
      "SELECT folder_album, folder, count(*) FROM photos WHERE folder_album IS NOT NULL "
      "GROUP BY folder_album, folder ORDER BY folder, folder_album");
  if (!folders) return std::unexpected(folders.error());
  // The path is kept as the bytes on disk, which need not be valid UTF-8; only the title shown is
  // decoded, and the id still comes from the raw bytes.
  for (const auto& row : *folders)
    out.push_back({text(row[0]), unicode::decode_lossy(text(row[1])), static_cast<std::uint64_t>(integer(row[2])),
                   rules::AlbumKind::own});
  auto favorites = db_.query("SELECT count(*) FROM photos WHERE favorite = 1");
  if (!favorites) return std::unexpected(favorites.error());
  const auto count = static_cast<std::uint64_t>(integer((*favorites)[0][0]));
  if (count > 0) out.push_back({std::string(favorites_album), "Favorites", count, rules::AlbumKind::smart});
  return out;
}

// Works in three steps: take what the index knows, compare it with `found` and read new or changed
// files without the lock, then write it all in one transaction. `facts_of` can therefore be slow,
// and the index can change meanwhile. `found` must stay unchanged during the call, as the lists
// below point into it.
Read<Synced> Library::sync(const std::vector<FoundFile>& found,
                           const std::function<std::optional<FileFacts>(const std::string&)>& facts_of) {
  struct Known {
    std::int64_t size, modified;
    std::string folder;
  };
  std::unordered_map<std::string, Known> known;
  {
    std::lock_guard lock(mutex_);
    auto rows = db_.query("SELECT path, size, modified, folder FROM photos");
    if (!rows) return std::unexpected(rows.error());
    for (const auto& row : *rows) known.emplace(text(row[0]), Known{integer(row[1]), integer(row[2]), text(row[3])});
  }
  // Files are read outside the lock: reading thousands of new pictures must not hold up the tools.
  struct Write {
    const FoundFile* file;
    std::optional<FileFacts> facts;
    bool known;
  };
  std::vector<Write> writes;
  // Unchanged files whose folder the index does not have yet (an index made before folders were albums).
  std::vector<const FoundFile*> moved;
  for (const auto& file : found) {
    auto it = known.find(file.path);
    const bool was_known = it != known.end();
    if (was_known) {
      const bool same = it->second.size == file.size && it->second.modified == file.modified;
      const bool same_folder = it->second.folder == file.folder;
      // Whatever is still in `known` after this loop has no file any more, and its row is deleted
      // below.
      known.erase(it);
      // Equal size and modification time count as unchanged, and the file is not read again.
      if (same) {
        if (!same_folder) moved.push_back(&file);
        continue;
      }
    }
    // A file without facts gets no row, so it stays unknown and is read again at every sync.
    writes.push_back({&file, facts_of(file.path), was_known});
  }
  Synced synced;
  std::lock_guard lock(mutex_);
  // Inside the transaction the sums before and after are this sync's own change alone: what
  // another program wrote stays news for the next look.
  const bool counted = seen_ && !(known.empty() && writes.empty());
  // Nothing is summed before the first look has set `seen_`, or when no row can come or go. Moved
  // files do not matter here, as they keep their ids.
  std::uint64_t before = 0, own = 0;
  auto done = stores::in_transaction(db_, [&]() -> std::expected<void, std::string> {
    if (counted) {
      auto sum = id_sum();
      if (!sum) return std::unexpected(sum.error());
      before = *sum;
    }
    for (const auto& [path, unused] : known) {
      auto gone = db_.query("DELETE FROM photos WHERE path = ?1", {path});
      if (!gone) return std::unexpected(gone.error());
      // Counts the rows really deleted: 0 when another program has removed this one since it was
      // listed.
      synced.removed += static_cast<std::size_t>(db_.changes());
    }
    for (const auto* file : moved) {
      auto album = folder_album_id(file->folder);
      auto set = db_.query("UPDATE photos SET folder = ?2, folder_album = ?3 WHERE path = ?1",
                           {file->path, file->folder, album ? Value(*album) : Value(nullptr)});
      if (!set) return std::unexpected(set.error());
    }
    for (const auto& write : writes) {
      // A known picture that can no longer be read loses its row; a new one that cannot be read is
      // passed over.
      if (!write.facts) {
        if (write.known) {
          auto gone = db_.query("DELETE FROM photos WHERE path = ?1", {write.file->path});
          if (!gone) return std::unexpected(gone.error());
          synced.removed += static_cast<std::size_t>(db_.changes());
        }
        continue;
      }
      const auto& facts = *write.facts;
      auto album = folder_album_id(write.file->folder);
      // The order is that of ?1 to ?14 in the statement below. An undated photo gets undated_rank
      // to sort by, since `rank` may not be null, while its `taken` stays null.
      std::vector<Value> params{
          write.file->path,
          facts.taken ? Value(facts.taken->seconds) : Value(undated_rank),
          facts.taken ? Value(facts.taken->seconds) : Value(nullptr),
          facts.taken ? Value(std::int64_t{facts.taken->offset}) : Value(nullptr),
          facts.place ? Value(facts.place->latitude) : Value(nullptr),
          facts.place ? Value(facts.place->longitude) : Value(nullptr),
          static_cast<std::int64_t>(facts.width),
          static_cast<std::int64_t>(facts.height),
          std::int64_t{facts.orientation},
          write.file->size,
          write.file->modified,
          stores::new_id(),
          write.file->folder,
          album ? Value(*album) : Value(nullptr),
      };
      // On a known path the update leaves `id` and `favorite` alone, so a changed file keeps its
      // mark and its place in albums. The fresh id among the parameters is used only when a row is
      // inserted.
      auto put = db_.query(
          "INSERT INTO photos(path, rank, taken, offset, latitude, longitude, width, height, orientation, size, "
          "modified, id, folder, folder_album) VALUES(?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11, ?12, ?13, ?14) "
          "ON CONFLICT(path) DO UPDATE SET rank = ?2, taken = ?3, offset = ?4, latitude = ?5, longitude = ?6, "
          "width = ?7, height = ?8, orientation = ?9, size = ?10, modified = ?11, folder = ?13, folder_album = ?14",
          params);
      if (!put) return std::unexpected(put.error());
      (write.known ? synced.changed : synced.added) += 1;
    }
    if (counted) {
      auto after = id_sum();
      if (!after) return std::unexpected(after.error());
      // Unsigned and meant to wrap: from 10 down to 7 gives 2^64 - 3, and adding that to a sum of
      // 10 gives 7 again.
      own = *after - before;
    }
    return {};
  });
  if (!done) return std::unexpected(done.error());
  // Added only after the transaction has succeeded, so a failed sync leaves the remembered sum as
  // it was.
  if (counted) seen_->ids += own;
  return synced;
}

// One number for the set of photo ids, whatever order the rows come in. It moves when photos come
// or go, but not when a row's other columns change. The caller must hold `mutex_`.
Read<std::uint64_t> Library::id_sum() {
  std::uint64_t sum = 0;
  auto read = db_.each("SELECT id FROM photos", {}, [&](const stores::RowView& row) {
    // FNV-1a with a final mix, summed so that each write can add or take its own ids.
    std::uint64_t hash = 0xcbf29ce484222325ULL;
    for (const unsigned char c : row.text(0)) hash = (hash ^ c) * 0x100000001b3ULL;
    hash ^= hash >> 33;
    hash *= 0xff51afd7ed558ccdULL;
    hash ^= hash >> 33;
    sum += hash;
    return true;
  });
  if (!read) return std::unexpected(read.error());
  return sum;
}

Read<bool> Library::photos_changed_elsewhere() {
  std::lock_guard lock(mutex_);
  // SQLite changes data_version when another connection has committed to the file, not for this
  // connection's own writes. An equal version therefore answers without hashing every id.
  auto rows = db_.query("PRAGMA data_version");
  if (!rows) return std::unexpected(rows.error());
  const auto* version = rows->empty() ? nullptr : std::get_if<std::int64_t>(&rows->front()[0]);
  if (!version) return false;
  if (seen_ && seen_->version == *version) return false;
  auto ids = id_sum();
  if (!ids) return std::unexpected(ids.error());
  // The first look has nothing to compare with: it only records the state and says false. A
  // favourite set elsewhere moves the version but not the ids, and is false too.
  const bool moved = seen_ && seen_->ids != *ids;
  // Stored even when the ids are the same, so that the next call can stop at the version.
  seen_ = Seen{*version, *ids};
  return moved;
}

Read<std::string> Library::make_album(const std::string& title) {
  std::lock_guard lock(mutex_);
  auto id = stores::new_id();
  // `made` is the number of albums before this one, a place in the order and not a time; `albums`
  // settles equal numbers by rowid.
  auto made =
      db_.query("INSERT INTO albums(id, title, made) VALUES(?1, ?2, (SELECT count(*) FROM albums))", {id, title});
  if (!made) return std::unexpected(made.error());
  return id;
}

Read<void> Library::add_to_album(const std::string& album, const std::string& photo) {
  // A folder album's photos are those in the folder, so it is refused before the database is
  // touched.
  if (is_folder_album(album)) return std::unexpected(std::string(rules::folder_album_read_only));
  std::lock_guard lock(mutex_);
  // Adding a photo that is already in the album changes nothing and still succeeds.
  auto added = db_.query("INSERT OR IGNORE INTO album_photos(album, photo) VALUES(?1, ?2)", {album, photo});
  if (!added) return std::unexpected(added.error());
  return {};
}

Read<void> Library::set_favorite(const std::string& photo, bool favorite) {
  std::lock_guard lock(mutex_);
  // An unknown id matches no row, which is not reported as an error.
  auto set = db_.query("UPDATE photos SET favorite = ?2 WHERE id = ?1", {photo, std::int64_t{favorite}});
  if (!set) return std::unexpected(set.error());
  return {};
}

}  // namespace system_requests::photos
