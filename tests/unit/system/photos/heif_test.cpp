// HEIF files through libheif: which files are taken for HEIF, the EXIF item unwrapped for the EXIF
// reader, and the facts of real files made here, broken ones included.

#include "heic_fixture.hpp"
#include "heif_info/heif_info.hpp"
#include "system/photos/indexing.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

namespace {

namespace fs = std::filesystem;
using photo_fixture::Exif;

std::string bytes(std::initializer_list<int> values) {
  std::string out;
  for (int v : values) out.push_back(static_cast<char>(v));
  return out;
}

std::string ftyp(const std::string& major, const std::vector<std::string>& compatible) {
  const auto size = static_cast<int>(16 + 4 * compatible.size());
  std::string out = bytes({0, 0, 0, size}) + "ftyp" + major + bytes({0, 0, 0, 0});
  for (const auto& brand : compatible) out += brand;
  return out;
}

TEST(HeifFiles, TellsHeifByItsTypeBox) {
  const std::vector<std::pair<std::string, bool>> cases = {
      {ftyp("heic", {"mif1", "heic"}), true},
      {ftyp("mif1", {"heic"}), true},
      {ftyp("isom", {"mp41", "heic"}), true},                            // only a compatible brand says so
      {ftyp("isom", {"mp41", "avc1"}), false},                           // a film
      {ftyp("heic", {}).substr(0, 12), false},                           // cut short
      {bytes({0, 0, 0, 8}) + "ftypheic" + std::string(8, '\0'), false},  // a box too short for its brand
      {"\xff\xd8\xff\xe1" + std::string(20, 'x'), false},
      {"", false},
  };
  for (const auto& [head, expected] : cases) EXPECT_EQ(heif_info::looks_like(head), expected) << head.size();
}

TEST(HeifFiles, TheExifItemIsUnwrappedForTheExifReader) {
  const std::string tiff = "II*" + bytes({0, 8, 0, 0, 0});
  const std::string exif_head("Exif\0\0", 6);
  const std::vector<std::pair<std::string, std::optional<std::string>>> cases = {
      {bytes({0, 0, 0, 6}) + exif_head + tiff, exif_head + tiff},  // as phones write it
      {bytes({0, 0, 0, 0}) + tiff, exif_head + tiff},              // the TIFF data right away
      {bytes({0, 0, 0, 0}) + exif_head + tiff, exif_head + tiff},  // the marker not counted
      {bytes({0, 0, 0, 2}) + "xx" + "MM" + bytes({0, 42, 0, 0, 0, 8}), exif_head + "MM" + bytes({0, 42, 0, 0, 0, 8})},
      {bytes({0, 0, 0, 40}) + tiff, std::nullopt},  // past the end
      {bytes({0xff, 0xff, 0xff, 0xff}) + tiff, std::nullopt},
      {bytes({0, 0, 0, 0}) + "not exif", std::nullopt},
      {bytes({0, 0}), std::nullopt},
  };
  for (const auto& [stored, expected] : cases) EXPECT_EQ(heif_info::exif_of_item(stored), expected) << stored.size();
}

struct HeifRead : ::testing::Test {
  fs::path folder = fs::temp_directory_path() / ("tovra-heif-" + std::to_string(::getpid()));
  void TearDown() override { fs::remove_all(folder); }
  fs::path put(const std::string& name, const std::string& bytes) {
    photo_fixture::write(folder / name, bytes);
    return folder / name;
  }
};

TEST_F(HeifRead, APhoneStylePhotoGivesItsSizeAsShownAndItsExif) {
  // Turned a quarter in the container, and the EXIF says so too, as phones write them.
  const Exif written{"2026:11:10 09:00:00", "+01:00", std::pair{59.3293, 18.0686}, 6};
  auto file = photo_fixture::heic(64, 32, written, heif_orientation_rotate_90_cw);
  ASSERT_TRUE(file) << "libheif cannot encode HEVC here";
  const auto path = put("IMG_0001.HEIC", *file);

  auto read = heif_info::read(path);
  ASSERT_TRUE(read);
  EXPECT_EQ(std::pair(read->width, read->height), std::pair(32, 64));
  EXPECT_EQ(read->exif, photo_fixture::exif_block(written));

  // Indexed: the size as shown, turned once only; the time and place from the EXIF item.
  auto facts = system_requests::photos::indexing::read_facts(path.string());
  ASSERT_TRUE(facts);
  EXPECT_EQ(std::pair(facts->width, facts->height), (std::pair<std::uint64_t, std::uint64_t>(32, 64)));
  ASSERT_TRUE(facts->taken);
  EXPECT_EQ(facts->taken->seconds, 1794297600.0);  // 08:00 UTC
  ASSERT_TRUE(facts->place);
  EXPECT_NEAR(facts->place->latitude, 59.3293, 1e-6);
  EXPECT_NEAR(facts->place->longitude, 18.0686, 1e-6);
  EXPECT_EQ(facts->orientation, 1);
}

TEST_F(HeifRead, BrokenOrEmptyFilesHaveNoFacts) {
  auto whole = photo_fixture::heic(16, 16, Exif{"2026:11:10 09:00:00"});
  ASSERT_TRUE(whole);
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"cut.heic", whole->substr(0, whole->size() / 3)},
      {"type-box-only.heic", ftyp("heic", {"mif1", "heic"})},
      {"empty.heic", ""},
      {"text.heic", "this is not a picture"},
  };
  for (const auto& [name, content] : cases) {
    const auto path = put(name, content);
    EXPECT_FALSE(heif_info::read(path)) << name;
    EXPECT_FALSE(system_requests::photos::indexing::read_facts(path.string())) << name;
  }
  EXPECT_FALSE(heif_info::read((folder / "none.heic").string()));
  // A photo without EXIF still has its size.
  auto plain_file = photo_fixture::heic(32, 16);
  ASSERT_TRUE(plain_file);
  auto plain = heif_info::read(put("plain.heic", *plain_file));
  ASSERT_TRUE(plain);
  EXPECT_EQ(std::pair(plain->width, plain->height), std::pair(32, 16));
  EXPECT_EQ(plain->exif, std::nullopt);
}

}  // namespace
