// Photo pictures: the header's size (a HEIF picture's from its boxes) is checked against the pixel
// limit before decoding, and every decode takes its bytes from the budget first.

#include "pictures/pictures.hpp"
#include "heic_fixture.hpp"
#include "heif_bomb_fixture.hpp"
#include "jpeg_fixture.hpp"
#include "pictures/photo_pictures.hpp"

#include <gdk-pixbuf/gdk-pixbuf.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <mutex>
#include <thread>
#include <vector>

namespace {

TEST(PhotoPictures, APictureAboveThePixelLimitIsRefusedUnread) {
  const auto folder = std::filesystem::temp_directory_path() / ("tovra-pictures-" + std::to_string(::getpid()));
  const auto file = folder / "wide.jpg";
  photo_fixture::write(file, photo_fixture::jpeg(400, 200));
  EXPECT_EQ(photo_pictures::picture(file, 0, 79'999).error(), photo_pictures::Problem::too_large);
  auto fitted = photo_pictures::picture(file, 100, 80'000);
  ASSERT_TRUE(fitted);
  EXPECT_EQ(std::pair(fitted->width, fitted->height), std::pair(100, 50));
  EXPECT_EQ(photo_pictures::picture(folder / "none.jpg", 0).error(), photo_pictures::Problem::missing);
  photo_fixture::write(folder / "bad.jpg", "\xff\xd8 not really");
  EXPECT_EQ(photo_pictures::picture(folder / "bad.jpg", 0).error(), photo_pictures::Problem::unreadable);
  std::filesystem::remove_all(folder);
}

// Eight thumbnails of large pictures asked at once: the decodes running together never hold more
// pixel bytes than the budget, the rest wait their turn, and every one is answered.
TEST(PhotoPictures, ConcurrentDecodesStayWithinTheBudget) {
  const auto folder = std::filesystem::temp_directory_path() / ("tovra-budget-" + std::to_string(::getpid()));
  std::filesystem::create_directories(folder);
  const auto file = folder / "large.png";
  GdkPixbuf* pixels = gdk_pixbuf_new(GDK_COLORSPACE_RGB, FALSE, 8, 2000, 1000);
  gdk_pixbuf_fill(pixels, 0x336699ff);
  ASSERT_TRUE(gdk_pixbuf_save(pixels, file.c_str(), "png", nullptr, nullptr));
  g_object_unref(pixels);
  const std::uint64_t cost = photo_pictures::decode_cost(2000, 1000);

  struct Case {
    std::uint64_t budget;
    std::int64_t most;  // the most decoding at once that is allowed
  };
  // Room for two; and a budget smaller than one picture, which then runs alone.
  for (const Case c : {Case{2 * cost + cost / 2, static_cast<std::int64_t>(2 * cost)},
                       Case{cost / 3, static_cast<std::int64_t>(cost)}}) {
    SCOPED_TRACE(c.budget);
    photo_pictures::DecodeBudget budget(c.budget);
    std::mutex mutex;
    std::int64_t now = 0, peak = 0;
    photo_pictures::seams::decoding = [&](std::int64_t bytes) {
      std::lock_guard lock(mutex);
      now += bytes;
      peak = std::max(peak, now);
    };
    std::atomic<int> answered{0};
    std::vector<std::thread> askers;
    for (int i = 0; i < 8; ++i)
      askers.emplace_back([&] {
        if (photo_pictures::picture(file, 256, photo_pictures::most_pixels, budget)) ++answered;
      });
    for (auto& asker : askers) asker.join();
    photo_pictures::seams::decoding = nullptr;
    EXPECT_EQ(answered, 8);
    EXPECT_EQ(now, 0);
    EXPECT_GT(peak, 0);
    EXPECT_LE(peak, c.most);
  }
  std::filesystem::remove_all(folder);
}

// HEIF bombs, a kilobyte or two each, through every decode path: refused before a decode starts
// (gdk-pixbuf's HEIF loader would decode them whole before telling their size). A HEIC photo still
// shows through each, its decode counted before it starts.
TEST(PhotoPictures, HeifBombsAreRefusedBeforeAnyDecode) {
  const auto photo = photo_fixture::heic(64, 48);
  if (!photo || !photo_fixture::heif_bomb(8192)) GTEST_SKIP() << "libheif cannot encode here";
  const auto folder = std::filesystem::temp_directory_path() / ("tovra-bombs-" + std::to_string(::getpid()));
  std::filesystem::create_directories(folder);
  std::atomic<int> decodes{0};
  photo_pictures::seams::decoding = [&](std::int64_t bytes) {
    if (bytes > 0) ++decodes;
  };
  struct Case {
    std::string name;
    std::string bytes;
    bool shown;
  };
  const Case cases[] = {{"8192²", *photo_fixture::heif_bomb(8192), false},
                        {"16384²", *photo_fixture::heif_bomb(16384), false},
                        {"photo", *photo, true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_LT(c.bytes.size(), 4096u);
    const auto file = folder / (c.name + ".heic");
    photo_fixture::write(file, c.bytes);
    decodes = 0;
    auto thumbnail = photo_pictures::picture(file, 320);
    EXPECT_EQ(thumbnail.has_value(), c.shown);
    if (!c.shown) {
      EXPECT_EQ(thumbnail.error(), photo_pictures::Problem::too_large);
    }
    EXPECT_EQ(pictures::decoded(c.bytes, 176, pictures::most_pixels).has_value(), c.shown);
    EXPECT_EQ(pictures::thumbnail(c.bytes).has_value(), c.shown);
    EXPECT_EQ(decodes, c.shown ? 3 : 0);
  }
  photo_pictures::seams::decoding = nullptr;
  std::filesystem::remove_all(folder);
}

}  // namespace
