// The Photos tools' arguments and answers, the EXIF reader, and the distance rule they share with
// the location service.

#include "system/location/rules.hpp"
#include "jpeg_fixture.hpp"
#include "system/photos/exif.hpp"
#include "system/photos/indexing.hpp"
#include "system/photos/rules.hpp"

#include <gtest/gtest.h>

#include <cmath>

namespace {

using nlohmann::json;
using namespace system_requests::photos;
namespace location = system_requests::location::rules;

TEST(PhotoArguments, FindProblemsComeInKeyOrder) {
  const std::string limit = "limit must be a whole number of at least 1.";
  const std::string near = "near is { latitude, longitude, km }.";
  const std::vector<std::pair<json, std::string>> cases = {
      {{{"limit", 0u}}, limit},
      {{{"limit", -1}}, limit},
      {{{"limit", 2.0}}, limit},
      {json::parse(R"({"limit": 5.0})"), limit},
      {{{"limit", "5"}}, limit},
      // The limit is read first, whatever the order of the keys.
      {json::parse(R"({"near": [], "limit": 0})"), limit},
      {{{"favorites", "yes"}}, "favorites must be true or false."},
      {{{"album", 5}}, "album must be text."},
      {{{"start", 5}}, "start must be a time or a date."},
      {{{"end", true}}, "end must be a time or a date."},
      {{{"near", json::array()}}, near},
      {{{"near", "here"}}, near},
      {{{"near", {{"latitude", 91}, {"longitude", 0}}}}, "near.latitude must be a number from -90 to 90."},
      {{{"near", {{"latitude", 10}}}}, "near.longitude must be a number from -180 to 180."},
      {{{"near", {{"latitude", "10"}, {"longitude", 0}}}}, "near.latitude must be a number from -90 to 90."},
      {{{"near", {{"latitude", 10}, {"longitude", -180.5}}}}, "near.longitude must be a number from -180 to 180."},
      {{{"near", {{"latitude", 10}, {"longitude", 20}, {"km", 0}}}}, "near.km must be a number above 0."},
      {{{"near", {{"latitude", 10}, {"longitude", 20}, {"km", -2}}}}, "near.km must be a number above 0."},
      {{{"near", {{"latitude", 10}, {"longitude", 20}, {"km", "2"}}}}, "near.km must be a number above 0."},
      {{{"after", json::array()}}, "after must be text."},
  };
  for (const auto& [args, text] : cases) {
    auto read = rules::parse_find(args);
    ASSERT_FALSE(read) << args.dump();
    EXPECT_EQ(read.error(), text) << args.dump();
  }
}

// An explicit null, a missing key and arguments that are no object at all are accepted alike and
// leave the defaults in place.
TEST(PhotoArguments, FindDefaultsAndValues) {
  auto plain = rules::parse_find(json::object());
  ASSERT_TRUE(plain);
  EXPECT_EQ(*plain, rules::Find{});
  EXPECT_EQ(plain->limit, 50u);
  auto nulls = rules::parse_find({{"limit", nullptr}, {"favorites", nullptr}, {"near", nullptr}});
  ASSERT_TRUE(nulls);
  EXPECT_EQ(*nulls, rules::Find{});
  EXPECT_TRUE(rules::parse_find(json::array()));  // not an object: every key absent

  auto full = rules::parse_find(json::parse(
      R"({"limit": 3, "favorites": true, "album": "A", "start": "2026-11-10", "end": "2026-11-11T00:00:00+01:00",
          "near": {"latitude": -90, "longitude": 180}, "after": "P"})"));
  ASSERT_TRUE(full) << full.error();
  EXPECT_EQ(full->limit, 3u);
  EXPECT_TRUE(full->favorites);
  EXPECT_EQ(full->album, "A");
  EXPECT_EQ(full->after, "P");
  // Both coordinates sit on their inclusive bounds, and the distance was left out, so it falls
  // back to 1 km.
  EXPECT_EQ(full->near, (rules::Near{-90, 180, 1}));
  // A bare date stays a calendar day, while a time with an offset becomes an instant: midnight at
  // +01:00 is 23:00 UTC the day before, or 1794351600.
  EXPECT_EQ(std::get<system_requests::moments::Day>(*full->start), (system_requests::moments::Day{2026, 11, 10}));
  EXPECT_DOUBLE_EQ(std::get<double>(*full->end), 1794351600.0);
}

TEST(PhotoArguments, SizeIsAWholeNumberFrom16To1024) {
  const std::string text = "size must be a whole number from 16 to 1024.";
  // 15 and 1025 lie just outside the range; 16.0 lies inside it but is refused for being a
  // floating-point number.
  for (const json& size : {json(15u), json(1025u), json(100.5), json("256"), json(-16), json::parse("16.0")}) {
    auto read = rules::parse_size({{"size", size}});
    ASSERT_FALSE(read) << size.dump();
    EXPECT_EQ(read.error(), text);
  }
  EXPECT_EQ(rules::parse_size({{"size", 16u}}), 16u);
  EXPECT_EQ(rules::parse_size({{"size", 1024u}}), 1024u);
  EXPECT_EQ(rules::parse_size(json::object()), 256u);
  EXPECT_EQ(rules::parse_size({{"size", nullptr}}), 256u);
}

TEST(PhotoAnswers, PagesRecordsAndAlbums) {
  // Seconds are UTC and the offset only shapes the text: 1794297600 is 08:00 UTC, written as 09:00
  // with +01:00.
  rules::PhotoRecord dated{rules::Taken{1794297600, 3600}, rules::Place{59.3, 18.1}, "A", 400, 200, true};
  rules::PhotoRecord undated{std::nullopt, std::nullopt, "B", 10, 20, false};
  EXPECT_EQ(rules::photo_json(dated), json::parse(R"({"id": "A", "taken": "2026-11-10T09:00:00+01:00",
      "place": {"latitude": 59.3, "longitude": 18.1}, "width": 400, "height": 200, "favorite": true})"));
  EXPECT_EQ(rules::photo_json(undated)["taken"], nullptr);
  EXPECT_EQ(rules::photo_json(undated)["place"], nullptr);

  // "next" only when more than the limit were collected.
  EXPECT_EQ(rules::page_json({dated, undated}, 2)["next"], nullptr);
  // The caller collects more than the limit to show that another page exists. The cursor is the
  // last photo kept, not the first one cut: with a limit of 1, A is returned and "next" is A.
  const auto cut = rules::page_json({dated, undated}, 1);
  EXPECT_EQ(cut["next"], "A");
  EXPECT_EQ(cut["photos"].size(), 1u);
  EXPECT_EQ(rules::page_json({}, 50), json::parse(R"({"photos": [], "next": null})"));

  // Albums keep the order given, and one with no title or no photos is still listed.
  EXPECT_EQ(rules::albums_json({{"X", "", 0, rules::AlbumKind::own},
                                {"F", "Favorites", 2, rules::AlbumKind::smart},
                                {"S", "Shared", 1, rules::AlbumKind::shared}}),
            json::parse(R"({"albums": [{"id": "X", "title": "", "kind": "own", "count": 0},
                {"id": "F", "title": "Favorites", "kind": "smart", "count": 2},
                {"id": "S", "title": "Shared", "kind": "shared", "count": 1}]})"));
  // No bytes means the picture is still on its way, so null goes together with downloading set to
  // true.
  EXPECT_EQ(rules::full_photo_json(std::nullopt), json::parse(R"({"picture": null, "downloading": true})"));
  // The two bytes ff d8 are sixteen bits, which base64 writes as three characters and one padding
  // sign.
  EXPECT_EQ(rules::full_photo_json(std::string("\xff\xd8")),
            json::parse(R"({"picture": {"base64": "/9g=", "media_type": "image/jpeg"}, "downloading": false})"));
  EXPECT_EQ(rules::opening_json(false), json::parse(R"({"opened": false, "downloading": true})"));
}

TEST(Distance, NearAntipodalPointsHaveADistance) {
  // Rounding puts the haversine term one ulp above 1 for this pair.
  const double d =
      location::distance_m(59.652095633426086, 151.70181695057835, -59.652095633188615, -28.298183049421652);
  // An arcsine of anything above 1 is not a number, and a NaN distance would then fail every
  // comparison made with it.
  ASSERT_FALSE(std::isnan(d));
  // Half the circumference of a sphere with a radius of 6,371,000 m.
  EXPECT_NEAR(d, 20'015'086.796, 1.0);
  EXPECT_DOUBLE_EQ(location::distance_m(10, 20, 10, 20), 0);
}

// The limit comes from the same distance function, so it can meet the photo's distance to the last
// bit. The bound is inclusive: the photo is kept at that value and lost at the next smaller
// double.
TEST(Distance, NearKeepsAPhotoAtExactlyKm) {
  const rules::Place place{59.33, 18.06};
  const double km = location::distance_m(59.33, 18.06, 59.40, 18.00) / 1000;
  EXPECT_TRUE(rules::is_near({59.40, 18.00, km}, place));
  EXPECT_FALSE(rules::is_near({59.40, 18.00, std::nextafter(km, 0.0)}, place));
}

// A move counts when the distance exceeds the larger of the two accuracies. At about 11.1 m,
// accuracies of 5 and 5 or 11 and 0 report a move, while a single 50 on either side hides it. An
// unknown accuracy, NaN, yields to the known one, and with both unknown no move is reported.
TEST(Distance, MovedBeyondTheLargerAccuracy) {
  const double nan = std::nan("");
  // About 11.1 m apart (0.0001 degrees of latitude).
  struct Case {
    double accuracy_a, accuracy_b;
    bool moved;
  };
  for (const auto& c : std::vector<Case>{{5, 5, true},
                                         {5, 50, false},
                                         {50, 5, false},
                                         {nan, 5, true},
                                         {5, nan, true},
                                         {nan, 50, false},
                                         {nan, nan, false},
                                         {11, 0, true}}) {
    location::Fix a{59.0, 18.0, c.accuracy_a, 0, 0};
    location::Fix b{59.0001, 18.0, c.accuracy_b, 0, 0};
    EXPECT_EQ(location::moved_beyond(a, b), c.moved) << c.accuracy_a << " " << c.accuracy_b;
  }
}

TEST(Exif, ReadsTimeOffsetPlaceAndOrientation) {
  // A western longitude shows that the sign is restored from the hemisphere letter, as the stored
  // degrees are unsigned.
  const auto bytes = photo_fixture::jpeg(
      40, 20, photo_fixture::Exif{"2026:11:10 09:00:00", "+01:00", std::pair{59.329323, -18.068581}, 6});
  auto facts = exif::read(bytes);
  ASSERT_TRUE(facts);
  // The wall time is the camera's clock read as if it were UTC, with the offset kept apart: 09:00
  // gives 1794301200, an hour more than the true instant at +01:00.
  EXPECT_EQ(facts->wall, 1794301200);
  EXPECT_EQ(facts->offset, 3600);
  EXPECT_EQ(facts->orientation, 6);
  ASSERT_TRUE(facts->latitude && facts->longitude);
  // The fixture rounds to a hundred-thousandth of an arc second, far finer than this tolerance.
  EXPECT_NEAR(*facts->latitude, 59.329323, 1e-6);
  EXPECT_NEAR(*facts->longitude, -18.068581, 1e-6);
  // The bare block reads the same.
  EXPECT_EQ(
      exif::read(photo_fixture::exif_block({"2026:11:10 09:00:00", "+01:00", std::pair{59.329323, -18.068581}, 6})),
      facts);

  // With only a time written, offset and place stay empty but orientation falls back to 1, the
  // upright value.
  auto plain = exif::read(photo_fixture::jpeg(8, 8, photo_fixture::Exif{"2026:11:10 09:00:00"}));
  ASSERT_TRUE(plain);
  EXPECT_EQ(plain->offset, std::nullopt);
  EXPECT_EQ(plain->latitude, std::nullopt);
  EXPECT_EQ(plain->orientation, 1);
}

TEST(Exif, RefusesWhatIsNotExif) {
  // Empty input, plain text, a JPEG without EXIF, a directory offset far past the end, and a block
  // cut inside its TIFF header. A read may fail outright or succeed without a time; both pass.
  for (const std::string& bytes :
       {std::string(), std::string("not a picture"), photo_fixture::jpeg(8, 8),
        std::string("Exif\0\0II*\0\xff\xff\xff\xff", 14), photo_fixture::exif_block({}).substr(0, 9)})
    EXPECT_FALSE(exif::read(bytes) && exif::read(bytes)->wall) << bytes.size();
  // Impossible dates and hours are refused rather than rolled over, so 30 February does not become
  // 2 March. Wrong separators, blanks and missing seconds are refused as well.
  for (const char* text : {"2026:02:30 10:00:00", "2026-11-10 09:00:00", "2026:11:10 24:00:00",
                           "    :  :     :  :  ", "2026:11:10 09:00", "2026:13:01 00:00:00"})
    EXPECT_EQ(exif::wall_seconds(text), std::nullopt) << text;
  // The sign covers the minutes too: -(5 * 3600 + 30 * 60) = -19800. Without a sign, or at 25
  // hours, there is no offset.
  EXPECT_EQ(exif::offset_seconds("-05:30"), -19800);
  EXPECT_EQ(exif::offset_seconds("05:30"), std::nullopt);
  EXPECT_EQ(exif::offset_seconds("+25:00"), std::nullopt);
}

}  // namespace

// The zone is set before any conversion, so the expected +02:00 does not depend on the machine
// running the test.
TEST(Exif, TakenIsTheCamerasInstantAtThisComputersOffset) {
  ::setenv("TZ", "Europe/Stockholm", 1);
  ::tzset();
  struct Case {
    std::optional<std::int32_t> camera_offset;
    double seconds;       // the instant
    std::int32_t offset;  // this computer's offset then
  };
  // 2026-07-01 12:00:00 on the camera's clock (summer time here, +02:00).
  const std::int64_t wall = 1782907200;
  // Noon on the camera is 03:00 UTC with the Tokyo offset, 17:00 UTC at -05:00, and 10:00 UTC when
  // the local offset has to stand in. The offset returned is 7200 in each case, because it belongs
  // to this computer and not to the camera.
  const Case cases[] = {
      {9 * 3600, wall - 9.0 * 3600, 7200},   // taken in Tokyo: the instant, shown at +02:00
      {-5 * 3600, wall + 5.0 * 3600, 7200},  // taken in New York
      {std::nullopt, wall - 7200.0, 7200},   // no offset written: the camera kept local time
  };
  for (const auto& c : cases) {
    exif::Facts facts;
    facts.wall = wall;
    facts.offset = c.camera_offset;
    const auto taken = system_requests::photos::indexing::taken_of(facts);
    ASSERT_TRUE(taken);
    // Whole seconds of this size are exact in a double, so plain equality is enough.
    EXPECT_EQ(taken->seconds, c.seconds);
    EXPECT_EQ(taken->offset, c.offset);
  }
}
