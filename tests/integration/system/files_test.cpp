// The files service through the "system" role against the stand-in engine: tool answers, and
// folder changes reported as "shell.filesChanged" once they have settled.

#include "rpc/engine_client.hpp"
#include "support/async.hpp"
#include "support/standin.hpp"
#include "support/system_role.hpp"
#include "system/files/service.hpp"
#include "system/files/watching.hpp"
#include "system/role/system.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <fstream>
#include <future>
#include <set>
#include <thread>

namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using namespace std::chrono_literals;
using namespace system_requests;
using Clock = std::chrono::steady_clock;

class FilesRole : public ::testing::Test {
 protected:
  void SetUp() override {
    home_ = testsupport::make_temp_home();
    auto started = testsupport::StandIn::start({home_});
    ASSERT_TRUE(started) << started.error();
    standin_.emplace(std::move(*started));
    app_.manage(std::make_shared<rpc::EngineClient>(standin_->socket_path(), 2s, 5s));
    work_ = home_ / "work";
    fs::create_directories(work_);
  }
  void TearDown() override {
    watching_.reset();  // its reading thread is gone before the hook goes
    // The hook is global to the process, so it is cleared here or a later test's reader would
    // still run it.
    files::seams::before_reading = nullptr;
    rt_.stop();
    standin_.reset();
    fs::remove_all(home_);
  }

  // The role with a files row over a watcher of its own.
  void serve(files::SettleTimes times) {
    // The callback captures its own copy of the handle, so it does not reach into the fixture when
    // a report is sent.
    auto app = app_;
    watching_ =
        std::make_shared<files::FolderWatching>(times, files::report_through([app] { return std::optional(app); }));
    rows_.push_back(files::service_row(watching_));
    auto context = std::make_shared<Context>(default_context());
    context->services = rows_;
    ASSERT_TRUE(testsupport::serve_system_role(app_, *standin_, context));
  }
  // Short settling times for tests that do not measure the settling itself.
  void serve_quick() { serve({200ms, 50ms}); }

  // Gives the params of each logged request for `method`, in log order; a request without params
  // appears as null.
  std::vector<json> logged(const std::string& method) const {
    std::vector<json> out;
    for (const auto& entry : standin_->requests())
      if (entry.value("method", "") == method) out.push_back(entry.value("params", json()));
    return out;
  }
  // Sends one "files" call and gives its answer object.
  json ask(const std::string& tool, const json& args) {
    // Ids start at 1 and are never reused within a test, so an answer can be matched to its own
    // call.
    const auto id = ++next_id_;
    json params{{"id", id}, {"kind", "system.call"}, {"service", "files"}, {"tool", tool}, {"args", args}};
    auto answer = testsupport::ask_system_role(*standin_, params, 60s);
    // A missing answer fails the test without ending it. The caller's `["result"]` or
    // `["problem"]` then reads as null and its comparison fails as well, since indexing a
    // non-const null value adds the key instead of throwing.
    EXPECT_FALSE(answer.is_null()) << tool;
    return answer;
  }
  json watch(std::uint64_t seq, const std::vector<fs::path>& folders) {
    json texts = json::array();
    // Folders are sent exactly as written, without normalizing, so "/x" and "/x/" reach the
    // service as two different texts.
    for (const auto& folder : folders) texts.push_back(folder.string());
    return ask("watch", {{"folders", texts}, {"seq", seq}});
  }
  // Every reported change of `folder`, in report order.
  std::vector<std::pair<std::string, std::string>> changes(const fs::path& folder) const {
    std::vector<std::pair<std::string, std::string>> out;
    for (const auto& report : logged("shell.filesChanged"))
      if (report["folder"] == folder.string())
        for (const auto& change : report["files"]) out.emplace_back(change["change"], change["path"]);
    return out;
  }
  // Looks through the whole log again on each check, so a change reported before the call counts,
  // and tests may ask for changes in another order than they came. Gives false once `limit` has
  // passed.
  bool reported(const fs::path& folder, const std::string& change, const std::string& path,
                std::chrono::milliseconds limit = 60s) const {
    return standin_->wait_for(
        [&](const std::vector<json>&) {
          for (const auto& [c, p] : changes(folder))
            if (c == change && p == path) return true;
          return false;
        },
        limit);
  }
  // The temporary stream closes at the end of its statement, so the file is complete on return; an
  // existing file is replaced.
  static void put(const fs::path& path, std::string_view bytes) {
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << bytes;
  }

  runtime::Runtime rt_{2};
  core::Handle app_ = testsupport::test_handle(rt_);
  fs::path home_, work_;
  std::optional<testsupport::StandIn> standin_;
  std::shared_ptr<files::FolderWatching> watching_;
  std::vector<SystemService> rows_;
  std::uint64_t next_id_ = 0;
};

TEST_F(FilesRole, ToolsAnswerThroughTheRole) {
  serve_quick();
  const auto folder = work_.string();
  EXPECT_EQ(ask("write", {{"folder", folder}, {"path", "notes/a.txt"}, {"text", "hello"}})["result"],
            json::parse(R"({"answer": {"path": "notes/a.txt", "size": 5}})"));
  EXPECT_EQ(ask("read", {{"folder", folder}, {"path", "notes/a.txt"}, {"as", "text"}})["result"]["answer"]["text"],
            "hello");
  // The two entries are the folder "notes" and the file "notes/a.txt" within it.
  EXPECT_EQ(ask("list", {{"folder", folder}, {"recursive", true}})["result"]["answer"]["entries"].size(), 2u);
  EXPECT_EQ(ask("read", {{"folder", folder}, {"path", "../x"}, {"as", "text"}})["problem"],
            "That path is outside the folder.");
  EXPECT_EQ(ask("delete", {{"folder", folder}})["problem"], "Files has no tool \"delete\".");
  // The same unknown tool now fails on the folder instead: a missing folder is told before an
  // unknown tool name.
  EXPECT_EQ(ask("delete", json::object())["problem"], "folder is required.");
  EXPECT_EQ(ask("watch", {{"folders", json::array()}})["problem"], "seq is required.");
  EXPECT_EQ(ask("watch", {{"folders", json::array()}, {"seq", -1}})["problem"], "seq must be a whole number.");
  EXPECT_EQ(ask("watch", {{"folders", "x"}, {"seq", 1}})["problem"], "folders must be a list of text.");
  // A folder that does not exist is no error for a watch; the answer is the same empty object as
  // for a real one.
  EXPECT_EQ(ask("watch", {{"folders", {(work_ / "missing").string()}}, {"seq", 1}})["result"],
            json({{"answer", json::object()}}));
}

TEST_F(FilesRole, OnlyANewerSeqReplacesTheWatchedSet) {
  serve_quick();
  const auto a = work_ / "a", b = work_ / "b";
  put(b / "before.txt", "known");
  fs::create_directories(a);
  // Only {5, a} takes effect: the second has an equal seq and the third a lower one. All three get
  // the same answer, so the caller cannot tell from it that a set was ignored.
  for (auto [seq, folder] : std::vector<std::pair<int, fs::path>>{{5, a}, {5, b}, {4, b}})
    EXPECT_EQ(watch(static_cast<std::uint64_t>(seq), {folder})["result"], json({{"answer", json::object()}}));
  put(b / "ignored.txt", "b is not watched yet");
  put(a / "x.txt", "x");
  ASSERT_TRUE(reported(a, "added", "x.txt"));

  ASSERT_EQ(watch(6, {b})["result"], json({{"answer", json::object()}}));
  put(a / "late.txt", "a is no longer watched");
  put(b / "z.txt", "z");
  ASSERT_TRUE(reported(b, "added", "z.txt"));
  // late.txt was written before z.txt, so waiting for z.txt first gave a wrong report of it time
  // to show up here.
  EXPECT_EQ(changes(a), (std::vector<std::pair<std::string, std::string>>{{"added", "x.txt"}}));
  // b's snapshot was taken at seq 6, so files already there are not news.
  EXPECT_EQ(changes(b), (std::vector<std::pair<std::string, std::string>>{{"added", "z.txt"}}));
}

TEST_F(FilesRole, ARepeatedFolderKeepsItsSnapshotAndPendingChanges) {
  serve({1500ms, 100ms});  // long enough quiet for the second request to come while a change waits
  put(work_ / "old.txt", "known");
  ASSERT_EQ(watch(1, {work_})["result"], json({{"answer", json::object()}}));
  put(work_ / "a.txt", "pending");
  // a.txt is on disk but not yet reported. If this request took a fresh snapshot, a.txt would
  // count as known and the wait below would run out.
  ASSERT_EQ(watch(2, {work_})["result"], json({{"answer", json::object()}}));
  ASSERT_TRUE(reported(work_, "added", "a.txt"));

  // The same folder written another way is another folder, with a snapshot of its own.
  const auto slashed = work_.string() + "/";
  ASSERT_EQ(watch(3, {work_, fs::path(slashed)})["result"], json({{"answer", json::object()}}));
  put(work_ / "b.txt", "both");
  ASSERT_TRUE(reported(work_, "added", "b.txt"));
  ASSERT_TRUE(reported(slashed, "added", "b.txt"));
  EXPECT_EQ(changes(work_), (std::vector<std::pair<std::string, std::string>>{{"added", "a.txt"}, {"added", "b.txt"}}));
  // a.txt is missing here because it already existed when the slashed folder took its snapshot at
  // seq 3.
  EXPECT_EQ(changes(slashed), (std::vector<std::pair<std::string, std::string>>{{"added", "b.txt"}}));
}

TEST_F(FilesRole, ABurstOfWritesSettlesIntoOneReport) {
  serve({});  // the real settling times: they are what is tested
  ASSERT_EQ(watch(1, {work_})["result"], json({{"answer", json::object()}}));
  const auto start = Clock::now();
  std::ofstream out(work_ / "burst.txt", std::ios::binary);
  bool fleeting_gone = false;
  put(work_ / "fleeting.txt", "here for a second");
  // Writes come about 100 ms apart for ten seconds, so the file never stays quiet long enough to
  // settle until the loop ends.
  while (Clock::now() - start < 10s) {
    out << std::string(100, 'x') << std::flush;
    // Made and removed within the burst, this file has no net change and must not appear in any
    // report. The flag stops further removals once one has succeeded.
    if (!fleeting_gone && Clock::now() - start > 1s) fleeting_gone = fs::remove(work_ / "fleeting.txt");
    std::this_thread::sleep_for(100ms);
  }
  out.close();
  const auto last_write = Clock::now();
  ASSERT_TRUE(reported(work_, "added", "burst.txt"));
  // A report sent during the burst would already be in the log, making this difference close to
  // zero.
  EXPECT_GE(Clock::now() - last_write, 2500ms);
  std::this_thread::sleep_for(3s);  // room for a wrong second report
  // The many appends after the file was created fold into the one "added"; no separate change for
  // them may follow.
  EXPECT_EQ(changes(work_), (std::vector<std::pair<std::string, std::string>>{{"added", "burst.txt"}}));
}

TEST_F(FilesRole, NewAndNestedFoldersAreWatchedAndDotPathsIgnored) {
  serve_quick();
  const auto inner = work_ / "inner";
  fs::create_directories(inner);
  ASSERT_EQ(watch(1, {work_, inner})["result"], json({{"answer", json::object()}}));
  put(inner / "n.txt", "nested");
  // One write under two watched roots gives one report for each, with the path relative to that
  // root.
  ASSERT_TRUE(reported(work_, "added", "inner/n.txt"));
  ASSERT_TRUE(reported(inner, "added", "n.txt"));

  fs::create_directories(work_ / "sub");
  // The file may be written before the new folder has its own watch, so it must be found even if
  // no event for it arrives.
  put(work_ / "sub" / "first.txt", "1");
  ASSERT_TRUE(reported(work_, "added", "sub/first.txt"));
  // Only a watch on the new folder sees this one.
  put(work_ / "sub" / "second.txt", "2");
  ASSERT_TRUE(reported(work_, "added", "sub/second.txt"));

  put(work_ / ".git" / "index", "dot");
  put(work_ / ".hidden.txt", "dot");
  // A rename is told as two changes, the new path added and the old one removed.
  fs::rename(work_ / "sub" / "first.txt", work_ / "sub" / "renamed.txt");
  ASSERT_TRUE(reported(work_, "added", "sub/renamed.txt"));
  ASSERT_TRUE(reported(work_, "removed", "sub/first.txt"));
  // The folder's watch must go with it, or the count below would be three instead of two.
  fs::remove_all(work_ / "sub");
  ASSERT_TRUE(reported(work_, "removed", "sub/second.txt"));
  // Neither dot paths nor the folder "sub" itself may be reported; just the files in it are.
  for (const auto& [change, path] : changes(work_)) EXPECT_FALSE(path.starts_with('.') || path == "sub") << path;
  // The folder under both roots still has a single watch.
  EXPECT_EQ(watching_->watched_directories(), 2u);

  // Dropping the outer folder keeps the inner one's watch and its events.
  ASSERT_EQ(watch(2, {inner})["result"], json({{"answer", json::object()}}));
  EXPECT_EQ(watching_->watched_directories(), 1u);
  put(inner / "m.txt", "after");
  ASSERT_TRUE(reported(inner, "added", "m.txt"));
  for (const auto& [change, path] : changes(work_)) EXPECT_NE(path, "inner/m.txt");
}

TEST_F(FilesRole, ALostEventQueueStillReportsEachFileOnce) {
  serve_quick();
  ASSERT_EQ(watch(1, {work_})["result"], json({{"answer", json::object()}}));
  // The reader waits until every file is made, so the kernel's queue overflows for sure.
  std::promise<void> gate;
  std::shared_future<void> opened = gate.get_future().share();
  // The hook holds a shared future by value, so it can run many times: it blocks until the gate
  // opens and returns at once afterwards. If an assertion ends the test early, destroying the
  // promise releases the reader too.
  files::seams::before_reading = [opened] { opened.wait(); };
  constexpr int count = 20'000;
  for (int i = 0; i < count; ++i) {
    const auto path = work_ / ("f" + std::to_string(i));
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::write(fd, "x", 1), 1);
    ::close(fd);
  }
  gate.set_value();
  // Counts reported changes rather than distinct files, so repeats could satisfy it early; the
  // checks below tell them apart.
  ASSERT_TRUE(standin_->wait_for([&](const std::vector<json>&) { return changes(work_).size() >= count; }, 300s))
      << changes(work_).size();
  std::this_thread::sleep_for(1s);
  // A multiset keeps repeats. With one file reported twice, it would hold 20,001 entries while the
  // set below still held 20,000, so both sizes together prove one report for each file.
  std::multiset<std::string> added;
  for (const auto& [change, path] : changes(work_)) {
    EXPECT_EQ(change, "added");
    added.insert(path);
  }
  EXPECT_EQ(added.size(), static_cast<std::size_t>(count));
  EXPECT_EQ(std::set<std::string>(added.begin(), added.end()).size(), static_cast<std::size_t>(count));
  // Without this, the test could pass with no overflow at all and prove nothing about recovering
  // from one.
  EXPECT_GE(watching_->lost_queues(), 1u);
}

}  // namespace
