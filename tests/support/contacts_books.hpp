#pragma once
// What the address books' tests share: a private folder, a change feed that counts what it hears,
// the thread's context run until something holds, a person's record and the person read back.

#include "system/contacts/people.hpp"
#include "system/stores/change_feed.hpp"

#include <glib.h>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <string_view>

namespace testsupport::books {

using namespace system_requests;
using contacts::person_kind;
using nlohmann::json;
using stores::Record;

inline bool data_server_absent() {
  const char* asked = std::getenv("TOVRA_EDS");
  return asked && std::string_view(asked) == "absent";
}

// Runs the thread's default context (where the store's views deliver) until `done`, for at most a
// minute.
template <class Done>
bool run_until(Done done) {
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (!done()) {
    if (std::chrono::steady_clock::now() > until) return false;
    if (!g_main_context_iteration(nullptr, FALSE)) g_usleep(2000);
  }
  return true;
}

class Folder {
 public:
  Folder() {
    char pattern[] = "/tmp/tovra-book-XXXXXX";
    path_ = ::mkdtemp(pattern);
  }
  ~Folder() { std::filesystem::remove_all(path_); }
  std::filesystem::path operator/(std::string_view name) const { return path_ / name; }

 private:
  std::filesystem::path path_;
};

struct Counted {
  stores::ChangeFeed feed;
  std::atomic<int> heard{0};
  Counted() {
    feed.subscribe([this] { ++heard; });
  }
};

inline Record person(const std::string& id, json body) {
  Record record{person_kind, id};
  record.body = std::move(body);
  record.words = "";
  return record;
}

inline const json ada_body = {
    {"given_name", "Ada"},
    {"family_name", "Lovelace"},
    {"nickname", ""},
    {"organization", "Analytical Engines"},
    {"emails", {{{"label", "_$!<Work>!$_"}, {"value", "ada@example.org"}}}},
    {"phones",
     {{{"label", "_$!<Mobile>!$_"}, {"value", "+44 20 7946 0001"}}, {{"label", "Lab"}, {"value", "+44 20 7946 0002"}}}},
    {"birthday", {{"month", 12u}, {"day", 10u}, {"year", 1815}}},
    {"has_photo", true}};

inline const std::string png("\x89PNG\r\n\x1A\n\0\0\0\rIHDR\0\0\0\1\0\0\0\1", 24);

// The person as the service reads it back.
inline contacts::rules::PersonRecord read_back(stores::RecordStore& store, const std::string& id) {
  auto got = store.get(person_kind, id);
  EXPECT_TRUE(got && *got) << id;
  if (!got || !*got) return {};
  return contacts::person_of(**got, {});
}

}  // namespace testsupport::books
