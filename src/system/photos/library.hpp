#pragma once
// The photo library of this computer: an index (SQLite, in the app home) of the pictures in one
// folder, with the person's albums and favourites kept beside it. The indexer fills it; the tools
// read it.
//
// One total order serves every listing and every page: newest taken first, photos taken at the
// same second by id descending, photos with no date last (by id descending among themselves).
// Each photo's place in it is its (rank, id): rank is the taken time, or `undated_rank` below
// every real time. A page after a photo is the rows whose (rank, id) is smaller.

#include "system/photos/rules.hpp"
#include "system/stores/sqlite.hpp"

#include <expected>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace system_requests::photos {

template <class T>
using Read = std::expected<T, std::string>;

inline constexpr double undated_rank = -1e300;
inline constexpr std::string_view favorites_album = "smart-favorites";

// Each folder below Pictures that directly holds photos is an album of its own, read-only, titled
// by its path below Pictures ("Trips/Rome"): a nested folder is its own album and not part of its
// parent's, as a file manager shows it, and two folders both named "Summer" keep titles apart.
// Its id is made from that path, so it stays the same across runs and re-indexing; the prefix
// keeps it apart from the ids of the app's own albums (hex alone). Photos directly in Pictures
// are in no folder album.
inline constexpr std::string_view folder_album_prefix = "folder-";
// The album id of a folder ("a/b" below Pictures); none for Pictures itself.
std::optional<std::string> folder_album_id(const std::string& folder);
bool is_folder_album(std::string_view id);

// Which photos a query takes, with days already turned into instants.
struct Query {
  bool favorites = false;
  std::optional<std::string> album;  // an own or a folder album's id
  std::optional<double> from, to;    // taken in [from, to)
  std::optional<rules::Near> near;
};

struct Position {
  double rank = 0;
  std::string id;
};

// What the indexer learnt of one picture file.
struct FileFacts {
  std::optional<rules::Taken> taken;
  std::optional<rules::Place> place;
  std::uint64_t width = 0, height = 0;  // as shown
  int orientation = 1;
};

// A file found in the folder, by what tells whether it changed.
struct FoundFile {
  std::string path;
  std::int64_t size = 0;
  std::int64_t modified = 0;  // nanoseconds
  std::string folder;         // the folder holding it, below Pictures ("a/b"); "" for Pictures itself
};

struct Synced {
  std::size_t added = 0, removed = 0, changed = 0;
};

struct StoredPhoto {
  rules::PhotoRecord record;
  std::string path;
  int orientation = 1;
};

class Library {
 public:
  static Read<std::unique_ptr<Library>> open(const std::filesystem::path& file);

  // Up to `want` photos of the query after `after` (from the start without), in the order above.
  Read<std::vector<rules::PhotoRecord>> page(const Query& query, const std::optional<Position>& after,
                                             std::uint64_t want);
  // The photo's position when it is one of the query's photos.
  Read<std::optional<Position>> position_of(const Query& query, const std::string& id);
  Read<std::optional<StoredPhoto>> photo(const std::string& id);
  Read<bool> has_album(const std::string& id);
  // Own albums in the order they were made, the folder albums by title, then the smart albums that
  // hold photos.
  Read<std::vector<rules::AlbumRecord>> albums();

  // Brings the index in line with the files found; `facts_of` reads a new or changed file
  // (nothing: not a picture, left out).
  Read<Synced> sync(const std::vector<FoundFile>& found,
                    const std::function<std::optional<FileFacts>(const std::string&)>& facts_of);

  // The person's own tables; a folder album takes no writes.
  Read<std::string> make_album(const std::string& title);
  Read<void> add_to_album(const std::string& album, const std::string& photo);
  Read<void> set_favorite(const std::string& photo, bool favorite);

  // Whether another connection or program added or removed photos since the last look; the first
  // look only takes note. Photos changed in place (a favourite) and albums are no news, and neither
  // are this connection's own writes: the indexer tells of those itself. One PRAGMA when nothing
  // was written elsewhere.
  Read<bool> photos_changed_elsewhere();

 private:
  explicit Library(stores::Database db) : db_(std::move(db)) {}
  Read<std::vector<rules::PhotoRecord>> rows(const Query& query, const std::optional<Position>& after,
                                             std::uint64_t want, const std::string* only);
  // The photo ids as one sum of their hashes, which a write adds to and takes from.
  Read<std::uint64_t> id_sum();

  std::mutex mutex_;
  stores::Database db_;
  // What the last look saw: the file's data version and the ids' sum, with this connection's own
  // writes since added in.
  struct Seen {
    std::int64_t version = 0;
    std::uint64_t ids = 0;
  };
  std::optional<Seen> seen_;
};

}  // namespace system_requests::photos
