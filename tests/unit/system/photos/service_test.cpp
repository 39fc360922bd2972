// The Photos row over a pictures folder made by the test: the gate, the queries, pictures, the
// tables of fetches and openings, and change reports.

#include "system/photos/service.hpp"
#include "base64/base64.hpp"
#include "heic_fixture.hpp"
#include "jpeg_fixture.hpp"
#include "support/async.hpp"
#include "support/file_locks.hpp"
#include "support/outside_sqlite.hpp"
#include "support/standin.hpp"
#include "system/stores/sqlite.hpp"

#include <gdk-pixbuf/gdk-pixbuf.h>
#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <cstdlib>
#include <ctime>

namespace {

using nlohmann::json;
using namespace std::chrono_literals;
using namespace system_requests;
using photo_fixture::Exif;

// A source that keeps full pictures "elsewhere" until told they arrived, and holds file writes
// until released.
class FakeSource final : public photos::PictureSource {
 public:
  // Stands for a library whose full pictures are not on this computer. Side 0 asks for the full
  // picture: without both arrived and network it gets no bytes and the flag set. Any other side is
  // answered at once. The bytes are the text "jpeg of " plus the id, so a test can tell whose
  // picture came back without decoding one.
  std::expected<photos::Delivered, std::string> picture(const photos::StoredPhoto& photo, int side,
                                                        bool network) override {
    std::lock_guard lock(mutex);
    if (side == 0 && !(arrived && network)) return photos::Delivered{std::nullopt, true};
    return photos::Delivered{"jpeg of " + photo.record.id, false};
  }
  // Only counts the request and keeps the callback; nothing is reported until the test calls
  // finish_download. A second download replaces a callback still pending, so the earlier one is
  // then never called.
  void download(const photos::StoredPhoto&, std::function<void(std::optional<std::string>)> done) override {
    std::lock_guard lock(mutex);
    ++downloads;
    pending = std::move(done);
  }
  std::optional<std::filesystem::path> original(const photos::StoredPhoto& photo) override { return photo.path; }
  // Blocks the calling thread until released is set, as a slow write would. The count goes up
  // before the wait, so a test can see that a write has begun while it is still held.
  opening::Done write_and_open(const photos::StoredPhoto&, const std::filesystem::path&,
                               const std::optional<std::string>& app) override {
    std::unique_lock lock(mutex);
    ++writes;
    // The wait gives the mutex back while it sleeps; otherwise the test could not take it to set
    // released, nor could the other methods run.
    release.wait(lock, [&] { return released; });
    if (app && *app == "Nothing")
      return std::unexpected(std::string("There is no app named Nothing on this computer."));
    return {};
  }
  // Ends the pending download: null for success, a text for failure. It must follow a download
  // call, since calling an empty std::function throws. The outcome also decides arrived, so after
  // a success a full picture asked for with the network allowed is delivered.
  void finish_download(std::optional<std::string> failure) {
    std::function<void(std::optional<std::string>)> done;
    {
      std::lock_guard lock(mutex);
      arrived = !failure;
      // The callback is moved out under the lock but called after it. The mutex is not recursive,
      // so a callback that came back into this source would otherwise deadlock.
      done = std::move(pending);
    }
    done(std::move(failure));
  }

  // The methods above hold it while they touch the flags, counters and callback below, because
  // service calls and the test may meet here from different threads.
  std::mutex mutex;
  std::condition_variable release;
  // Nothing sets released back to false, so once a test has let one write go, later writes pass
  // without waiting.
  bool released = false, arrived = false;
  int downloads = 0, writes = 0;
  std::function<void(std::optional<std::string>)> pending;
};

// A JPEG answer's size, and whether its top middle is red.
std::tuple<int, int, bool> shown(const json& picture) {
  EXPECT_EQ(picture["media_type"], "image/jpeg");
  auto bytes = base64::decode(picture["base64"].get<std::string>());
  // Zeros match no size a test expects, so a picture that cannot be decoded fails the caller's
  // comparison instead of crashing here.
  if (!bytes) return {0, 0, false};
  GdkPixbufLoader* loader = gdk_pixbuf_loader_new();
  gdk_pixbuf_loader_write(loader, reinterpret_cast<const guchar*>(bytes->data()), bytes->size(), nullptr);
  // Closing tells the loader that the data has ended; only then is the decoded picture complete.
  gdk_pixbuf_loader_close(loader, nullptr);
  // The loader owns this pixbuf. Size and pixels must be read before the loader is released, and
  // the pixbuf needs no release of its own.
  GdkPixbuf* pixbuf = gdk_pixbuf_loader_get_pixbuf(loader);
  if (!pixbuf) {
    g_object_unref(loader);
    return {0, 0, false};
  }
  const int w = gdk_pixbuf_get_width(pixbuf), h = gdk_pixbuf_get_height(pixbuf);
  // A point an eighth of the way down and half-way across, at 3 bytes a pixel because a JPEG loads
  // without alpha. For 50 by 100 that is row 12, column 25, so 75 bytes into the row. Rows are
  // stepped by the rowstride, since they may be padded.
  const guchar* top = gdk_pixbuf_get_pixels(pixbuf) + (h / 8) * gdk_pixbuf_get_rowstride(pixbuf) + (w / 2) * 3;
  // Loose limits on the first and third channel, red and blue, because JPEG compression shifts
  // colours a little.
  const bool red_on_top = top[0] > 150 && top[2] < 100;
  g_object_unref(loader);
  return {w, h, red_on_top};
}

// Gives each test a home folder of its own with Pictures inside, and the stores pointed at it. A
// test normally calls allow(), puts files in place, then calls start(); the tool helpers go
// through service_, which is null before that.
class PhotosService : public ::testing::Test {
 protected:
  // The time zone is fixed before any photo is read, because dates without an offset are taken as
  // local time. Stockholm is +01:00 in winter and +02:00 in summer, and the tests expect both. The
  // setting is for the whole process and is not put back.
  void SetUp() override {
    ::setenv("TZ", "Europe/Stockholm", 1);
    ::tzset();
    home_ = testsupport::make_temp_home();
    pictures_ = home_ / "Pictures";
    std::filesystem::create_directories(pictures_);
    ASSERT_TRUE(stores::use_folder(home_));
  }
  void TearDown() override {
    // The service goes first, while its index and pictures folder still exist; removing the folder
    // under a running indexer would look like photos disappearing.
    service_.reset();
    std::filesystem::remove_all(home_);
  }

  // Writes the answer straight into the access record the service reads, so the gate finds it and
  // does not ask. The asserts only leave this helper: a failure is recorded, but the test itself
  // runs on.
  void allow(stores::Access access = stores::Access::allowed) {
    auto store = stores::SqliteRecordStore::open(stores::file_of(photos::photos_service));
    ASSERT_TRUE(store) << store.error();
    ASSERT_TRUE(store->set_access("photos", access));
  }

  // Builds the service over the test's folder. A test that starts a second time resets service_
  // first, because the assignment below would otherwise make the new service while the old one
  // still had the same index open.
  photos::Service& start(std::shared_ptr<photos::PictureSource> source = nullptr) {
    photos::Options options;
    // Reads answer_ when the question is put, not when the service is made, so a test may still
    // change it after start().
    options.ask = [this](const stores::StoredService&) {
      ++asked_;
      return answer_;
    };
    options.folder = pictures_;
    options.source = std::move(source);
    // The service's time is now_, so a test can pass 899 or 900 seconds in an instant.
    options.now = [this] { return now_; };
    // Short, so that an opening held up by FakeSource is answered as still waiting after a tenth
    // of a second.
    options.open_wait = 100ms;
    service_ = std::make_unique<photos::Service>(std::move(options));
    return *service_;
  }

  // Writes JPEG bytes whatever the name's ending. The name may hold folders, as in "Trip/a.jpg",
  // and is taken from Pictures.
  void put(const std::string& name, int width, int height, const std::optional<Exif>& exif) {
    photo_fixture::write(pictures_ / name, photo_fixture::jpeg(width, height, exif));
  }

  ValueOutcome call(const std::string& tool, const json& args = json::object()) {
    return value_of(service_->call(tool, args));
  }
  // For calls that should succeed. A failure is reported with the tool, its arguments and the
  // error text, and null is returned so that the test can go on.
  json answer(const std::string& tool, const json& args = json::object()) {
    auto out = call(tool, args);
    EXPECT_TRUE(out) << tool << " " << args.dump() << ": " << (out ? "" : out.error().text);
    return out ? *out : json();
  }
  // For calls that should fail; returns the error text. An unexpected success gives an empty text,
  // so the caller's comparison with a message fails as well.
  std::string problem(const std::string& tool, const json& args) {
    auto out = call(tool, args);
    EXPECT_FALSE(out) << tool << " " << args.dump();
    return out ? "" : out.error().text;
  }
  // The photos of a find, as "name" taken from their ids through `names_`.
  std::vector<std::string> ids(const json& page) {
    // Keeps the order of the page, so comparing two of these lists also compares how the photos
    // were sorted.
    std::vector<std::string> out;
    for (const auto& photo : page["photos"]) out.push_back(photo["id"]);
    return out;
  }
  // Ids are given by the index and cannot be known beforehand, so tests name a photo by its date
  // as the service writes it, offset included. The first match wins, so each date looked up this
  // way has to be unique in its test.
  std::string id_of_taken(const std::string& taken) {
    // One page of up to 1000 holds every photo a test makes. The result is kept in a variable
    // because the loop walks a reference into it.
    const auto all = answer("find_photos", {{"limit", 1000u}});
    for (const auto& photo : all["photos"])
      if (photo["taken"] == taken) return photo["id"];
    ADD_FAILURE() << "no photo taken " << taken;
    return {};
  }

  std::filesystem::path home_, pictures_;
  std::unique_ptr<photos::Service> service_;
  // What the access question answers: true allows and false denies.
  std::optional<bool> answer_ = true;
  int asked_ = 0;
  // The starting value does not matter; the tests only move it forward by differences.
  photos::Clock::time_point now_ = photos::Clock::time_point(100h);
};

// The gate stands before the lookup of the tool: once refused, even a name that is no tool is
// answered with denied, not with "no tool". The second call finds the stored refusal, so the
// question is put once for both.
TEST_F(PhotosService, AccessIsAskedOnceAndRefusalDeniesEveryTool) {
  start();
  // Looking at the access state does not ask; only a tool call does.
  EXPECT_EQ(service_->access(), "not_asked");
  answer_ = false;
  for (const char* tool : {"find_photos", "no_such_tool"})
    EXPECT_EQ(call(tool), std::unexpected(Failure::denied())) << tool;
  EXPECT_EQ(asked_, 1);
  EXPECT_EQ(service_->access(), "denied");
}

TEST_F(PhotosService, AllowedWhenAskedThenUnknownToolsAreNamed) {
  start();
  // With no photos there is no Favorites album either: it is listed only once something is a
  // favorite.
  EXPECT_EQ(answer("list_albums"), json::parse(R"({"albums": []})"));
  EXPECT_EQ(asked_, 1);
  EXPECT_EQ(problem("delete_photo", json::object()), "Photos has no tool \"delete_photo\".");
  EXPECT_EQ(service_->access(), "allowed");
}

// Five of the eight files count: four named .jpg and one named .png, whose bytes are a JPEG too.
// The text file, the .jpg that holds no picture and the photo in a hidden folder are left out.
TEST_F(PhotosService, FindsNewestFirstWithUndatedLastAndPagesThroughAfter) {
  allow();
  put("a.jpg", 8, 8, Exif{"2026:11:10 09:00:00", "+01:00"});
  put("b.jpg", 8, 8, Exif{"2026:11:12 09:00:00", "+01:00"});
  put("c.jpg", 8, 8, std::nullopt);
  put("d.jpg", 8, 8, Exif{"2026:11:11 09:00:00", "+01:00"});
  put("e.png", 8, 8, std::nullopt);
  photo_fixture::write(pictures_ / "notes.txt", "not a picture");
  photo_fixture::write(pictures_ / "broken.jpg", "not a picture either");
  photo_fixture::write(pictures_ / ".hidden" / "x.jpg", photo_fixture::jpeg(8, 8));
  start();

  auto all = answer("find_photos");
  ASSERT_EQ(all["photos"].size(), 5u);
  EXPECT_EQ(all["next"], nullptr);
  std::vector<json> taken;
  for (const auto& photo : all["photos"]) taken.push_back(photo["taken"]);
  EXPECT_EQ(taken, (std::vector<json>{"2026-11-12T09:00:00+01:00", "2026-11-11T09:00:00+01:00",
                                      "2026-11-10T09:00:00+01:00", nullptr, nullptr}));

  // Pages of two through "after" give the same order, undated photos included.
  std::vector<std::string> walked;
  // Five photos in twos make pages of 2, 2 and 1. The second page ends on an undated photo, so the
  // next one must continue among photos that have no date to compare. The loop's limit of five
  // keeps a cursor that never ends from hanging the test.
  json page = answer("find_photos", {{"limit", 2u}});
  for (int n = 0; n < 5; ++n) {
    for (const auto& id : ids(page)) walked.push_back(id);
    if (page["next"].is_null()) break;
    // The cursor is simply the id of the last photo on the page.
    EXPECT_EQ(page["next"], page["photos"].back()["id"]);
    page = answer("find_photos", {{"limit", 2u}, {"after", page["next"]}});
  }
  EXPECT_EQ(walked, ids(all));
  // An unknown cursor is an error; an empty page would look like the end of the list.
  EXPECT_EQ(problem("find_photos", {{"after", "no-such-photo"}}), "That photo is no longer in Photos.");
}

// A start date counts from its first second and an end date is left out whole. From 10 to 11
// November, 00:00:00 and 23:59:59 on the 10th are in, while 23:59:59 on the 9th and 00:00:00 on
// the 11th are out.
TEST_F(PhotosService, OneLocalDayAndDatesWithoutAnOffsetAreLocal) {
  allow();
  // No offset written: the camera's clock was Stockholm's.
  put("first.jpg", 8, 8, Exif{"2026:11:10 00:00:00"});
  put("before.jpg", 8, 8, Exif{"2026:11:09 23:59:59"});
  put("last.jpg", 8, 8, Exif{"2026:11:10 23:59:59"});
  put("next.jpg", 8, 8, Exif{"2026:11:11 00:00:00"});
  put("summer.jpg", 8, 8, Exif{"2026:07:01 12:00:00"});
  start();
  auto day = answer("find_photos", {{"start", "2026-11-10"}, {"end", "2026-11-11"}});
  std::vector<json> taken;
  for (const auto& photo : day["photos"]) taken.push_back(photo["taken"]);
  EXPECT_EQ(taken, (std::vector<json>{"2026-11-10T23:59:59+01:00", "2026-11-10T00:00:00+01:00"}));
  // The same midnight from the other side: the photo at 00:00:00 on the 10th is outside a range
  // that ends on the 10th, which leaves only the one a second earlier.
  EXPECT_EQ(answer("find_photos", {{"end", "2026-11-10"}, {"start", "2026-11-09"}})["photos"].size(), 1u);
  // Summer time has its own offset.
  EXPECT_EQ(answer("find_photos", {{"end", "2026-08-01"}})["photos"][0]["taken"], "2026-07-01T12:00:00+02:00");
}

TEST_F(PhotosService, NearSkipsPhotosWithoutAPlaceAndWalksOn) {
  allow();
  // Newest first: a far one, two without a place, then three near Stockholm's centre.
  put("far.jpg", 8, 8, Exif{"2026:11:10 12:00:00", "+01:00", std::pair{48.8566, 2.3522}});
  put("none1.jpg", 8, 8, Exif{"2026:11:10 11:00:00", "+01:00"});
  put("none2.jpg", 8, 8, Exif{"2026:11:10 10:00:00", "+01:00"});
  put("near1.jpg", 8, 8, Exif{"2026:11:10 09:00:00", "+01:00", std::pair{59.3293, 18.0686}});
  put("near2.jpg", 8, 8, Exif{"2026:11:10 08:00:00", "+01:00", std::pair{59.3300, 18.0700}});
  // About 1.6 km from the centre used below, so inside 5 km but outside 1 km; near2 is roughly 100
  // m away. The default distance is told apart by these two.
  put("near3.jpg", 8, 8, Exif{"2026:11:10 07:00:00", "+01:00", std::pair{59.3400, 18.0500}});
  start();
  const json near{{"latitude", 59.3293}, {"longitude", 18.0686}, {"km", 5}};
  // The limit counts matches, not photos looked at. The far one and the two without a place are
  // passed over, and the page still fills with near1 and near2. Since near3 remains, next is set.
  auto first = answer("find_photos", {{"near", near}, {"limit", 2u}});
  ASSERT_EQ(first["photos"].size(), 2u);
  EXPECT_EQ(first["photos"][0]["place"]["latitude"], 59.3293);
  ASSERT_FALSE(first["next"].is_null());
  auto second = answer("find_photos", {{"near", near}, {"limit", 2u}, {"after", first["next"]}});
  ASSERT_EQ(second["photos"].size(), 1u);
  // The second page holds near3 alone, and null says that nothing more matches.
  EXPECT_EQ(second["next"], nullptr);
  // 1 km by default.
  EXPECT_EQ(answer("find_photos", {{"near", {{"latitude", 59.3293}, {"longitude", 18.0686}}}})["photos"].size(), 2u);
  // A photo that is not in this result cannot be a cursor.
  const auto far_id = id_of_taken("2026-11-10T12:00:00+01:00");
  // The photo exists, but the cursor is looked for within the filtered result, where it has no
  // position to go on from.
  EXPECT_EQ(problem("find_photos", {{"near", near}, {"after", far_id}}), "That photo is no longer in Photos.");
  // A bad limit is told before a bad near.
  EXPECT_EQ(problem("find_photos", {{"near", {{"latitude", 100}}}, {"limit", 0u}}),
            "limit must be a whole number of at least 1.");
}

TEST_F(PhotosService, AlbumsFavoritesAndAfterOutsideTheAlbum) {
  allow();
  put("a.jpg", 8, 8, Exif{"2026:11:10 09:00:00", "+01:00"});
  put("b.jpg", 8, 8, Exif{"2026:11:11 09:00:00", "+01:00"});
  // A second way into the same index file, used beside the running service. What is changed
  // through it must show in the service's next answer.
  auto library = photos::Library::open(stores::file_of(photos::photos_service));
  ASSERT_TRUE(library);
  start();
  EXPECT_EQ(answer("list_albums"), json::parse(R"({"albums": []})"));
  const auto a = id_of_taken("2026-11-10T09:00:00+01:00");
  const auto b = id_of_taken("2026-11-11T09:00:00+01:00");
  auto trip = (*library)->make_album("Trip");
  auto empty = (*library)->make_album("");
  ASSERT_TRUE(trip && empty);
  ASSERT_TRUE((*library)->add_to_album(*trip, a));
  ASSERT_TRUE((*library)->set_favorite(b, true));

  // Own albums come first, here in the order they were made: by title, the empty one would have
  // preceded "Trip". An empty title and an empty album are both kept. Favorites comes last, now
  // that one photo is marked.
  EXPECT_EQ(answer("list_albums"),
            json({{"albums",
                   {{{"id", *trip}, {"title", "Trip"}, {"kind", "own"}, {"count", 1}},
                    {{"id", *empty}, {"title", ""}, {"kind", "own"}, {"count", 0}},
                    {{"id", "smart-favorites"}, {"title", "Favorites"}, {"kind", "smart"}, {"count", 1}}}}}));
  EXPECT_EQ(ids(answer("find_photos", {{"album", *trip}})), std::vector<std::string>{a});
  EXPECT_EQ(ids(answer("find_photos", {{"album", "smart-favorites"}})), std::vector<std::string>{b});
  // The favorites filter and the Favorites album are two ways to the same photos.
  EXPECT_EQ(ids(answer("find_photos", {{"favorites", true}})), std::vector<std::string>{b});
  EXPECT_EQ(answer("find_photos", {{"favorites", true}})["photos"][0]["favorite"], true);
  // Photo b is in the library but not in Trip, so it cannot be a cursor there; an unknown album
  // has a message of its own.
  EXPECT_EQ(problem("find_photos", {{"album", *trip}, {"after", b}}), "That photo is no longer in Photos.");
  EXPECT_EQ(problem("find_photos", {{"album", "gone"}}), "That album is no longer in Photos.");
}

TEST_F(PhotosService, PicturesAreUprightAndSizeIsReadBeforeTheId) {
  allow();
  // EXIF orientation 6 means the picture must be turned a quarter clockwise to be upright, so 400
  // by 200 is recorded as 200 by 400.
  put("turned.jpg", 400, 200, Exif{"2026:11:10 09:00:00", "+01:00", std::nullopt, 6});
  start();
  auto record = answer("find_photos")["photos"][0];
  EXPECT_EQ(record["width"], 200);
  EXPECT_EQ(record["height"], 400);
  const std::string id = record["id"];

  // No id is given here either, yet the size is what is complained of. The next call has a good
  // size and only then hears about the id.
  EXPECT_EQ(problem("get_thumbnail", {{"size", 2000u}}), "size must be a whole number from 16 to 1024.");
  EXPECT_EQ(problem("get_thumbnail", {{"size", 64u}}), "id is required.");
  EXPECT_EQ(problem("get_thumbnail", {{"id", "gone"}}), "That photo is no longer in Photos.");
  // An id of the wrong type and an id left out get different messages.
  EXPECT_EQ(problem("get_photo", {{"id", 5}}), "id must be text.");
  EXPECT_EQ(problem("get_photo", json::object()), "id is required.");

  const auto decoded = [](const json& picture) {
    EXPECT_EQ(picture["media_type"], "image/jpeg");
    auto bytes = base64::decode(picture["base64"].get<std::string>());
    EXPECT_TRUE(bytes);
    GdkPixbufLoader* loader = gdk_pixbuf_loader_new();
    gdk_pixbuf_loader_write(loader, reinterpret_cast<const guchar*>(bytes->data()), bytes->size(), nullptr);
    gdk_pixbuf_loader_close(loader, nullptr);
    GdkPixbuf* pixbuf = gdk_pixbuf_loader_get_pixbuf(loader);
    // The red half was on the left before turning a quarter clockwise: it is on top now.
    const int w = gdk_pixbuf_get_width(pixbuf), h = gdk_pixbuf_get_height(pixbuf);
    const guchar* top = gdk_pixbuf_get_pixels(pixbuf) + (h / 8) * gdk_pixbuf_get_rowstride(pixbuf) + (w / 2) * 3;
    const bool red_on_top = top[0] > 150 && top[2] < 100;
    // The values are copied out before the loader is released, since the pixbuf goes with it.
    std::tuple out{w, h, red_on_top};
    g_object_unref(loader);
    return out;
  };
  // The size limits the longer side and the shape is kept: 200 by 400 within 100 becomes 50 by
  // 100. Without a size the limit is 256, which gives 128 by 256.
  EXPECT_EQ(decoded(answer("get_thumbnail", {{"id", id}, {"size", 100u}})["picture"]), std::tuple(50, 100, true));
  EXPECT_EQ(decoded(answer("get_thumbnail", {{"id", id}})["picture"]), std::tuple(128, 256, true));
  auto full = answer("get_photo", {{"id", id}});
  EXPECT_EQ(full["downloading"], false);
  EXPECT_EQ(decoded(full["picture"]), std::tuple(200, 400, true));
}

// The id is fetched while the file is good, so the later calls know the photo and fail only on its
// file. Bytes that cannot be decoded, no picture at all and no file to open each have their own
// message.
TEST_F(PhotosService, UnreadableAndVanishedPictures) {
  allow();
  put("a.jpg", 8, 8, Exif{"2026:11:10 09:00:00", "+01:00"});
  start();
  const std::string id = answer("find_photos")["photos"][0]["id"];
  // Replaced by bytes that are no picture, behind the index's back.
  photo_fixture::write(pictures_ / "a.jpg", std::string(64, 'x'));
  EXPECT_EQ(problem("get_photo", {{"id", id}}), "Photos gave a picture that cannot be read.");
  std::filesystem::remove(pictures_ / "a.jpg");
  EXPECT_EQ(problem("get_thumbnail", {{"id", id}}), "Photos gave no picture.");
  EXPECT_EQ(problem("open_photo", {{"id", id}}), "Photos has no file for this photo.");
}

// While a fetch is running, further calls for the same photo join it instead of starting another.
// Each count of downloads below shows whether a call joined or started one.
TEST_F(PhotosService, AFullPictureKeptElsewhereIsFetchedOnce) {
  allow();
  put("a.jpg", 8, 8, Exif{"2026:11:10 09:00:00", "+01:00"});
  auto source = std::make_shared<FakeSource>();
  start(source);
  const std::string id = answer("find_photos")["photos"][0]["id"];
  const json downloading = json::parse(R"({"picture": null, "downloading": true})");
  EXPECT_EQ(answer("get_photo", {{"id", id}}), downloading);
  // One second short of the limit, so the first fetch still counts as running.
  now_ += 899s;
  EXPECT_EQ(answer("get_photo", {{"id", id}}), downloading);
  EXPECT_EQ(source->downloads, 1);
  source->finish_download(std::nullopt);
  // FakeSource's text comes back unchanged in base64, so this must be the picture of this very
  // photo.
  EXPECT_EQ(answer("get_photo", {{"id", id}})["picture"]["base64"], base64::encode("jpeg of " + id));

  // A download that never reports: at 900 s it answers once more and is forgotten.
  source->arrived = false;
  EXPECT_EQ(answer("get_photo", {{"id", id}}), downloading);
  EXPECT_EQ(source->downloads, 2);
  // At exactly 900 s the old fetch is given up. The call that notices this still answers
  // "downloading" without starting a new one, so the count stays at 2; the call after it starts
  // the third.
  now_ += 900s;
  EXPECT_EQ(answer("get_photo", {{"id", id}}), downloading);
  EXPECT_EQ(source->downloads, 2);
  EXPECT_EQ(answer("get_photo", {{"id", id}}), downloading);
  EXPECT_EQ(source->downloads, 3);
  // A failure is told once; the next call tries again.
  source->finish_download(std::string("The network is down."));
  // This failure belongs to the third download, whose callback replaced the second's. Telling it
  // also clears it, so the next call starts a fourth instead of repeating the error.
  EXPECT_EQ(problem("get_photo", {{"id", id}}), "The network is down.");
  EXPECT_EQ(answer("get_photo", {{"id", id}}), downloading);
  EXPECT_EQ(source->downloads, 4);
}

// FakeSource holds the write, so each call gives up after 100 ms and answers that it is still
// waiting. The second call at 899 s must find the first write still running, hence one write.
TEST_F(PhotosService, OpeningTwiceWithin900sStartsOneWrite) {
  allow();
  put("a.jpg", 8, 8, Exif{"2026:11:10 09:00:00", "+01:00"});
  auto source = std::make_shared<FakeSource>();
  start(source);
  const std::string id = answer("find_photos")["photos"][0]["id"];
  const json waiting = json::parse(R"({"opened": false, "downloading": true})");
  EXPECT_EQ(answer("open_photo", {{"id", id}}), waiting);  // the write outlasts the wait
  now_ += 899s;
  EXPECT_EQ(answer("open_photo", {{"id", id}}), waiting);
  EXPECT_EQ(source->writes, 1);
  {
    // Set under the lock, so that the writer cannot check the flag and fall asleep just between
    // the change and the notification.
    std::lock_guard lock(source->mutex);
    source->released = true;
  }
  source->release.notify_all();
  // Once the first write is done, a new call writes and opens again.
  ASSERT_TRUE(testsupport::eventually([&] {
    // Uses call, not answer, because a try that fails or is still waiting is expected here and
    // must not fail the test.
    auto opened = call("open_photo", {{"id", id}});
    return opened && (*opened)["opened"] == true;
  }));
  // The source's own message reaches the caller as it is. The write no longer waits, because
  // released stays set.
  EXPECT_EQ(problem("open_photo_with", {{"id", id}, {"app", "Nothing"}}),
            "There is no app named Nothing on this computer.");
  EXPECT_EQ(problem("open_photo_with", {{"id", id}}), "app is required.");
}

TEST_F(PhotosService, ReportsImagesComingAndGoingButNotFavorites) {
  allow();
  put("a.jpg", 8, 8, Exif{"2026:11:10 09:00:00", "+01:00"});
  start();
  // Atomic because reports may come from the service's own thread while the test reads the count.
  std::atomic<int> reports = 0;
  service_->watch_changes([&] { ++reports; });
  service_->wait_indexed();
  EXPECT_EQ(reports, 1);  // the first indexing found the photo
  const std::string id = answer("find_photos")["photos"][0]["id"];

  auto library = photos::Library::open(stores::file_of(photos::photos_service));
  ASSERT_TRUE(library);
  // Made before b.jpg is added. If a favorite counted as news, the total at the end would be 4,
  // not 3: one for the first indexing, one for b arriving and one for a leaving.
  ASSERT_TRUE((*library)->set_favorite(id, true));
  put("b.jpg", 8, 8, Exif{"2026:11:11 09:00:00", "+01:00"});
  ASSERT_TRUE(testsupport::eventually([&] { return reports == 2; }));
  EXPECT_EQ(answer("find_photos")["photos"].size(), 2u);
  EXPECT_EQ(answer("find_photos", {{"favorites", true}})["photos"][0]["id"], id);
  std::filesystem::remove(pictures_ / "a.jpg");
  ASSERT_TRUE(testsupport::eventually([&] { return reports == 3; }));
  EXPECT_EQ(answer("find_photos")["photos"].size(), 1u);
  // Leaves time for a late or doubled report to arrive before the final count.
  std::this_thread::sleep_for(500ms);
  EXPECT_EQ(reports, 3);
}

// Container and EXIF both ask for the same quarter turn. Applied once, 64 by 32 becomes 32 by 64;
// applied twice, the sides would be back at 64 by 32.
TEST_F(PhotosService, HeicAndWebpAreIndexedWithTheirFactsAndShownTurnedOnce) {
  allow();
  // As a phone writes it: turned a quarter in the container, and the EXIF says so too.
  auto heic = photo_fixture::heic(64, 32, Exif{"2026:11:10 09:00:00", "+01:00", std::pair{59.3293, 18.0686}, 6},
                                  heif_orientation_rotate_90_cw);
  auto webp = photo_fixture::webp(40, 30);
  ASSERT_TRUE(heic && webp);
  // In a subfolder and with a capital ending, so both have to be accepted by the indexer.
  photo_fixture::write(pictures_ / "Phone" / "IMG_0001.HEIC", *heic);
  photo_fixture::write(pictures_ / "drawing.webp", *webp);
  start();
  auto all = answer("find_photos");
  ASSERT_EQ(all["photos"].size(), 2u);
  const json& phone = all["photos"][0];
  EXPECT_EQ(phone["taken"], "2026-11-10T09:00:00+01:00");
  EXPECT_EQ(std::pair(phone["width"], phone["height"]), std::pair(json(32), json(64)));
  // EXIF keeps a position as fractions of degrees, minutes and seconds, so the value read back may
  // differ slightly.
  EXPECT_NEAR(phone["place"]["latitude"].get<double>(), 59.3293, 1e-6);
  EXPECT_NEAR(phone["place"]["longitude"].get<double>(), 18.0686, 1e-6);
  const json& drawing = all["photos"][1];
  EXPECT_EQ(drawing["taken"], nullptr);
  EXPECT_EQ(std::pair(drawing["width"], drawing["height"]), std::pair(json(40), json(30)));

  // The picture is as the record says: upright, the red left half now on top.
  EXPECT_EQ(shown(answer("get_thumbnail", {{"id", phone["id"]}, {"size", 32u}})["picture"]), std::tuple(16, 32, true));
  EXPECT_EQ(shown(answer("get_photo", {{"id", phone["id"]}})["picture"]), std::tuple(32, 64, true));
  // A WebP is handed out as JPEG too: shown checks the media type before it reads the width.
  EXPECT_EQ(std::get<0>(shown(answer("get_photo", {{"id", drawing["id"]}})["picture"])), 40);
}

TEST_F(PhotosService, FoldersOfPicturesAreReadOnlyAlbums) {
  allow();
  put("loose.jpg", 8, 8, Exif{"2026:11:09 09:00:00", "+01:00"});
  put("Trip/a.jpg", 8, 8, Exif{"2026:11:10 09:00:00", "+01:00"});
  put("Trip/Rome/b.jpg", 8, 8, Exif{"2026:11:11 09:00:00", "+01:00"});
  put("Trip/Rome/c.jpg", 8, 8, Exif{"2026:11:12 09:00:00", "+01:00"});
  photo_fixture::write(pictures_ / "Notes" / "list.txt", "no photos here");
  // Lies outside Pictures and comes in only through the link made next, so a linked folder has to
  // be followed and named after the link.
  put("../Phone/DCIM/d.jpg", 8, 8, Exif{"2026:11:13 09:00:00", "+01:00"});
  std::filesystem::create_directory_symlink(home_ / "Phone/DCIM", pictures_ / "Phone");
  auto library = photos::Library::open(stores::file_of(photos::photos_service));
  ASSERT_TRUE(library);
  auto mine = (*library)->make_album("Trip");
  ASSERT_TRUE(mine);
  start();

  const auto albums = answer("list_albums")["albums"];
  // One album made in the app and three folders. Notes holds no photo, and loose.jpg lies in
  // Pictures itself, so neither adds an album.
  ASSERT_EQ(albums.size(), 4u) << albums.dump();
  EXPECT_EQ(albums[0], json({{"id", *mine}, {"title", "Trip"}, {"kind", "own"}, {"count", 0}}));
  std::vector<std::pair<json, json>> folders;
  for (std::size_t i = 1; i < albums.size(); ++i) {
    folders.emplace_back(albums[i]["title"], albums[i]["count"]);
    EXPECT_EQ(albums[i]["kind"], "own");
    EXPECT_NE(albums[i]["id"], *mine);
  }
  // A folder is titled by its path below Pictures. Trip counts 1 because the two photos in
  // Trip/Rome belong to that folder alone.
  EXPECT_EQ(folders, (std::vector<std::pair<json, json>>{{"Phone", 1}, {"Trip", 1}, {"Trip/Rome", 2}}));
  const std::string phone = albums[1]["id"], trip = albums[2]["id"], rome = albums[3]["id"];

  // Each album holds the photos directly in its folder, paged as any album.
  EXPECT_EQ(ids(answer("find_photos", {{"album", phone}})),
            std::vector<std::string>{id_of_taken("2026-11-13T09:00:00+01:00")});
  EXPECT_EQ(ids(answer("find_photos", {{"album", trip}})),
            std::vector<std::string>{id_of_taken("2026-11-10T09:00:00+01:00")});
  const auto first = answer("find_photos", {{"album", rome}, {"limit", 1u}});
  EXPECT_EQ(ids(first), std::vector<std::string>{id_of_taken("2026-11-12T09:00:00+01:00")});
  EXPECT_EQ(ids(answer("find_photos", {{"album", rome}, {"after", first["next"]}})),
            std::vector<std::string>{id_of_taken("2026-11-11T09:00:00+01:00")});
  EXPECT_EQ(problem("find_photos", {{"album", rome}, {"after", id_of_taken("2026-11-10T09:00:00+01:00")}}),
            "That photo is no longer in Photos.");

  // A folder takes no writes; the app's own album does.
  const auto loose = id_of_taken("2026-11-09T09:00:00+01:00");
  EXPECT_EQ((*library)->add_to_album(trip, loose).error(),
            "That album is a folder in Pictures and is read-only here: change the folder in the file manager.");
  EXPECT_TRUE((*library)->add_to_album(*mine, loose));
  EXPECT_EQ(ids(answer("find_photos", {{"album", trip}})).size(), 1u);

  // The same ids from an index made anew, its photos all read again under new ids.
  service_.reset();
  {
    auto db = stores::Database::open(stores::file_of(photos::photos_service));
    // Done while no service runs. With its rows gone, the next start has to read every file again
    // and give new ids.
    ASSERT_TRUE(db && db->exec("DELETE FROM photos"));
  }
  start();
  // Shows that the photos really did get new ids, without which the next comparison would prove
  // little.
  EXPECT_NE(id_of_taken("2026-11-09T09:00:00+01:00"), loose);
  const auto listed = answer("list_albums");
  std::vector<json> again;
  for (const auto& album : listed["albums"]) again.push_back(album["id"]);
  // Folder albums keep their ids although every photo row was replaced, so an album id must not
  // depend on the photos in it.
  EXPECT_EQ(again, (std::vector<json>{*mine, phone, trip, rome}));

  // A folder emptied is no album any more.
  std::filesystem::remove(pictures_ / "Trip/a.jpg");
  // Only Trip goes. Trip/Rome has photos of its own and stays, beside Phone and the app's album.
  ASSERT_TRUE(testsupport::eventually([&] { return answer("list_albums")["albums"].size() == 3; }));
  EXPECT_EQ(problem("find_photos", {{"album", trip}}), "That album is no longer in Photos.");
}

TEST_F(PhotosService, AnIndexMadeBeforeFolderAlbumsKeepsItsPhotosAndGainsTheAlbums) {
  allow();
  put("Trip/a.jpg", 8, 8, Exif{"2026:11:10 09:00:00", "+01:00"});
  start();
  const std::string id = answer("find_photos")["photos"][0]["id"];
  {
    auto library = photos::Library::open(stores::file_of(photos::photos_service));
    ASSERT_TRUE(library && (*library)->set_favorite(id, true));
  }
  service_.reset();
  {
    // The index as it was written before: no folder columns.
    auto db = stores::Database::open(stores::file_of(photos::photos_service));
    ASSERT_TRUE(db);
    // Takes the index back to the older layout. The indexes go first, because SQLite refuses to
    // drop a column that an index uses.
    ASSERT_TRUE(
        db->exec("DROP INDEX photos_folder; DROP INDEX photos_folder_order; "
                 "ALTER TABLE photos DROP COLUMN folder_album; "
                 "ALTER TABLE photos DROP COLUMN folder;"));
  }
  start();
  const auto albums = answer("list_albums")["albums"];
  // The photo keeps its id and its favorite mark, so the missing columns were added in place
  // rather than the index made anew.
  ASSERT_EQ(albums.size(), 2u) << albums.dump();
  EXPECT_EQ(albums[0]["title"], "Trip");
  EXPECT_EQ(albums[1]["id"], "smart-favorites");
  EXPECT_EQ(ids(answer("find_photos", {{"album", albums[0]["id"]}})), std::vector<std::string>{id});
}

// The index is a plain file that another program (a second copy of the app) may read and write
// while the indexer writes: nothing of either is lost, and photos it adds or removes are reported
// without a call.
TEST_F(PhotosService, AnotherProgramOnTheIndexLosesNothingAndItsPhotosAreReported) {
  using testsupport::outside_sqlite;
  allow();
  put("a.jpg", 8, 8, Exif{"2026:11:10 09:00:00", "+01:00"});
  start();
  std::atomic<int> reports = 0;
  service_->watch_changes([&] { ++reports; });
  service_->wait_indexed();
  ASSERT_EQ(reports, 1);
  const auto file = stores::file_of(photos::photos_service);
  // Checked again near the end, to show that the service still holds its lock after all the
  // outside work.
  EXPECT_TRUE(testsupport::holds_lock(file));

  // The other program makes albums and reads the index while pictures arrive and are indexed.
  std::vector<std::string> seen;
  std::thread other([&] {
    for (int i = 0; i < 8; ++i) {
      const auto n = std::to_string(i);
      // Prints "1" only if the insert went through and photos can be read. An error would give
      // another text and fail the comparison after the join.
      seen.push_back(outside_sqlite(file, "INSERT INTO albums(id, title, made) VALUES('outside-" + n + "', 'Outside " +
                                              n + "', 100 + " + n + "); SELECT count(*) >= 1 FROM photos;"));
    }
  });
  for (int i = 0; i < 8; ++i) {
    const auto n = std::to_string(i);
    put("n" + n + ".jpg", 8, 8, Exif{"2026:11:11 09:00:0" + n, "+01:00"});
  }
  other.join();
  for (const auto& line : seen) EXPECT_EQ(line, "1");
  // The first photo and the eight new ones. The albums checked next are the eight made outside;
  // the pictures lie in no folder and so add none.
  ASSERT_TRUE(testsupport::eventually([&] { return answer("find_photos", {{"limit", 100u}})["photos"].size() == 9; }));
  EXPECT_EQ(answer("list_albums")["albums"].size(), 8u);
  EXPECT_EQ(outside_sqlite(file, "SELECT count(*) FROM photos"), "9");

  // Its own photo row, then a favourite and its removal: the row is reported without a call, the
  // favourite is no news.
  ASSERT_TRUE(testsupport::eventually([&] { return reports >= 2; }));
  // The eight pictures may have been reported in one batch or several, so what follows is counted
  // from here.
  const int before = reports;
  // The very low rank sorts this row last, which is where the find below expects it.
  ASSERT_EQ(outside_sqlite(file,
                           "INSERT INTO photos(id, path, rank, width, height, orientation, size, modified) "
                           "VALUES('outside', '/elsewhere/x.jpg', -1e300, 1, 1, 1, 0, 0)"),
            "");
  ASSERT_TRUE(testsupport::eventually([&] { return reports == before + 1; }));
  EXPECT_EQ(ids(answer("find_photos", {{"limit", 100u}})).back(), "outside");
  ASSERT_EQ(outside_sqlite(file, "UPDATE photos SET favorite = 1 WHERE id = 'outside'"), "");
  EXPECT_EQ(answer("find_photos", {{"favorites", true}})["photos"].size(), 1u);
  std::this_thread::sleep_for(1500ms);  // a look or more, when the machine allows
  EXPECT_EQ(reports, before + 1);
  ASSERT_EQ(outside_sqlite(file, "DELETE FROM photos WHERE id = 'outside'"), "");
  ASSERT_TRUE(testsupport::eventually([&] { return reports == before + 2; }));
  EXPECT_TRUE(testsupport::holds_lock(file));

  // With the service gone, the file itself must hold everything: nine photos, eight albums, the
  // access answer and a sound structure.
  service_.reset();
  EXPECT_EQ(outside_sqlite(file, "SELECT count(*) FROM photos"), "9");
  EXPECT_EQ(outside_sqlite(file, "SELECT count(*) FROM albums"), "8");
  EXPECT_EQ(outside_sqlite(file, "SELECT state FROM access WHERE service = 'photos'"), "allowed");
  EXPECT_EQ(outside_sqlite(file, "PRAGMA integrity_check"), "ok");
}

}  // namespace
