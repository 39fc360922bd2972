/*
 * Turns the EXIF bytes of a picture into Facts through libexif, which is loaded at run time.
 * `read` has the library parse the bytes, takes the main, EXIF and GPS directories from the result
 * and hands them to small helpers that check an entry's format and size before touching its data.
 * A missing or malformed entry leaves its own fact empty and the rest stand. The two text parsers,
 * wall_seconds and offset_seconds, need no library and work alone.
 */
#include "system/photos/exif.hpp"

#include "lazy_library/lazy_library.hpp"
#include "system/moments.hpp"

#include <libexif/exif-data.h>

#include <cmath>
#include <memory>
#include <string>

namespace system_requests::photos::exif {

namespace {

constexpr ExifTag date_time = static_cast<ExifTag>(0x0132);
constexpr ExifTag date_time_original = static_cast<ExifTag>(0x9003);
constexpr ExifTag offset_time = static_cast<ExifTag>(0x9010);
constexpr ExifTag offset_time_original = static_cast<ExifTag>(0x9011);
constexpr ExifTag orientation_tag = static_cast<ExifTag>(0x0112);
// These small numbers mark a position only within the GPS directory, so they are looked up there
// and nowhere else.
constexpr ExifTag gps_latitude_ref = static_cast<ExifTag>(1);
constexpr ExifTag gps_latitude = static_cast<ExifTag>(2);
constexpr ExifTag gps_longitude_ref = static_cast<ExifTag>(3);
constexpr ExifTag gps_longitude = static_cast<ExifTag>(4);

// clang-format off
#define EXIF_FUNCTIONS(X)                                                                            \
  X(exif_data_new_from_data) X(exif_data_unref) X(exif_data_get_byte_order) X(exif_content_get_entry)   \
  X(exif_get_rational) X(exif_get_short)
// clang-format on

struct Exif {
  EXIF_FUNCTIONS(TOVRA_LAZY_MEMBER)
};

// libexif, loaded at the first picture read; none when it cannot be (said once), and then pictures
// have no facts.
const Exif* exif_library() {
  // A function static, so the load is tried once per process and its outcome, good or bad, is
  // kept.
  static const auto loaded = TOVRA_LAZY_LOAD(Exif, EXIF_FUNCTIONS, "libexif.so.12", "the picture facts library");
  return lazy_library::or_said_once(loaded);
}

// Nothing when the directory or the entry is missing or is not text. The data need not end in a
// NUL, so its length comes from the entry's size, and the text is then cut at the first NUL if
// there is one.
std::optional<std::string> ascii(const Exif& api, ExifContent* ifd, ExifTag tag) {
  ExifEntry* entry = ifd ? api.exif_content_get_entry(ifd, tag) : nullptr;
  if (!entry || entry->format != EXIF_FORMAT_ASCII || !entry->data) return std::nullopt;
  std::string text(reinterpret_cast<const char*>(entry->data), entry->size);
  if (auto nul = text.find('\0'); nul != std::string::npos) text.resize(nul);
  return text;
}

// Degrees, minutes and seconds as three rationals.
std::optional<double> degrees(const Exif& api, ExifContent* ifd, ExifTag tag, ExifByteOrder order) {
  ExifEntry* entry = ifd ? api.exif_content_get_entry(ifd, tag) : nullptr;
  // Three rationals of 8 bytes each make the 24 bytes the loop below reads.
  if (!entry || entry->format != EXIF_FORMAT_RATIONAL || entry->components != 3 || !entry->data || entry->size < 24)
    return std::nullopt;
  double parts[3];
  for (int i = 0; i < 3; ++i) {
    const ExifRational r = api.exif_get_rational(entry->data + std::ptrdiff_t{8} * i, order);
    // One zero denominator voids the whole angle, as no part can be left out without moving the
    // place.
    if (r.denominator == 0) return std::nullopt;
    parts[i] = static_cast<double>(r.numerator) / r.denominator;
  }
  // 48/1, 30/1 and 36/1 give 48 + 30/60 + 36/3600 = 48.51.
  return parts[0] + parts[1] / 60 + parts[2] / 3600;
}

std::optional<double> signed_degrees(const Exif& api, ExifContent* gps, ExifTag ref_tag, ExifTag tag,
                                     ExifByteOrder order, char negative, char positive, double bound) {
  const auto ref = ascii(api, gps, ref_tag);
  const auto value = degrees(api, gps, tag, order);
  if (!ref || ref->empty() || !value) return std::nullopt;
  if ((*ref)[0] != negative && (*ref)[0] != positive) return std::nullopt;
  const double out = (*ref)[0] == negative ? -*value : *value;
  if (!(std::fabs(out) <= bound)) return std::nullopt;
  return out;
}

// Falls back to 1, the upright orientation, when the entry is missing, malformed or outside 1 to
// 8.
int orientation_of(const Exif& api, ExifContent* ifd0, ExifByteOrder order) {
  ExifEntry* entry = ifd0 ? api.exif_content_get_entry(ifd0, orientation_tag) : nullptr;
  if (!entry || entry->format != EXIF_FORMAT_SHORT || entry->components < 1 || !entry->data || entry->size < 2)
    return 1;
  const int value = api.exif_get_short(entry->data, order);
  return value >= 1 && value <= 8 ? value : 1;
}

// Reads exactly `n` digits, with no sign or space allowed. It does not check the length of `text`:
// callers must have done so. On failure `out` holds a partial number and must not be used.
bool digits(std::string_view text, std::size_t at, std::size_t n, int& out) {
  out = 0;
  for (std::size_t i = at; i < at + n; ++i) {
    if (text[i] < '0' || text[i] > '9') return false;
    out = out * 10 + (text[i] - '0');
  }
  return true;
}

}  // namespace

std::optional<std::int64_t> wall_seconds(std::string_view text) {
  // The length is tested first, which makes each index used here and below valid.
  if (text.size() != 19 || text[4] != ':' || text[7] != ':' || text[10] != ' ' || text[13] != ':' || text[16] != ':')
    return std::nullopt;
  int year, month, day, hour, minute, second;
  if (!digits(text, 0, 4, year) || !digits(text, 5, 2, month) || !digits(text, 8, 2, day) ||
      !digits(text, 11, 2, hour) || !digits(text, 14, 2, minute) || !digits(text, 17, 2, second))
    return std::nullopt;
  // "0000:00:00 00:00:00" stops here at its month. Second 60 is let through, as a leap second is
  // written so. The day has no upper limit yet; the round trip below sets it.
  if (month < 1 || month > 12 || day < 1 || hour > 23 || minute > 59 || second > 60) return std::nullopt;
  const moments::Day date{year, static_cast<unsigned>(month), static_cast<unsigned>(day)};
  // A day past the month's end (Feb 30) comes back as another date.
  if (moments::day_of(moments::days_since_epoch(date)) != date) return std::nullopt;
  return moments::seconds_of({date, {hour, minute, second}});
}

std::optional<std::int32_t> offset_seconds(std::string_view text) {
  if (text.size() != 6 || (text[0] != '+' && text[0] != '-') || text[3] != ':') return std::nullopt;
  int hours, minutes;
  if (!digits(text, 1, 2, hours) || !digits(text, 4, 2, minutes) || hours > 18 || minutes > 59) return std::nullopt;
  // "-03:30" gives 3 * 3600 + 30 * 60 = 12600, returned as -12600.
  const std::int32_t out = hours * 3600 + minutes * 60;
  return text[0] == '-' ? -out : out;
}

std::optional<Facts> read(std::string_view bytes) {
  if (bytes.empty()) return std::nullopt;
  const Exif* library = exif_library();
  if (!library) return std::nullopt;
  const Exif& api = *library;
  // The loaded unref function is the deleter, so every return below frees the data. The three
  // directories taken from it are borrowed and live only as long as it does.
  std::unique_ptr<ExifData, decltype(&::exif_data_unref)> data(
      api.exif_data_new_from_data(reinterpret_cast<const unsigned char*>(bytes.data()),
                                  static_cast<unsigned int>(std::min<std::size_t>(bytes.size(), 0xffffffffu))),
      api.exif_data_unref);
  if (!data) return std::nullopt;
  ExifContent* ifd0 = data->ifd[EXIF_IFD_0];
  ExifContent* exif = data->ifd[EXIF_IFD_EXIF];
  ExifContent* gps = data->ifd[EXIF_IFD_GPS];
  // libexif hands back an object even for bytes without an EXIF block, so three empty directories
  // are what tells that there was none.
  const bool empty = (!ifd0 || ifd0->count == 0) && (!exif || exif->count == 0) && (!gps || gps->count == 0);
  if (empty) return std::nullopt;
  const ExifByteOrder order = api.exif_data_get_byte_order(data.get());

  Facts facts;
  facts.orientation = orientation_of(api, ifd0, order);
  // The moment the picture was taken; the moment the file was written when that is all there is.
  if (auto text = ascii(api, exif, date_time_original)) facts.wall = wall_seconds(*text);
  // An offset is read only from the tag that belongs to the time used, never from the other pair.
  // A time of taking that is present but cannot be parsed also leads to the file's time; that one
  // stands in the main directory, its offset in the EXIF one.
  if (facts.wall) {
    if (auto offset = ascii(api, exif, offset_time_original)) facts.offset = offset_seconds(*offset);
  } else if (auto text = ascii(api, ifd0, date_time)) {
    facts.wall = wall_seconds(*text);
    if (auto offset = ascii(api, exif, offset_time); facts.wall && offset) facts.offset = offset_seconds(*offset);
  }
  const auto latitude = signed_degrees(api, gps, gps_latitude_ref, gps_latitude, order, 'S', 'N', 90);
  const auto longitude = signed_degrees(api, gps, gps_longitude_ref, gps_longitude, order, 'W', 'E', 180);
  if (latitude && longitude) {
    facts.latitude = latitude;
    facts.longitude = longitude;
  }
  return facts;
}

}  // namespace system_requests::photos::exif
