// The engine's notification records, clicks and feed updates, read and written.
#include "notify/posted.hpp"
#include "notify/remembered.hpp"
#include "notify/update.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <tuple>

using nlohmann::json;
using namespace notify;

namespace {

// The key follows from the id, so id 2 has "k2". A null body reads as no body.
json posted_json(int id, const std::string& title, json body = nullptr) {
  return {{"id", id}, {"module", "mail"}, {"key", "k" + std::to_string(id)}, {"title", title}, {"body", body}};
}

// A complete and readable update. Tests copy it and damage one part, so a refusal can come only
// from that part.
json update_json() {
  return {
      {"epoch", "e1"},
      {"badge", 3},
      {"menuBar", json::array({{{"module", "mail"}, {"items", json::array({{{"title", "Inbox"}, {"open", "x"}}})}}})},
      {"recent", json::array({posted_json(1, "One")})},
      {"show", json::array({posted_json(2, "Two", "body")})},
      {"withdraw", json::array()},
      {"upTo", 7}};
}

}  // namespace

TEST(PostedRecord, ReadsBothFormsAndWritesEveryKeyBack) {
  // The unknown key "extra" does not stop the record from being read, but it is not kept either:
  // seven keys are written back below, without it.
  const json object = {{"id", -5},
                       {"module", "m"},
                       {"key", "k"},
                       {"title", "T"},
                       {"body", "B"},
                       {"open", {{"a", 1}}},
                       {"action", {{"label", "Go"}, {"ref", "m/run"}}},
                       {"extra", true}};
  auto read = parse_posted(object);
  ASSERT_TRUE(read) << read.error();
  EXPECT_EQ(read->id, -5);
  EXPECT_EQ(read->body, "B");
  ASSERT_TRUE(read->action);
  EXPECT_FALSE(read->action->args);

  // In the array form the place decides the meaning: id, module, key, title, body, open, action.
  // It must give the same record as the object form.
  const json array = json::array({-5, "m", "k", "T", "B", {{"a", 1}}, {{"label", "Go"}, {"ref", "m/run"}}});
  EXPECT_EQ(parse_posted(array), read);

  // Absent values are written as null and not left out, and null reads back as absent, so reading
  // the written form gives an equal record.
  const json out = written(*read);
  EXPECT_EQ(out.size(), 7u);
  EXPECT_TRUE(out["action"]["args"].is_null());
  EXPECT_EQ(parse_posted(out), read);

  // Absent values still need their place in an array. Seven values with three nulls are read,
  // while six values are refused in the next test.
  auto bare = parse_posted(json::array({1, "m", "k", "T", nullptr, nullptr, nullptr}));
  ASSERT_TRUE(bare);
  const json written_bare = written(*bare);
  EXPECT_TRUE(written_bare["body"].is_null() && written_bare["open"].is_null() && written_bare["action"].is_null());
}

TEST(PostedRecord, RefusesWhatIsMissingOrOfTheWrongType) {
  const json good = posted_json(1, "T");
  // Both helpers change a copy of the good record, so the cases do not affect one another.
  auto without = [&](const char* key) {
    json v = good;
    v.erase(key);
    return v;
  };
  auto with = [&](const char* key, json value) {
    json v = good;
    v[key] = std::move(value);
    return v;
  };
  // A bad optional part spoils the whole record: an action without a ref is refused, not dropped.
  // Numbers are neither rounded nor converted from text, and 2147483648, one above the largest
  // 32-bit value, is refused instead of wrapping. The lowest value, -2147483648, is accepted
  // below.
  const std::vector<std::pair<std::string, json>> bad{
      {"no title", without("title")},
      {"title a number", with("title", 3)},
      {"id beyond 32 bits", with("id", 2147483648LL)},
      {"id a fraction", with("id", 1.5)},
      {"id a text", with("id", "1")},
      {"body a number", with("body", 1)},
      {"action without ref", with("action", {{"label", "L"}})},
      {"action a text", with("action", "m/a")},
      {"six values", json::array({1, "m", "k", "T", nullptr, nullptr})},
      {"a text", "T"},
  };
  for (const auto& [name, value] : bad) EXPECT_FALSE(parse_posted(value)) << name;
  EXPECT_TRUE(parse_posted(with("id", -2147483648LL)));
}

TEST(Clicks, SplitTheRefAtTheFirstSlashAndOpenObjectsWhereShown) {
  // Only the first slash separates, so "mail/send/now" is module "mail" with action "send/now".
  // Missing args are sent as null.
  auto module = run("Reply", "mail/send/now", std::nullopt);
  ASSERT_TRUE(module);
  const auto& click = std::get<ModuleClick>(*module);
  EXPECT_EQ(click.label, "Reply");
  EXPECT_EQ(click.params, (json{{"module", "mail"}, {"action", "send/now"}, {"args", nullptr}}));
  EXPECT_EQ(std::get<ModuleClick>(*run("L", "/", json{1})).params,
            (json{{"module", ""}, {"action", ""}, {"args", json{1}}}));
  // Without a slash there is no telling module from action, so no click comes out of it.
  EXPECT_FALSE(run("L", "noslash", std::nullopt));

  EXPECT_EQ(open(std::nullopt), Click(NoClick{}));
  // The false given here is overwritten with true, while the other keys of the object stay. Values
  // that are not objects have nowhere to put the key and pass through unchanged in the loop below.
  EXPECT_EQ(std::get<ShellClick>(open(json{{"page", "x"}, {"whereShown", false}})).params,
            (json{{"command", "link.open"}, {"args", {{"page", "x"}, {"whereShown", true}}}}));
  for (const json& value : {json("text"), json(4), json::array({1}), json(true)})
    EXPECT_EQ(std::get<ShellClick>(open(value)).params["args"], value) << value;
}

TEST(Clicks, TheBodyOpensAndAnyOtherIdRunsTheAction) {
  // The action's label is "default" on purpose: the click is chosen by the id that comes in, not
  // by the label. "tap" opens, and any other id runs the action.
  auto posted = *parse_posted({{"id", 1},
                               {"module", "m"},
                               {"key", "k"},
                               {"title", "T"},
                               {"open", "there"},
                               {"action", {{"label", "default"}, {"ref", "m/act"}}}});
  EXPECT_TRUE(std::holds_alternative<ShellClick>(click_of(posted, "tap")));
  EXPECT_TRUE(std::holds_alternative<ModuleClick>(click_of(posted, "run")));
  EXPECT_TRUE(std::holds_alternative<ModuleClick>(click_of(posted, "anything")));
  // An action that cannot be run falls back to what the body opens. Once open is gone as well,
  // nothing is left to do.
  posted.action->ref = "noslash";
  EXPECT_TRUE(std::holds_alternative<ShellClick>(click_of(posted, "run")));
  posted.open.reset();
  EXPECT_TRUE(std::holds_alternative<NoClick>(click_of(posted, "run")));
  EXPECT_EQ(clicked_params(posted), (json{{"module", "m"}, {"key", "k"}}));
}

TEST(Clicks, EveryLabelMarkIsReplaced) {
  EXPECT_EQ(with_label("{label} did not work", "Settings"), "Settings did not work");
  EXPECT_EQ(with_label("{label}/{label}", "A"), "A/A");
  EXPECT_EQ(with_label("no mark", "A"), "no mark");
  // Text that was put in is not searched again. A replacement that started over from the beginning
  // would never end on this label.
  EXPECT_EQ(with_label("{label}", "{label}"), "{label}");
}

TEST(FeedUpdate, ReadsAllSevenKeysAndRefusesTheWholeUpdateForOneBadPart) {
  auto update = parse_update(update_json());
  ASSERT_TRUE(update) << update.error();
  EXPECT_EQ(update->epoch, "e1");
  EXPECT_EQ(update->badge, 3);
  EXPECT_EQ(update->up_to, 7);
  ASSERT_EQ(update->menu_bar.size(), 1u);
  EXPECT_EQ(update->show.at(0).body, "body");

  std::vector<std::pair<std::string, json>> bad;
  // Each key is required, even the lists that may be empty, so leaving out one of the seven
  // refuses the update.
  for (const char* key : {"epoch", "badge", "menuBar", "recent", "show", "withdraw", "upTo"}) {
    json v = update_json();
    v.erase(key);
    bad.emplace_back(std::string("without ") + key, v);
  }
  json v = update_json();
  v["badge"] = "3";
  bad.emplace_back("badge as text", v);
  v = update_json();
  v["upTo"] = 1LL << 40;
  bad.emplace_back("upTo beyond 32 bits", v);
  v = update_json();
  // The entry before this one is good, yet the update is refused as a whole. Skipping the bad
  // entry would let the resume point move past a notification that was never shown.
  v["show"].push_back({{"id", 9}});
  bad.emplace_back("one bad show entry", v);
  v = update_json();
  v["menuBar"][0]["items"].push_back({{"title", "x"}, {"action", {{"args", 1}}}});
  bad.emplace_back("one bad menu item", v);
  for (const auto& [name, value] : bad) EXPECT_FALSE(parse_update(value)) << name;
}

TEST(FeedUpdate, ResumePointAndEpochs) {
  EXPECT_FALSE(subscribe_params(std::nullopt));
  // The resume point's number is sent as "after", and a negative one is passed on as it is.
  EXPECT_EQ(subscribe_params(Resume{"e", -3}), (json{{"epoch", "e"}, {"after", -3}}));
  // With no resume point there is no earlier epoch to differ from, so a first update does not
  // count as a change and closes nothing.
  EXPECT_FALSE(epoch_changed(std::nullopt, "e"));
  EXPECT_FALSE(epoch_changed(Resume{"e", 1}, "e"));
  EXPECT_TRUE(epoch_changed(Resume{"e", 1}, "e2"));
  EXPECT_TRUE(epoch_changed(Resume{"", 1}, "e"));
}

TEST(DeliveredTable, WithdrawalsMatchTitleAndBodyByteForByte) {
  Delivered delivered;
  std::vector<std::uint64_t> local;
  // The table numbers its entries itself, and the server's ids 10 to 14 are attached afterwards
  // through shown. The rows include an exact duplicate and one whose title differs only in the
  // case of a letter.
  for (auto [id, title, body] :
       std::initializer_list<std::tuple<std::uint32_t, const char*, std::optional<std::string>>>{
           {10, "Hi", "there"}, {11, "Hi", std::nullopt}, {12, "Hi", ""}, {13, "Hi", "there"}, {14, "hi", "there"}}) {
    local.push_back(delivered.add({0, std::nullopt, std::nullopt, title, body, {}}));
    ASSERT_TRUE(delivered.shown(local.back(), id, "s"));
  }

  auto withdrawn = [](std::optional<std::string> body) {
    Posted p;
    p.title = "Hi";
    p.body = std::move(body);
    return std::vector<Posted>{p};
  };
  // Matching returns the table's own numbers, and all equal entries, not just the first: ids 10
  // and 13 share title and body. Id 14 has "hi" and is left out.
  EXPECT_EQ(delivered.matching(withdrawn("there")), (std::vector<std::uint64_t>{local[0], local[3]}));
  EXPECT_EQ(delivered.matching(withdrawn(std::nullopt)), (std::vector<std::uint64_t>{local[1], local[2]}));
  EXPECT_TRUE(delivered.matching(withdrawn("There")).empty());
  EXPECT_TRUE(delivered.matching(withdrawn("")).empty());

  // closed takes the server's id, unlike matching. After it the duplicate with id 13 is the only
  // match left.
  delivered.closed(10);
  EXPECT_EQ(delivered.matching(withdrawn("there")), (std::vector<std::uint64_t>{local[3]}));
  // take turns the table's numbers into server ids, in the order they were added, ready for
  // closing.
  EXPECT_EQ(delivered.take(delivered.all()), (std::vector<std::uint32_t>{11, 12, 13, 14}));
}

TEST(RememberedFile, ReadsItsLinesWithinBoundsAndSkipsWhatDoesNotRead) {
  using notify::Remembered;
  EXPECT_EQ(notify::parse_remembered("g/:1.5 7\ng/:1.5 12\n"),
            (std::vector<Remembered>{{"g/:1.5", 7}, {"g/:1.5", 12}}));
  // A line is a name, exactly one space and a number of plain digits, with nothing after it. The
  // number runs from 1 to 4294967295, so 0 and 4294967296 are both skipped.
  for (const char* bad : {"g 0", "g -1", "g +1", "g 4294967296", "g 1x", " 1", "g", "g\t1", "g  1", "g 1 2"})
    EXPECT_TRUE(notify::parse_remembered(bad).empty()) << bad;
  std::vector<Remembered> many;
  // Five lines more than the bound, numbered from 1 upwards, so the ids 1 to 5 are the ones to go.
  for (std::uint32_t i = 1; i <= notify::remembered_lines + 5; ++i) many.push_back({"g", i});
  const auto again = notify::parse_remembered(notify::remembered_text(many));
  ASSERT_EQ(again.size(), notify::remembered_lines);
  EXPECT_EQ(again.front().id, 6u) << "the newest are kept";

  const auto folder = std::filesystem::path(::testing::TempDir()) / "remembered-file";
  // Leftovers of a broken-off run would make creating the link and the pipe below fail.
  std::filesystem::remove_all(folder);
  std::filesystem::create_directories(folder);
  const auto file = folder / "notifications";
  ASSERT_TRUE(notify::write_remembered(file, {{"g/:1.5", 3}}));
  EXPECT_EQ(notify::read_remembered(file), (std::vector<Remembered>{{"g/:1.5", 3}}));

  // A link, a pipe, a folder and an oversized file read as nothing, without waiting.
  const auto target = folder / "target";
  // The target is a valid file, so when the link to it reads as nothing, the reason is the link
  // and not the content.
  ASSERT_TRUE(notify::write_remembered(target, {{"g", 1}}));
  std::filesystem::create_symlink(target, folder / "link");
  // Opening a pipe for reading normally waits for a writer. None comes here, so a reader that
  // simply opened it would hang the test.
  ASSERT_EQ(::mkfifo((folder / "pipe").c_str(), 0600), 0);
  std::filesystem::create_directory(folder / "folder");
  // The newlines alone fill the limit, and the valid line after them takes the file past it. The
  // temporary stream closes at the end of the statement, so the content is on disk before it is
  // read.
  std::ofstream(folder / "large") << std::string(notify::remembered_bytes, '\n') << "g 1\n";
  for (const char* name : {"link", "pipe", "folder", "large", "missing"})
    EXPECT_TRUE(notify::read_remembered(folder / name).empty()) << name;
  // A link planted where the temporary file goes is refused, not followed.
  std::filesystem::create_symlink(target, folder / "planted.tmp");
  // Writing to "planted" goes through "planted.tmp", where the link now lies. The target must
  // still hold id 1 afterwards; an id of 2 would mean the link had been followed.
  EXPECT_FALSE(notify::write_remembered(folder / "planted", {{"g", 2}}));
  EXPECT_EQ(notify::read_remembered(target), (std::vector<Remembered>{{"g", 1}}));
  std::filesystem::remove_all(folder);
}
