// The photo index shared with another program: which of its writes are news to the indexer.

#include "system/photos/library.hpp"
#include "support/outside_sqlite.hpp"
#include "support/standin.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

namespace {

using namespace system_requests;
using testsupport::outside_sqlite;

class PhotoIndexElsewhere : public ::testing::Test {
 protected:
  void TearDown() override { std::filesystem::remove_all(home_); }

  // Indexes the folder as holding exactly `paths`, each an undated picture.
  void index(const std::vector<std::string>& paths) {
    std::vector<photos::FoundFile> found;
    for (const auto& path : paths) found.push_back({path, 0, 0, ""});
    auto synced = library_->sync(found, [](const std::string&) { return photos::FileFacts{}; });
    ASSERT_TRUE(synced) << synced.error();
  }
  // What another program does: the sqlite3 program, with its own connection.
  void elsewhere(const std::string& sql) { ASSERT_EQ(outside_sqlite(file_, sql), ""); }
  static std::string insert(const std::string& id) {
    return "INSERT INTO photos(id, path, rank, width, height, orientation, size, modified) VALUES('" + id + "', '/p/" +
           id + ".jpg', -1e300, 1, 1, 1, 0, 0);";
  }
  bool news() {
    auto looked = library_->photos_changed_elsewhere();
    EXPECT_TRUE(looked) << looked.error();
    return looked.value_or(false);
  }

  std::filesystem::path home_ = testsupport::make_temp_home();
  std::filesystem::path file_ = home_ / "photos.sqlite";
  std::unique_ptr<photos::Library> library_ = photos::Library::open(file_).value();
};

TEST_F(PhotoIndexElsewhere, OnlyPhotosComingOrGoingElsewhereAreNews) {
  EXPECT_FALSE(news());  // the first look takes note
  index({"/p/a.jpg", "/p/b.jpg"});
  EXPECT_FALSE(news()) << "the indexer's own photos";
  const auto a = outside_sqlite(file_, "SELECT id FROM photos WHERE path = '/p/a.jpg'");

  struct Step {
    const char* what;
    std::string sql;
    bool news;
  };
  const std::vector<Step> steps{
      {"a favourite", "UPDATE photos SET favorite = 1 WHERE id = '" + a + "';", false},
      {"an album with a photo",
       "INSERT INTO albums(id, title, made) VALUES('trip', 'Trip', 9); "
       "INSERT INTO album_photos(album, photo) VALUES('trip', '" +
           a + "');",
       false},
      {"the access record",
       "CREATE TABLE IF NOT EXISTS access(service TEXT PRIMARY KEY, state TEXT); "
       "INSERT OR REPLACE INTO access VALUES('photos', 'allowed');",
       false},
      {"a photo added", insert("x"), true},
      {"a photo removed", "DELETE FROM photos WHERE id = 'x';", true},
      {"one removed and one added", "DELETE FROM photos WHERE path = '/p/b.jpg'; " + insert("y"), true},
      {"the same photo removed and put back", "DELETE FROM photos WHERE id = 'y'; " + insert("y"), false},
  };
  for (const auto& step : steps) {
    elsewhere(step.sql);
    EXPECT_EQ(news(), step.news) << step.what;
    EXPECT_FALSE(news()) << step.what << ", looked at twice";
  }
}

TEST_F(PhotoIndexElsewhere, TheIndexersOwnWritesNeitherHideNorMakeNews) {
  EXPECT_FALSE(news());
  index({"/p/a.jpg"});
  // Another program's photo, then the indexer's before the next look: the other's stays news.
  elsewhere(insert("x"));
  index({"/p/a.jpg", "/p/x.jpg", "/p/c.jpg"});
  EXPECT_TRUE(news());
  // The indexer's own removal, with another program's favourite after it: no news.
  index({"/p/a.jpg", "/p/x.jpg"});
  elsewhere("UPDATE photos SET favorite = 1 WHERE id = 'x';");
  EXPECT_FALSE(news());
  // A second connection of this process is another writer too.
  auto second = photos::Library::open(file_);
  ASSERT_TRUE(second) << second.error();
  std::vector<photos::FoundFile> found{{"/p/a.jpg", 0, 0, ""}, {"/p/x.jpg", 0, 0, ""}, {"/p/d.jpg", 0, 0, ""}};
  ASSERT_TRUE((*second)->sync(found, [](const std::string&) { return photos::FileFacts{}; }));
  EXPECT_TRUE(news());
  EXPECT_EQ(outside_sqlite(file_, "SELECT count(*) FROM photos"), "3");
  EXPECT_EQ(outside_sqlite(file_, "PRAGMA integrity_check"), "ok");
}

}  // namespace
