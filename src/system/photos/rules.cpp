/*
 * Turns the JSON arguments of photo queries into checked values, and records back into the JSON
 * the tools answer with. Parsing stops at the first bad field and returns a sentence for the
 * caller; an absent or null limit, size or near counts as not given. Each function works on its
 * arguments alone, with no shared state. Paging ties the two halves together: parse_find refuses a
 * limit below 1, and page_json relies on that when it picks the id for next.
 */
#include "system/photos/rules.hpp"

#include "base64/base64.hpp"
#include "system/failure.hpp"
#include "system/fields.hpp"
#include "system/location/rules.hpp"

#include <cmath>

namespace system_requests::photos::rules {

namespace {

using Problem = std::unexpected<std::string>;

// For latitude and a bound of 90 this gives: near.latitude must be a number from -90 to 90.
std::string out_of_range(std::string_view key, int bound) {
  const auto b = std::to_string(bound);
  return "near." + std::string(key) + " must be a number from -" + b + " to " + b + ".";
}

std::expected<double, std::string> coordinate(const json& near, std::string_view key, int bound) {
  const json* value = fields::find(near, key);
  // The test is negated rather than written as > bound, so a NaN, which fails <=, is refused as
  // well. The bound itself passes: 90 is a latitude, 90.5 is not.
  if (!value || !value->is_number() || !(std::fabs(value->get<double>()) <= bound))
    return Problem(out_of_range(key, bound));
  return value->get<double>();
}

std::expected<std::optional<Near>, std::string> parse_near(const json& args) {
  const json* near = fields::find(args, "near");
  if (!near || near->is_null()) return std::optional<Near>{};
  if (!near->is_object()) return Problem("near is { latitude, longitude, km }.");
  auto latitude = coordinate(*near, "latitude", 90);
  if (!latitude) return Problem(latitude.error());
  auto longitude = coordinate(*near, "longitude", 180);
  if (!longitude) return Problem(longitude.error());
  // km may be left out, unlike the two coordinates, and then means 1 km.
  double km = 1;
  if (const json* value = fields::find(*near, "km"); value && !value->is_null()) {
    if (!value->is_number() || !(value->get<double>() > 0)) return Problem("near.km must be a number above 0.");
    km = value->get<double>();
  }
  return Near{*latitude, *longitude, km};
}

}  // namespace

std::expected<Find, std::string> parse_find(const json& args) {
  Find find;
  if (const json* limit = fields::find(args, "limit"); limit && !limit->is_null()) {
    const auto n = fields::whole_number(*limit);
    if (!n || *n < 1) return Problem("limit must be a whole number of at least 1.");
    find.limit = *n;
  }
  if (const json* favorites = fields::find(args, "favorites"); favorites && !favorites->is_null()) {
    if (!favorites->is_boolean()) return Problem("favorites must be true or false.");
    find.favorites = favorites->get<bool>();
  }
  auto album = fields::text_field(args, "album");
  if (!album) return Problem(album.error());
  find.album = std::move(*album);
  auto start = fields::moment_field(args, "start");
  if (!start) return Problem(start.error());
  find.start = *start;
  auto end = fields::moment_field(args, "end");
  if (!end) return Problem(end.error());
  find.end = *end;
  auto near = parse_near(args);
  if (!near) return Problem(near.error());
  find.near = *near;
  auto after = fields::text_field(args, "after");
  if (!after) return Problem(after.error());
  find.after = std::move(*after);
  return find;
}

std::expected<std::uint32_t, std::string> parse_size(const json& args) {
  const json* size = fields::find(args, "size");
  if (!size || size->is_null()) return default_size;
  const auto n = fields::whole_number(*size);
  if (!n || *n < smallest_size || *n > largest_size)
    return Problem(fill(fill("{} must be a whole number {}.", "size"),
                        "from " + std::to_string(smallest_size) + " to " + std::to_string(largest_size)));
  // The check above has bounded n by 1024, so narrowing to 32 bits loses nothing.
  return static_cast<std::uint32_t>(*n);
}

bool is_near(const Near& near, const Place& place) {
  // distance_m answers in metres while near.km is in kilometres, hence the division.
  const double km = location::rules::distance_m(place.latitude, place.longitude, near.latitude, near.longitude) / 1000;
  return km <= near.km;
}

json photo_json(const PhotoRecord& photo) {
  json taken = nullptr;
  if (photo.taken) {
    auto text = moments::iso_time(photo.taken->offset, photo.taken->seconds);
    // When iso_time gives an empty text, taken stays null, just as for a photo with no date.
    if (!text.empty()) taken = std::move(text);
  }
  json place = nullptr;
  if (photo.place) place = {{"latitude", photo.place->latitude}, {"longitude", photo.place->longitude}};
  return {{"id", photo.id},       {"taken", std::move(taken)}, {"place", std::move(place)},
          {"width", photo.width}, {"height", photo.height},    {"favorite", photo.favorite}};
}

json page_json(const std::vector<PhotoRecord>& collected, std::uint64_t limit) {
  json photos = json::array();
  for (std::size_t i = 0; i < collected.size() && i < limit; ++i) photos.push_back(photo_json(collected[i]));
  json next = nullptr;
  // Callers fetch one record more than the limit to learn whether another page exists. With limit
  // 50 and 51 records, 50 are listed and next is the 50th's id; with exactly 50 it stays null. The
  // limit must be at least 1, or limit - 1 would wrap around.
  if (collected.size() > limit) next = collected[limit - 1].id;
  return {{"photos", std::move(photos)}, {"next", std::move(next)}};
}

std::string_view kind_word(AlbumKind kind) {
  switch (kind) {
    case AlbumKind::own:
      return "own";
    case AlbumKind::shared:
      return "shared";
    case AlbumKind::smart:
      return "smart";
  }
  // Reached only by a value outside the enum, as the switch handles all three kinds.
  return "own";
}

json albums_json(const std::vector<AlbumRecord>& albums) {
  json list = json::array();
  for (const auto& album : albums)
    list.push_back({{"id", album.id}, {"title", album.title}, {"kind", kind_word(album.kind)}, {"count", album.count}});
  return {{"albums", std::move(list)}};
}

json picture(std::string_view jpeg) { return {{"base64", base64::encode(jpeg)}, {"media_type", "image/jpeg"}}; }

json thumbnail_json(std::string_view jpeg) { return {{"picture", picture(jpeg)}}; }

json full_photo_json(const std::optional<std::string>& jpeg) {
  // No JPEG means the picture is still on its way, not that it failed: the service answers
  // failures as problems.
  if (!jpeg) return {{"picture", nullptr}, {"downloading", true}};
  return {{"picture", picture(*jpeg)}, {"downloading", false}};
}

json opening_json(bool opened) { return {{"opened", opened}, {"downloading", !opened}}; }

}  // namespace system_requests::photos::rules
