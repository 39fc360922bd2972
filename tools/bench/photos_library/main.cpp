// The Photos tools on a large index beside the sqlite3 program running the same SQL, and a
// thumbnail beside ImageMagick, round by round.

#include "../common/bench_tools.hpp"
#include "../common/store_folder.hpp"
#include "pictures/photo_pictures.hpp"
#include "system/photos/service.hpp"
#include "system/stores/local_stores.hpp"
#include "system/stores/sqlite.hpp"

#include <fcntl.h>
#include <gdk-pixbuf/gdk-pixbuf.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <random>

// Seeds a photo index in a fresh store folder, then times find_photos, list_albums and a thumbnail
// against sqlite3 and ImageMagick's convert. The service shares the library that was seeded, and
// its own answers supply the page cursor and the album id that go into the SQL scripts. All
// scripts and the test picture are therefore written after seeding and before the first timed
// round. Each measure has a fixed index that links its name, its own times and the other program's
// times, and the largest ratio of medians is the result.
extern char** environ;

namespace {

using bench::median;
using bench::seconds_since;

using namespace system_requests;
using bench::Clock;
using nlohmann::json;

// Must stay large enough to fill all 120 folders, which list_albums checks, and to reach the
// hundredth page of 50.
constexpr int photo_count = 100000;

using bench::run_program;

}  // namespace

int main(int argc, char** argv) {
  stores::set_up_sqlite();  // as the app does first
  const int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 7;
  const auto home = bench::fresh_store_folder("photos");
  const auto file = stores::file_of(photos::photos_service);
  bench::allow(file, "photos");
  // 100,000 photos over ten years; nine in ten with a place somewhere in Europe.
  auto library = std::shared_ptr<photos::Library>(photos::Library::open(file).value().release());
  {
    // A fixed seed gives the same photos on every run, so results can be compared.
    std::mt19937 random(7);
    std::vector<photos::FoundFile> found;
    std::vector<photos::FileFacts> facts;
    // Photo 121 has 121 % 120 = 1 and lands in 2016/2, photo 119 in 2025/12, and photo 50 gets an
    // empty folder name.
    for (int i = 0; i < photo_count; ++i) {
      // In 120 folders, a month each; one in fifty straight in Pictures.
      const std::string folder =
          i % 50 ? std::to_string(2016 + i % 120 / 12) + "/" + std::to_string(1 + i % 120 % 12) : "";
      found.push_back({"/photos/" + folder + "/" + std::to_string(i) + ".jpg", 1000 + i, i, folder});
      photos::FileFacts f;
      f.width = 4000, f.height = 3000;
      // The draw spans 315,360,000 seconds, which is 3650 days. It is independent of the folder,
      // so a folder's photos are scattered over the whole time.
      f.taken = photos::rules::Taken{1.5e9 + static_cast<double>(random() % 315'360'000), 3600};
      // Latitudes run from 45 to just under 60 and longitudes from 0 to just under 30, which
      // surrounds the point searched for below. The braces fix the order of the two draws,
      // latitude first.
      if (i % 10) f.place = photos::rules::Place{45 + (random() % 15000) / 1000.0, (random() % 30000) / 1000.0};
      facts.push_back(f);
    }
    // The callback ignores the path and hands out the facts in sequence. It depends on sync asking
    // once per file, in the order of the found list; any other order would pair photos with the
    // wrong facts.
    std::size_t at = 0;
    auto synced = library->sync(found, [&](const std::string&) { return std::optional(facts[at++]); });
    if (!synced) {
      std::fprintf(stderr, "failed to seed: %s\n", synced.error().c_str());
      return 1;
    }
  }
  photos::Options options;
  // Answers yes for whatever service is asked about, so no call waits for a person's consent.
  options.ask = [](const stores::StoredService&) { return std::optional<bool>(true); };
  options.library = library;
  options.folder = home / "away";  // no folder: the index is left as seeded
  photos::Service service(options);
  const auto answer = [&](const json& args) {
    auto out = service.call("find_photos", args);
    if (!out) {
      std::fprintf(stderr, "find_photos failed: %s\n", out.error().text.c_str());
      std::exit(1);
    }
    return out->value();
  };
  json after;
  {
    // The first answer is page 1 and the loop fetches 98 more, so the last cursor stands after 99
    // * 50 = 4950 photos and opens page 100.
    json page = answer({{"limit", 50u}});
    for (int n = 1; n < 99; ++n) page = answer({{"limit", 50u}, {"after", page["next"]}});
    after = page["next"];
  }
  const json near{{"latitude", 52.0}, {"longitude", 13.0}, {"km", 5}};
  // Checks the count on timed calls too: 120 is the number of seeded folders, and a different
  // answer ends the run instead of being timed.
  const auto list_albums = [&] {
    auto out = service.call("list_albums", json::object());
    if (!out || out->value()["albums"].size() != 120) {
      std::fprintf(stderr, "list_albums failed\n");
      std::exit(1);
    }
    return out->value();
  };
  // The id is copied into a string because the list it comes from is a temporary that is gone
  // after this statement.
  const std::string folder_album = list_albums()["albums"][60]["id"];
  if (answer({{"near", near}})["photos"].empty()) std::fprintf(stderr, "note: near found nothing\n");

  // The same statements as the index runs, with the values written in.
  const std::string columns =
      "SELECT id, taken, offset, latitude, longitude, width, height, favorite, rank FROM photos ";
  // Kept as text, since the page script uses it twice: as a statement of its own and as a subquery
  // inside the comparison.
  auto rank = [&] {
    std::string sql = "SELECT rank FROM photos WHERE id = '" + after.get<std::string>() + "'";
    return sql;
  }();
  const auto script = [&](const std::string& name, const std::string& sql) {
    const auto path = home / name;
    std::ofstream(path) << sql;
    return path.string();
  };
  // 51 is one row more than the page of 50, the usual way to learn whether another page follows.
  const auto first_sql = script("first.sql", columns + "ORDER BY rank DESC, id DESC LIMIT 51;\n");
  // The row comparison looks at rank first and at id only on a tie, matching the sort order, so
  // pages neither repeat nor skip photos of equal rank. After a cursor at rank 7, id m, the row
  // (7, k) follows and (7, p) does not.
  const auto page_sql = script("page.sql", columns + "WHERE id = '" + after.get<std::string>() + "' LIMIT 1;\n" + rank +
                                               ";\n" + columns + "WHERE (rank, id) < ((" + rank + "), '" +
                                               after.get<std::string>() + "') ORDER BY rank DESC, id DESC LIMIT 51;\n");
  const auto albums_sql =
      script("albums.sql",
             "SELECT id, title FROM albums;\nSELECT folder_album, folder, count(*) FROM photos WHERE "
             "folder_album IS NOT NULL GROUP BY folder_album, folder ORDER BY folder;\n"
             "SELECT count(*) FROM photos WHERE favorite = 1;\n");
  const auto folder_sql = script(
      "folder.sql", columns + "WHERE folder_album = '" + folder_album + "' ORDER BY rank DESC, id DESC LIMIT 51;\n");
  // The latitude band reaches 0.05 degrees, about 5.6 km, to each side, so it narrows the rows
  // cheaply without cutting into the 5 km circle that the distance formula then applies. The
  // numbers repeat the near arguments above and must change with them. sqlite3 needs its math
  // functions for this script.
  const auto near_sql = script(
      "near.sql",
      columns +
          "WHERE latitude BETWEEN 51.95 AND 52.05 AND 12742 * asin(sqrt(pow(sin(radians(latitude - 52) / 2), 2) + "
          "cos(radians(latitude)) * cos(radians(52)) * pow(sin(radians(longitude - 13) / 2), 2))) <= 5 "
          "ORDER BY rank DESC, id DESC LIMIT 51;\n");

  // The picture: 6000 × 4000, noisy enough to cost what a photo costs.
  const auto big = home / "big.jpg";
  {
    GdkPixbuf* pixbuf = gdk_pixbuf_new(GDK_COLORSPACE_RGB, FALSE, 8, 6000, 4000);
    std::mt19937 random(3);
    guchar* pixels = gdk_pixbuf_get_pixels(pixbuf);
    const auto size = static_cast<std::size_t>(gdk_pixbuf_get_rowstride(pixbuf)) * 4000;
    // Three bytes make a pixel, so i / 3 % 6000 is the column and the brightness climbs from left
    // to right: column 4800 gives 200 plus noise of 0 to 31. Sums above 255 wrap around in the
    // last columns.
    for (std::size_t i = 0; i < size; ++i) pixels[i] = static_cast<guchar>((i / 3 % 6000) / 24 + random() % 32);
    gdk_pixbuf_save(pixbuf, big.c_str(), "jpeg", nullptr, "quality", "90", nullptr);
    g_object_unref(pixbuf);
  }
  const auto thumb = (home / "thumb.jpg").string();

  // The names and the indexes used in the timing loop follow this count; a new measure needs all
  // three changed.
  constexpr int measures = 6;
  std::vector<double> ours[measures], theirs[measures];
  const char* names[measures] = {"first page",       "100th page",    "near 5 km",
                                 "256 px thumbnail", "folder albums", "folder first page"};
  for (int r = 0; r < rounds; ++r) {
    auto start = Clock::now();
    answer({{"limit", 50u}});
    ours[0].push_back(seconds_since(start));
    theirs[0].push_back(run_program({"sqlite3", file.string()}, first_sql));
    start = Clock::now();
    answer({{"limit", 50u}, {"after", after}});
    ours[1].push_back(seconds_since(start));
    theirs[1].push_back(run_program({"sqlite3", file.string()}, page_sql));
    start = Clock::now();
    answer({{"near", near}});
    ours[2].push_back(seconds_since(start));
    theirs[2].push_back(run_program({"sqlite3", file.string()}, near_sql));
    start = Clock::now();
    // The result is checked inside the timed stretch, so a missing picture stops the run instead
    // of counting as a quick one.
    if (!photo_pictures::picture(big, 256)) {
      std::fprintf(stderr, "the thumbnail failed\n");
      return 1;
    }
    ours[3].push_back(seconds_since(start));
    // The size hint lets the JPEG decoder work at a reduced scale, still at least twice the 256
    // pixels wanted, so convert does not have to decode all 6000 × 4000.
    theirs[3].push_back(
        run_program({"convert", "-define", "jpeg:size=512x512", big.string(), "-thumbnail", "256x256", thumb}));
    start = Clock::now();
    list_albums();
    ours[4].push_back(seconds_since(start));
    theirs[4].push_back(run_program({"sqlite3", file.string()}, albums_sql));
    start = Clock::now();
    answer({{"album", folder_album}, {"limit", 50u}});
    ours[5].push_back(seconds_since(start));
    theirs[5].push_back(run_program({"sqlite3", file.string()}, folder_sql));
  }
  double worst = 0;
  for (int i = 0; i < measures; ++i) {
    // Medians keep a single slow round from deciding the ratio; below 1 means the app's side was
    // faster.
    const double a = median(ours[i]), b = median(theirs[i]);
    std::printf("%-18s ours %8.2f ms   other %8.2f ms   ratio %.2f\n", names[i], a * 1e3, b * 1e3, a / b);
    worst = std::max(worst, a / b);
  }
  // Comes after the last round, as the index, the scripts and the picture all live in this folder.
  std::filesystem::remove_all(home);
  std::printf("ratio: %.2f\n", worst);
  return 0;
}
