#pragma once
// The Photos service's pure rules: the arguments of "find_photos" and "get_thumbnail", the records
// of photos and albums, and every JSON shape the tools answer with.

#include "system/moments.hpp"

#include <nlohmann/json.hpp>

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace system_requests::photos::rules {

using nlohmann::json;

inline constexpr std::string_view display = "Photos";
inline constexpr std::string_view photo_gone = "That photo is no longer in Photos.";
inline constexpr std::string_view album_gone = "That album is no longer in Photos.";
inline constexpr std::string_view no_picture = "Photos gave no picture.";
inline constexpr std::string_view unreadable_picture = "Photos gave a picture that cannot be read.";
inline constexpr std::string_view stopped_picture = "Photos stopped before giving the picture.";
inline constexpr std::string_view not_from_cloud = "Photos could not get this photo.";
inline constexpr std::string_view no_file = "Photos has no file for this photo.";
inline constexpr std::string_view folder_album_read_only =
    "That album is a folder in Pictures and is read-only here: change the folder in the file manager.";

struct Near {
  double latitude = 0;
  double longitude = 0;
  double km = 1;
  bool operator==(const Near&) const = default;
};

struct Find {
  std::optional<Near> near;
  std::optional<std::string> album;
  std::optional<moments::Moment> start, end;
  std::optional<std::string> after;
  std::uint64_t limit = 50;
  bool favorites = false;
  bool operator==(const Find&) const = default;
};

struct Taken {
  double seconds = 0;       // since 1970
  std::int32_t offset = 0;  // local offset from UTC at that moment
  bool operator==(const Taken&) const = default;
};
struct Place {
  double latitude = 0;
  double longitude = 0;
  bool operator==(const Place&) const = default;
};

struct PhotoRecord {
  std::optional<Taken> taken;
  std::optional<Place> place;
  std::string id;
  std::uint64_t width = 0, height = 0;  // as the photo is shown (turned upright)
  bool favorite = false;
  bool operator==(const PhotoRecord&) const = default;
};

enum class AlbumKind { own, shared, smart };
struct AlbumRecord {
  std::string id;
  std::string title;
  std::uint64_t count = 0;
  AlbumKind kind = AlbumKind::own;
  bool operator==(const AlbumRecord&) const = default;
};

inline constexpr std::uint32_t default_size = 256;
inline constexpr std::uint32_t smallest_size = 16;
inline constexpr std::uint32_t largest_size = 1024;

// Keys in the order limit, favorites, album, start, end, near, after; the first problem answers.
std::expected<Find, std::string> parse_find(const json& args);
// "size": 16 to 1024, 256 when absent.
std::expected<std::uint32_t, std::string> parse_size(const json& args);

// True when the photo lies within `near` (exactly km away counts as within).
bool is_near(const Near& near, const Place& place);

json photo_json(const PhotoRecord& photo);
// The first `limit` records; "next" is the last one's id when more than `limit` were collected.
json page_json(const std::vector<PhotoRecord>& collected, std::uint64_t limit);
json albums_json(const std::vector<AlbumRecord>& albums);
std::string_view kind_word(AlbumKind kind);
json picture(std::string_view jpeg);
json thumbnail_json(std::string_view jpeg);
json full_photo_json(const std::optional<std::string>& jpeg);
json opening_json(bool opened);

}  // namespace system_requests::photos::rules
