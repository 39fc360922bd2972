/*
 * Tests the SQLite record store and the access gate above it, mostly on a fresh file for each
 * test. Changes go in through apply as one batch or through fill as a bulk load, and reads must
 * answer the same whichever way the records came. Stores on one file share a change feed, so tests
 * subscribe to it and count what they hear. Some tests write rows with plain SQL on a second
 * connection, as another program would. The StoreAccess tests choose a home folder of their own
 * and ask for access by service instead.
 */
#include "system/stores/record_store.hpp"
#include "system/photos/service.hpp"
#include "system/stores/local_stores.hpp"

#include <gtest/gtest.h>
#include <sqlite3.h>
#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <thread>

namespace {

using namespace system_requests;
using namespace system_requests::stores;

// Each test gets an open store on an empty file in a folder of its own. The path is kept too, so
// that a test can open further connections to the same file.
class RecordStoreTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // A writable array, because mkdtemp replaces the X's in place and returns that same buffer.
    char pattern[] = "/tmp/tovra-store-XXXXXX";
    folder = ::mkdtemp(pattern);
    file = folder / "events.sqlite";
    auto opened = SqliteRecordStore::open(file);
    ASSERT_TRUE(opened.has_value()) << opened.error();
    store.emplace(std::move(*opened));
  }
  // The store is still open here and closes later, with the fixture; Linux allows a file to be
  // removed while it is open.
  void TearDown() override { std::filesystem::remove_all(folder); }

  // Keeps the order in which find answers, so the comparisons check sorting as well. A failed find
  // makes value() throw, which ends the test as a failure.
  std::vector<std::string> ids(const Query& query) {
    std::vector<std::string> out;
    auto found = store->find(query);  // kept: a range over a temporary's value() would dangle
    for (const auto& record : found.value()) out.push_back(record.id);
    return out;
  }

  std::filesystem::path folder, file;
  // Optional because a store can only come from open, which may fail; SetUp fills it.
  std::optional<SqliteRecordStore> store;
};

TEST_F(RecordStoreTest, FindsRecordsBySpanParentAndId) {
  ASSERT_TRUE(store->apply({
      Record{"event", "a", "home", 100, 200, {{"title", "A"}}},
      Record{"event", "b", "work", 150, 300, {{"title", "B"}}},
      Record{"event", "c", "home", 300, 400, {{"title", "C"}}},
      Record{"event", "d", "home", 250, std::nullopt, {{"title", "D"}}},
      Record{"calendar", "home", "", std::nullopt, std::nullopt, {{"title", "Home"}}},
  }));
  // Ordered by start: 100, 150, 250, 300. So d comes before c although it was added after it.
  EXPECT_EQ(ids({.kind = "event"}), (std::vector<std::string>{"a", "b", "d", "c"}));
  // A span counts if it overlaps the range, with both ends open to touching. Here a ends at 200
  // and c starts at 300, so both are out; b runs across the range, and d, which has no end, starts
  // inside it.
  EXPECT_EQ(ids({.kind = "event", .from = 200, .to = 300}), (std::vector<std::string>{"b", "d"}));
  EXPECT_EQ(ids({.kind = "event", .parents = std::vector<std::string>{"home"}, .from = 0, .to = 1000}),
            (std::vector<std::string>{"a", "d", "c"}));
  // An empty list of parents matches nothing, while a list not given at all means any parent.
  EXPECT_EQ(ids({.kind = "event", .parents = std::vector<std::string>{}}), std::vector<std::string>{});
  // The answer keeps the store's order, not the order of the list, and ids that do not exist are
  // passed over.
  EXPECT_EQ(ids({.kind = "event", .ids = std::vector<std::string>{"c", "a", "zzz"}}),
            (std::vector<std::string>{"a", "c"}));
  EXPECT_EQ(ids({.kind = "calendar"}), std::vector<std::string>{"home"});
  // Texts that look like SQL are only values.
  EXPECT_EQ(ids({.kind = "event' OR '1'='1"}), std::vector<std::string>{});
  EXPECT_EQ(ids({.kind = "event", .ids = std::vector<std::string>{"a\") OR (\"1\"=\"1"}}), std::vector<std::string>{});
  // Ids of any text are found by a list of them, plain ones beside others.
  const std::vector<std::string> odd{"q\"uote", "back\\slash", "Åsa", "tab\there", "", "plain"};
  std::vector<Change> notes;
  for (const auto& id : odd) notes.emplace_back(Record{"note", id, "", std::nullopt, std::nullopt, {{"n", 1}}});
  ASSERT_TRUE(store->apply(notes));
  // Each id is asked for together with "plain", so two records are expected. When the id is
  // "plain" itself the list names it twice, and it must still come back once. An empty text is an
  // id like any other.
  for (const auto& id : odd)
    EXPECT_EQ(ids({.kind = "note", .ids = std::vector<std::string>{"plain", id}}).size(), id == "plain" ? 1u : 2u)
        << id;

  auto got = store->get("event", "b").value();
  ASSERT_TRUE(got.has_value());
  EXPECT_EQ(got->body["title"], "B");
  EXPECT_EQ(got->parent, "work");
  // "home" exists, but as a calendar. Kind and id together make the key, and finding nothing is an
  // empty value, not an error.
  EXPECT_EQ(store->get("event", "home").value(), std::nullopt);
}

TEST_F(RecordStoreTest, SaveRequestsAreAllOrNothingAndFeedTheChangeFeed) {
  std::atomic<int> heard{0};
  feed_for(file).subscribe([&] { ++heard; });
  // The count is already 1 when apply returns, so listeners are told before the caller goes on.
  ASSERT_TRUE(store->apply({Record{"reminder", "r1", "list", std::nullopt, std::nullopt, {{"done", false}}}}));
  EXPECT_EQ(heard.load(), 1);
  // One batch is one report, however many changes it holds. The removal of an id that is not there
  // does not make the batch fail.
  ASSERT_TRUE(store->apply(
      {Record{"reminder", "r1", "list", std::nullopt, std::nullopt, {{"done", true}}}, Removal{"reminder", "gone"}}));
  EXPECT_EQ(heard.load(), 2);
  EXPECT_EQ(store->get("reminder", "r1").value()->body["done"], true);
  ASSERT_TRUE(store->apply({Removal{"reminder", "nothing-here"}}));
  EXPECT_EQ(heard.load(), 2);  // nothing changed, nothing told

  // Another connection to the same file tells the same feed.
  auto other = SqliteRecordStore::open(file);
  ASSERT_TRUE(other.has_value());
  // The feed belongs to the file, not to the connection, so the subscriber from above hears this
  // write too.
  ASSERT_TRUE(other->apply({Removal{"reminder", "r1"}}));
  EXPECT_EQ(heard.load(), 3);
  EXPECT_EQ(store->get("reminder", "r1").value(), std::nullopt);
}

TEST_F(RecordStoreTest, KeepsAnAccessRecordPerServiceInAPrivateFile) {
  // A service with no record yet reads as not_asked rather than as an error.
  EXPECT_EQ(store->access("calendar").value(), Access::not_asked);
  ASSERT_TRUE(store->set_access("calendar", Access::allowed));
  ASSERT_TRUE(store->set_access("reminders", Access::denied));
  EXPECT_EQ(store->access("calendar").value(), Access::allowed);
  EXPECT_EQ(store->access("reminders").value(), Access::denied);
  struct stat info {};
  ASSERT_EQ(::stat(file.c_str(), &info), 0);
  // The mask leaves out the file type bits. Only the owner may read and write the file.
  EXPECT_EQ(info.st_mode & 0777, 0600u);
}

// Two services whose access records share a file, as the calendars' and the task lists' do.
constexpr StoredService calendar_service{"calendar", "Calendar", "access.sqlite"};
constexpr StoredService reminders_service{"reminders", "Reminders", "access.sqlite"};

TEST_F(RecordStoreTest, TheAccessGateAsksOnceAndRemembers) {
  int asked = 0;
  bool answer = false;
  // The comma counts the question and then gives the answer, read at the moment of asking.
  AskAccess ask = [&](const StoredService&) { return ++asked, answer; };
  int ran = 0;
  // Returns how often it has run, so the results below show that the tool ran once for each
  // allowed call.
  auto tool = [&](RecordStore&) -> Outcome { return json(++ran); };

  EXPECT_EQ(with_access(*store, calendar_service, ask, tool).error(), Failure::denied());
  // Answered from the stored refusal: the question was put once and the tool never ran.
  EXPECT_EQ(with_access(*store, calendar_service, ask, tool).error(), Failure::denied());
  EXPECT_EQ(asked, 1);
  EXPECT_EQ(ran, 0);
  EXPECT_EQ(store->access("calendar").value(), Access::denied);

  // Changes nothing for the calendar, whose refusal is stored. It is the first answer for the
  // reminders, which keep a record of their own although the two services name the same file. Two
  // questions in all, one for each service.
  answer = true;
  EXPECT_EQ(with_access(*store, reminders_service, ask, tool).value(), json(1));
  EXPECT_EQ(with_access(*store, reminders_service, ask, tool).value(), json(2));
  EXPECT_EQ(asked, 2);
}

// No answer is treated as a refusal for this call only. Nothing is stored, so a later call can ask
// again; storing it would lock the user out without their having chosen.
TEST_F(RecordStoreTest, AQuestionThatCouldNotBeAskedIsNotRemembered) {
  AskAccess cannot = [](const StoredService&) { return std::optional<bool>(); };
  auto tool = [](RecordStore&) -> Outcome { return json(1); };
  EXPECT_EQ(with_access(*store, calendar_service, cannot, tool).error(), Failure::denied());
  EXPECT_EQ(store->access("calendar").value(), Access::not_asked);
}

TEST_F(RecordStoreTest, PagesIdsInByteOrderAfterAKey) {
  std::vector<Change> people;
  for (const char* id : {"b", "a", "é", "B", "c"}) people.emplace_back(Record{"contact", id});
  people.emplace_back(Record{"group", "aa"});
  ASSERT_TRUE(store->apply(people));
  // Order is by the bytes of the UTF-8 text, so capitals come before small letters and "é" comes
  // after "c". The first three are B, a and b; "aa" is a group and does not count.
  EXPECT_EQ(store->ids_after("contact", "", 3).value(), (std::vector<std::string>{"B", "a", "b"}));
  EXPECT_EQ(store->ids_after("contact", "b", 3).value(), (std::vector<std::string>{"c", "é"}));
  // The key need not be an existing id: paging goes on from where "bb" would stand. That keeps
  // paging going when the last id seen has been removed meanwhile.
  EXPECT_EQ(store->ids_after("contact", "bb", 1).value(), std::vector<std::string>{"c"});
  EXPECT_EQ(store->ids_after("contact", "é", 5).value(), std::vector<std::string>{});
}

TEST_F(RecordStoreTest, PicturesAndWordsLiveBesideTheRecordAndGoWithIt) {
  // The length is given because the bytes contain a zero, at which a plain C string would end. All
  // six have to come back.
  const std::string bytes("\x89PNG\0\xff", 6);
  ASSERT_TRUE(store->apply(
      {Record{"contact", "p", "", std::nullopt, std::nullopt, {{"has_photo", true}}, "José Ångström"},
       Picture{"contact", "p", bytes}, Record{"contact", "q", "", std::nullopt, std::nullopt, {}, "Joseph"}}));
  EXPECT_EQ(store->picture("contact", "p").value(), bytes);
  // The star makes it a search by beginnings and accents are ignored, so "jose" finds both José
  // and Joseph. Their ranking is not what is tested here, hence the sort.
  auto both = store->search("contact", "\"jose\"*", 10).value();  // best match first
  std::sort(both.begin(), both.end());
  EXPECT_EQ(both, (std::vector<std::string>{"p", "q"}));
  EXPECT_EQ(store->search("contact", "\"angs\"*", 10).value(), std::vector<std::string>{"p"});
  // The same words under another kind find nothing: a search stays within its kind.
  EXPECT_EQ(store->search("group", "\"jose\"*", 10).value(), std::vector<std::string>{});
  // New words replace the old ones.
  ASSERT_TRUE(store->apply({Record{"contact", "q", "", std::nullopt, std::nullopt, {}, "Maria"}}));
  EXPECT_EQ(store->search("contact", "\"jose\"*", 10).value(), std::vector<std::string>{"p"});
  // Removing the record takes its picture and words along; otherwise a search could still return
  // an id that no longer exists.
  ASSERT_TRUE(store->apply({Removal{"contact", "p"}}));
  EXPECT_EQ(store->picture("contact", "p").value(), std::nullopt);
  EXPECT_EQ(store->search("contact", "\"jose\"*", 10).value(), std::vector<std::string>{});
  // A broken query is a failure value, not a crash.
  EXPECT_FALSE(store->search("contact", "\"", 10).has_value());
}

TEST_F(RecordStoreTest, AFilledStoreAnswersAsOneAppliedAndAFailedFillLeavesNothing) {
  // The same records through apply in one store and through fill, bodies as text, in another.
  ChangeFeed quiet, told;
  std::atomic<int> heard{0};
  told.subscribe([&] { ++heard; });
  // This store reports to the feed it is given, so the counter hears it alone; the fixture's store
  // reports to the feed of its file.
  auto filled = SqliteRecordStore::in_memory(told).value();
  const std::vector<Record> records{
      Record{"contact", "b", "", std::nullopt, std::nullopt, {{"name", "José Ångström"}, {"n", 2}}, "José Ångström"},
      Record{"contact", "a", "", std::nullopt, std::nullopt, {{"name", "Ada"}}, "Ada Lovelace"},
      Record{"group", "g", "", std::nullopt, std::nullopt, {{"name", "Math"}}, ""},
      Record{"member", "[\"g\",\"a\"]", "a", std::nullopt, std::nullopt, {{"group", "g"}}, ""},
      Record{"event", "e", "home", 1000.0, 2000.0, {{"title", "Span"}}, "Span"},
      Record{"event", "f", "home", 3000.0, std::nullopt, {{"title", "Open end"}}, "Open end"}};
  std::vector<Change> changes(records.begin(), records.end());
  // Four bytes, the first of them zero, so the length must be given here and in the fill below.
  changes.push_back(Picture{"contact", "a", std::string("\0png", 4)});
  ASSERT_TRUE(store->apply(changes));
  // The bodies go in as text already written out. Each step hands back its own error, and
  // returning it from the function ends the fill as failed.
  ASSERT_TRUE(filled.fill([&](Filling& into) -> std::expected<void, std::string> {
    for (const auto& record : records)
      if (auto put = into.record(
              {record.kind, record.id, record.parent, record.body.dump(), record.words, record.start, record.end});
          !put)
        return put;
    return into.picture("contact", "a", std::string("\0png", 4));
  }));
  // The whole fill is reported once, not once for each record.
  EXPECT_EQ(heard.load(), 1);
  // Puts the same questions to both stores and compares the answers, so apply serves as the
  // measure for fill. The step's name is printed with a failure.
  const auto same = [&](const std::string& step) {
    for (const char* kind : {"contact", "group", "member", "event"}) {
      EXPECT_EQ(store->find({.kind = kind}).value(), filled.find({.kind = kind}).value()) << step << kind;
      EXPECT_EQ(store->ids_after(kind, "", 10).value(), filled.ids_after(kind, "", 10).value()) << step << kind;
      EXPECT_EQ(store->unworded(kind).value(), filled.unworded(kind).value()) << step << kind;
    }
    EXPECT_EQ(store->find({.kind = "member", .parents = std::vector<std::string>{"a"}}).value(),
              filled.find({.kind = "member", .parents = std::vector<std::string>{"a"}}).value())
        << step;
    // Spans answer reads by time as apply's do.
    for (const auto& [from, to] : {std::pair{0.0, 1500.0}, std::pair{2500.0, 4000.0}, std::pair{2000.0, 2999.0}}) {
      // The event from 1000 to 2000 meets only the first range, and the open one at 3000 only the
      // second. The third begins just where the first event ends and should hold neither.
      const Query span{.kind = "event", .from = from, .to = to};
      EXPECT_EQ(store->find(span).value(), filled.find(span).value()) << step << from;
    }
    for (const char* match : {"\"jose\"*", "\"angs\"*", "\"love\"*", "\"smith\"*"})
      EXPECT_EQ(store->search("contact", match, 10).value(), filled.search("contact", match, 10).value())
          << step << match;
    EXPECT_EQ(store->picture("contact", "a").value(), filled.picture("contact", "a").value()) << step;
  };
  // Changes before the first search and after it: the name-search index and the indexes answer as
  // apply's do either way.
  const std::vector<std::vector<Change>> later{
      {Record{"contact", "c", "", std::nullopt, std::nullopt, {}, "Grace Smith"}, Removal{"contact", "b"}},
      {Record{"contact", "a", "", std::nullopt, std::nullopt, {}, "Ada Smith"}, Removal{"contact", "c"},
       Record{"contact", "d", "", std::nullopt, std::nullopt, {}, "José Lovelace"}}};
  // same() searches, so the first round of changes reaches the filled store before any search and
  // the second round after one.
  for (std::size_t i = 0; i < later.size(); ++i) {
    ASSERT_TRUE(store->apply(later[i]));
    ASSERT_TRUE(filled.apply(later[i]));
    same("later " + std::to_string(i));
  }

  // A fill that fails part-way writes nothing, tells no one, and the store works on.
  auto failing = SqliteRecordStore::in_memory(told).value();
  // The earlier fill and its later changes were heard on this feed too, so the count starts again.
  heard = 0;
  // The first record is accepted before the error, so there is something that has to be taken
  // back.
  auto failed = failing.fill([&](Filling& into) -> std::expected<void, std::string> {
    if (auto put = into.record({"contact", "x", "", "{}", "Xavier"}); !put) return put;
    return std::unexpected(std::string("the book could not be read"));
  });
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error(), "the book could not be read");
  EXPECT_EQ(heard.load(), 0);
  // The accepted record is gone as well; a half-filled store would look like a complete one.
  EXPECT_TRUE(failing.ids_after("contact", "", 10).value().empty());
  ASSERT_TRUE(failing.apply({Record{"contact", "y", "", std::nullopt, std::nullopt, {}, "Yusuf"}}));
  EXPECT_EQ(failing.search("contact", "\"yus\"*", 10).value(), std::vector<std::string>{"y"});
}

// 152 rows in all: 75 people, 75 memberships and two repeated people. The second p103 comes two
// rows after the first, the second p110 at the very end.
TEST_F(RecordStoreTest, AFillOfManyRowsAtOnceAnswersAsTheSameRecordsApplied) {
  // More rows than one statement takes, and a few over: people with words, each with a membership
  // given none; two people twice (in one statement and across two), the later row counting, as
  // apply's later change does.
  ChangeFeed quiet;
  auto filled = SqliteRecordStore::in_memory(quiet).value();
  std::vector<Record> records;
  std::vector<RecordText> texts;
  std::vector<std::string> members;
  for (int i = 0; i < 75; ++i) {
    // Counting from 100 keeps every id at three digits, so text order and number order agree.
    const auto id = "p" + std::to_string(100 + i);
    const auto words = (i % 2 ? "Ada Lovelace " : "José Ångström ") + std::to_string(i);
    records.push_back(Record{"contact", id, "", std::nullopt, std::nullopt, {{"n", i}}, words});
    texts.push_back({"contact", id, "", records.back().body.dump(), words});
    const auto member = "[\"g\",\"" + id + "\"]";
    members.push_back(member);
    records.push_back(Record{"member", member, id, std::nullopt, std::nullopt, {{"group", "g"}}, ""});
    // No words at all here, while the record given to apply has empty words. Only the first leaves
    // a record marked as never given any, so unworded is checked on its own at the end and not
    // compared between the stores.
    texts.push_back({"member", member, id, records.back().body.dump(), std::nullopt});
    if (i == 3) {
      records.push_back(Record{"contact", id, "", std::nullopt, std::nullopt, {{"n", "twice"}}, "Eva Okafor"});
      texts.push_back({"contact", id, "", records.back().body.dump(), "Eva Okafor"});
    }
  }
  records.push_back(Record{"contact", "p110", "", std::nullopt, std::nullopt, {{"n", "again"}}, "Grace Hopper"});
  texts.push_back({"contact", "p110", "", records.back().body.dump(), "Grace Hopper"});
  ASSERT_TRUE(store->apply(std::vector<Change>(records.begin(), records.end())));
  // The indexes made part-way, as a load makes them while its last rows come: the rest indexed as
  // they go.
  ASSERT_TRUE(filled.fill([&](Filling& into) -> std::expected<void, std::string> {
    const std::span<const RecordText> all(texts);
    if (auto put = into.records(all.first(40)); !put) return put;
    // The first 40 rows are indexed together here, the remaining 112 as they are added. Since p110
    // stands in both parts, its later row must also replace words that are already indexed.
    if (auto made = into.index_now(); !made) return made;
    return into.records(all.subspan(40));
  }));

  for (const char* kind : {"contact", "member"}) {
    EXPECT_EQ(store->find({.kind = kind}).value(), filled.find({.kind = kind}).value()) << kind;
    EXPECT_EQ(store->ids_after(kind, "", 100).value(), filled.ids_after(kind, "", 100).value()) << kind;
  }
  EXPECT_EQ(store->find({.kind = "member", .parents = std::vector<std::string>{"p140"}}).value(),
            filled.find({.kind = "member", .parents = std::vector<std::string>{"p140"}}).value());
  for (const char* match : {"\"jose\"*", "\"love\"*", "\"grace\"*", "\"110\"*"}) {
    // Many people share the same words, 37 of them José once p110 has become Grace, so equal ranks
    // may come in any order and both lists are sorted first.
    auto one = store->search("contact", match, 100).value();
    auto other = filled.search("contact", match, 100).value();
    std::sort(one.begin(), one.end());
    std::sort(other.begin(), other.end());
    EXPECT_EQ(one, other) << match;
  }
  // The repeated people are found by their later words, which shows that the last row counted.
  EXPECT_EQ(filled.search("contact", "\"grace\"*", 10).value(), std::vector<std::string>{"p110"});
  EXPECT_EQ(filled.search("contact", "\"okafor\"*", 10).value(), std::vector<std::string>{"p103"});
  EXPECT_TRUE(filled.unworded("contact").value().empty());
  // Memberships were given no words, and are named so.
  std::sort(members.begin(), members.end());
  // Ids come back in byte order, hence the sort above.
  EXPECT_EQ(filled.unworded("member").value(), members);
}

TEST_F(RecordStoreTest, WordsGivenLaterAreNoChangeToHearOf) {
  ASSERT_TRUE(store->apply(
      {Record{"contact", "named", "", std::nullopt, std::nullopt, {}, "Ada"}, Record{"contact", "nameless"}}));
  EXPECT_TRUE(store->unworded("contact").value().empty());  // a record without words was still looked at
  auto db = Database::open(file);
  // Written past the store, so nothing has noted any words for it. That is what unworded is there
  // to find.
  ASSERT_TRUE(db->query("INSERT INTO records(kind, id, body) VALUES('contact', 'foreign', '{}')"));
  EXPECT_EQ(store->unworded("contact").value(), std::vector<std::string>{"foreign"});
  std::atomic<int> heard{0};
  feed_for(file).subscribe([&] { ++heard; });
  ASSERT_TRUE(store->set_words("contact", "foreign", "Grace Hopper"));
  // Words only help searching; the record itself did not change, so listeners are not told.
  EXPECT_EQ(heard.load(), 0);
  EXPECT_TRUE(store->unworded("contact").value().empty());
  EXPECT_EQ(store->search("contact", "\"hopp\"*", 5).value(), std::vector<std::string>{"foreign"});
}

// Another program may write rows of other types or bodies that are not JSON: a read answers that
// a record could not be read, as documents and as stored texts alike.
TEST_F(RecordStoreTest, RowsWrittenElsewhereThatCannotBeReadFailTheRead) {
  ASSERT_TRUE(store->apply({Record{"contact", "fine", "", std::nullopt, std::nullopt, {{"given_name", "Ada"}}}}));
  // Bodies as stored, one by one.
  const auto bodies = [&]() -> std::expected<std::vector<std::string>, std::string> {
    std::vector<std::string> seen;
    // The record is only a view into what is being read, so its id and body are copied into
    // strings.
    auto read = store->each_stored({.kind = "contact"}, [&](const StoredView& record) {
      seen.push_back(std::string(record.id) + " " + std::string(record.body));
      return true;
    });
    if (!read) return std::unexpected(read.error());
    return seen;
  };
  EXPECT_EQ(bodies().value(), std::vector<std::string>{R"(fine {"given_name":"Ada"})"});
  auto db = Database::open(file);
  // Blobs keep their type in text columns.
  const char* rows[] = {"INSERT INTO records(kind, id, body) VALUES('contact', 'blob', x'7B7D')",
                        "INSERT INTO records(kind, id, body) VALUES('contact', x'6964', '{}')",
                        "INSERT INTO records(kind, id, parent, body) VALUES('contact', 'p', x'70', '{}')",
                        "INSERT INTO records(kind, id, body) VALUES('contact', 'bad', '{')"};
  // Each bad row is tried alone beside the good one. A single one is enough to fail the whole
  // find: leaving it out silently would pass for a complete answer.
  for (const char* row : rows) {
    ASSERT_TRUE(db->query(row)) << row;
    auto found = store->find({.kind = "contact"});
    ASSERT_FALSE(found.has_value()) << row;
    EXPECT_EQ(found.error(), unreadable_record) << row;
    auto as_stored = bodies();
    // The last row is of the right type and only its JSON is broken. each_stored hands the text
    // over without parsing it, so it succeeds there, while find has to parse and fails. The other
    // three rows fail both.
    EXPECT_EQ(as_stored.has_value(), std::string_view(row).ends_with("'{')")) << row;
    if (!as_stored) {
      EXPECT_EQ(as_stored.error(), unreadable_record) << row;
    }
    // Leaves only the good row. An id stored as a blob differs from any text, so that row goes
    // too.
    ASSERT_TRUE(db->query("DELETE FROM records WHERE id != 'fine'"));
  }
  EXPECT_EQ(store->find({.kind = "contact", .ids = std::vector<std::string>{"fine"}}).value().size(), 1u);
}

TEST_F(RecordStoreTest, AWriteByAnotherConnectionIsSeenAtTheNextLook) {
  std::atomic<int> heard{0};
  feed_for(file).subscribe([&] { ++heard; });
  EXPECT_FALSE(store->changed_elsewhere().value());
  ASSERT_TRUE(store->apply({Record{"event", "own"}}));
  const int own = heard.load();
  EXPECT_FALSE(store->changed_elsewhere().value());  // its own writes are not news
  auto other = SqliteRecordStore::open(file);
  // Both stores are in this process, so the feed is told once by this write itself. The look below
  // adds one more report, which is how a write from another program would be heard.
  ASSERT_TRUE(other->apply({Record{"event", "theirs"}}));
  const int told = heard.load();
  EXPECT_TRUE(store->changed_elsewhere().value());
  EXPECT_EQ(heard.load(), told + 1);
  // A look uses up the news: the same write is not reported again.
  EXPECT_FALSE(store->changed_elsewhere().value());
  EXPECT_GT(told, own);
}

// A store's first look may come long after it opened (a busy worker): a write another program made
// meanwhile is still news then.
TEST_F(RecordStoreTest, AWriteByAnotherConnectionBeforeTheFirstLookIsSeenByIt) {
  auto other = SqliteRecordStore::open(file);
  ASSERT_TRUE(other->apply({Record{"event", "theirs"}}));
  // What counts as new is measured from the opening of the store in SetUp, not from the first
  // look; otherwise this write would be missed.
  EXPECT_TRUE(store->changed_elsewhere().value());
  EXPECT_FALSE(store->changed_elsewhere().value());
}

// The services' workers open the shared access file at the same moment on a first start: each
// open waits for the others instead of answering that the file is locked.
TEST_F(RecordStoreTest, OpensOfANewFileAtOnceAllSucceed) {
  // A new name each round, because only the first opening of a file has to create it. Repeating
  // makes it likelier that the openings really collide.
  for (int round = 0; round < 20; ++round) {
    const auto shared = folder / ("access-" + std::to_string(round) + ".sqlite");
    // One slot for each thread, made before they start, so no lock is needed and a failure can be
    // told after the join.
    std::vector<std::string> failures(6);
    std::atomic<int> ready{0};
    std::vector<std::thread> threads;
    for (std::size_t t = 0; t < failures.size(); ++t)
      threads.emplace_back([&, t] {
        // Each thread waits until all six are running, so that the openings fall as close together
        // as possible.
        ++ready;
        while (ready.load() < static_cast<int>(failures.size())) std::this_thread::yield();
        auto opened = SqliteRecordStore::open(shared);
        if (!opened)
          failures[t] = opened.error();
        else if (auto access = opened->access("calendar"); !access)
          failures[t] = access.error();
      });
    for (auto& thread : threads) thread.join();
    for (const auto& failure : failures) EXPECT_EQ(failure, "") << "round " << round;
  }
}

TEST_F(RecordStoreTest, LinksInPlaceOfAStoreAreRefused) {
  char pattern[] = "/tmp/tovra-elsewhere-XXXXXX";
  const std::filesystem::path elsewhere = ::mkdtemp(pattern);
  const auto planted = folder / "contacts.sqlite";
  // The link's target does not exist. Had the link been followed, opening would have created a
  // database in the other folder.
  std::filesystem::create_symlink(elsewhere / "kept.sqlite", planted);
  auto opened = SqliteRecordStore::open(planted);
  ASSERT_FALSE(opened.has_value());
  EXPECT_NE(opened.error().find("is a link"), std::string::npos) << opened.error();
  std::filesystem::remove(planted);
  // Now the store's own path is free and the link stands where SQLite keeps its shared memory
  // file. The names beside the database have to be checked as well.
  std::filesystem::create_symlink(elsewhere / "kept.sqlite-shm", folder / "contacts.sqlite-shm");
  EXPECT_FALSE(SqliteRecordStore::open(planted).has_value());
  // Still empty after both tries, so the refusals came before anything was written through a link.
  EXPECT_TRUE(std::filesystem::is_empty(elsewhere));
  std::filesystem::remove_all(elsewhere);
}

// Access checks share one connection per file, so a burst leaves no descriptors behind. (Photos:
// a service whose records are a file of ours.)
TEST(StoreAccess, ABurstOfChecksKeepsOneConnection) {
  const auto& service = photos::photos_service;
  char pattern[] = "/tmp/tovra-burst-XXXXXX";
  const std::filesystem::path home = ::mkdtemp(pattern);
  ASSERT_TRUE(use_folder(home));
  // Counts this process's open descriptors. The one used for reading the folder is itself counted,
  // but equally each time, so the comparison holds.
  const auto open_files = [] {
    return std::distance(std::filesystem::directory_iterator("/proc/self/fd"), std::filesystem::directory_iterator());
  };
  // Makes the file and closes it again at the end of the statement.
  ASSERT_TRUE(SqliteRecordStore::open(file_of(service)).has_value());  // a file to read the record from
  // Also opens the shared connection, which has to happen before the count is taken; otherwise the
  // burst would seem to leave one descriptor more.
  EXPECT_EQ(access_state(service).value(), "not_asked");
  const auto before = open_files();
  std::vector<std::thread> threads;
  std::atomic<int> not_asked{0};
  for (int t = 0; t < 8; ++t)
    threads.emplace_back([&] {
      // A failed check becomes an empty text and adds 0, so the full 8 times 250, or 2000, is
      // reached only if every check succeeded.
      for (int i = 0; i < 250; ++i) not_asked += access_state(service).value_or("") == "not_asked";
    });
  for (auto& thread : threads) thread.join();
  EXPECT_EQ(not_asked.load(), 2000);
  EXPECT_EQ(open_files(), before);
  std::filesystem::remove_all(home);
}

// A service whose file was never made has no record: the check makes no file (and opens no
// store at start), while a link in its place is refused as before.
TEST(StoreAccess, NoFileIsNotAskedAndStaysNoFile) {
  const auto& service = photos::photos_service;
  char pattern[] = "/tmp/tovra-nofile-XXXXXX";
  const std::filesystem::path home = ::mkdtemp(pattern);
  ASSERT_TRUE(use_folder(home));
  const auto file = file_of(service);
  EXPECT_EQ(access_state(service).value(), "not_asked");
  // Looks at the path itself without following a link, so anything left there would be noticed.
  EXPECT_FALSE(std::filesystem::exists(std::filesystem::symlink_status(file)));
  std::filesystem::create_symlink(home / "elsewhere.sqlite", file);
  // The target is missing, so a check that followed the link would take it for no file and answer
  // not_asked. It must fail instead, and must not create the target.
  EXPECT_FALSE(access_state(service).has_value());
  EXPECT_FALSE(std::filesystem::exists(home / "elsewhere.sqlite"));
  std::filesystem::remove_all(home);
}

TEST(RecordIds, AreRandomHex) {
  auto a = new_id(), b = new_id();
  // Two hex digits for each byte, so 16 bytes.
  EXPECT_EQ(a.size(), 32u);
  EXPECT_NE(a, b);
  EXPECT_EQ(a.find_first_not_of("0123456789abcdef"), std::string::npos);
}

}  // namespace
