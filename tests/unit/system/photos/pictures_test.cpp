// Photo pictures: the header's size is checked against the pixel limit before decoding.

#include "jpeg_fixture.hpp"
#include "platform/photo_pictures.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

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

}  // namespace
