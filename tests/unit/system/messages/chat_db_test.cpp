// The Messages database reader against a chat.db made here: the stored queries, opening, times,
// texts, limits, orders, search, reactions, attachments, conversations and the fingerprint.

#include "system/messages/chat_db.hpp"
#include "support/chat_db_fixture.hpp"
#include "support/standin.hpp"
#include "system/messages/attachment_rows.hpp"

#include <gtest/gtest.h>

#include <cerrno>

namespace {

using namespace system_requests;
using namespace system_requests::messages;
using testsupport::ChatDb;
using testsupport::stored_ns;
using Msg = ChatDb::Message;

// The Unix seconds that a stored date of 0 stands for; expected times below are this plus the
// stored offset.
constexpr double epoch = 978307200;

// Gives each test its own folder with a chat.db path in it. A test first builds and fills the
// database through make(), then reads it through connect(), which opens it the way the reader
// does.
class ChatDbReader : public ::testing::Test {
 protected:
  void SetUp() override {
    folder_ = testsupport::make_temp_home();
    path_ = folder_ / "chat.db";
  }
  void TearDown() override { std::filesystem::remove_all(folder_); }

  ChatDb make(bool emoji = true) { return ChatDb::create(path_, emoji); }
  stores::Database connect() {
    auto db = chat_db::open(path_);
    EXPECT_TRUE(db) << (db ? "" : db.error().text);
    return std::move(*db);
  }
  // Keeps the order of the list, so comparing ids checks the sorting as well as the selection.
  std::vector<std::string> ids(const std::vector<rules::MessageRecord>& list) {
    std::vector<std::string> out;
    for (const auto& m : list) out.push_back(m.id);
    return out;
  }

  std::filesystem::path folder_, path_;
};

TEST(MessagesQueries, StoredTextsHaveTheirLengths) {
  // These lengths pin the stored SQL to the character. An intended edit of a query must change its
  // number here too.
  EXPECT_EQ(chat_db::message_select.size(), 388u);
  EXPECT_EQ(chat_db::conversation_select.size(), 266u);
  EXPECT_EQ(chat_db::one_to_one_select.size(), 311u);
  EXPECT_EQ(chat_db::reaction_target.size(), 275u);
  EXPECT_EQ(chat_db::reaction_types.size(), 105u);
  EXPECT_EQ(attachment_rows::of_message_query.size(), 221u);
  // Clauses in their fixed order, then the order clause by precedence.
  const auto all = chat_db::message_query({1.0, 2.0, 3.0, "c", "a"});
  const auto tail = all.substr(chat_db::message_select.size());
  EXPECT_TRUE(
      tail.starts_with(" AND cmj.chat_id = ? AND m.ROWID > ? AND m.date >= ? AND m.date < ? AND ((m.is_from_me"));
  EXPECT_TRUE(tail.ends_with(" AND r.date >= ?)) ORDER BY m.ROWID"));
  // A filter on after reads oldest first by ROWID, and it wins over the conversation order when
  // both are set, as the query above shows. A conversation alone sorts by the join table's date,
  // and no filter by the message's own date.
  EXPECT_TRUE(chat_db::message_query({.after = "a"}).ends_with(" ORDER BY m.ROWID"));
  EXPECT_TRUE(chat_db::message_query({.conversation = "c"}).ends_with(" ORDER BY cmj.message_date DESC, m.ROWID DESC"));
  EXPECT_TRUE(chat_db::message_query({}).ends_with(
      " WHERE m.item_type = 0 AND m.associated_message_type = 0 ORDER BY m.date DESC, m.ROWID DESC"));
}

// Another program's texts come out as UTF-8: each byte that is not, and each NUL, one U+FFFD.
TEST(MessagesQueries, AnotherProgramsTextsAreMendedAByteAtATime) {
  auto db = stores::Database::open_memory();
  ASSERT_TRUE(db) << db.error();
  const std::pair<const char*, std::string> cases[] = {
      {"61C3A5", "a\u00e5"},
      {"610062", "a\uFFFDb"},
      {"00", "\uFFFD"},
      {"FF", "\uFFFD"},
      {"E282", "\uFFFD\uFFFD"},
      {"C080", "\uFFFD\uFFFD"},
      {"61FF0062", "a\uFFFD\uFFFDb"},
  };
  for (const auto& [hex, text] : cases) {
    // Casting a blob literal to TEXT lets SQLite hold bytes that are not valid UTF-8. For example,
    // E282 is a three-byte character cut short and gives two replacement marks, one for each byte,
    // not one for the sequence.
    auto cursor = db->cursor("SELECT CAST(X'" + std::string(hex) + "' AS TEXT)");
    ASSERT_TRUE(cursor) << cursor.error();
    ASSERT_TRUE((*cursor)->start({}));
    ASSERT_EQ((*cursor)->step(), true);
    EXPECT_EQ((*cursor)->text(0), text) << hex;
  }
}

TEST(MessagesFileUrls, LocalPathsOnly) {
  // The scheme and localhost match in either case, and the host must be empty or localhost.
  // Percent escapes are decoded, but %00 makes the whole URL unusable because a path cannot hold a
  // NUL.
  const std::vector<std::pair<std::string, std::optional<std::string>>> cases = {
      {"file:///a/b%20c.png", "/a/b c.png"}, {"FILE://LOCALHOST/x", "/x"},
      {"file://host/x", std::nullopt},       {"file:relative/x", std::nullopt},
      {"file:///a%00b", std::nullopt},       {"file:///%E2%9C%93", "/\xE2\x9C\x93"},
      {"http://localhost/x", std::nullopt},  {"/plain/path", std::nullopt},
      {"~/Library/x", std::nullopt},         {"", std::nullopt},
  };
  for (const auto& [url, path] : cases) EXPECT_EQ(attachment_rows::local_path_of_url(url), path) << url;
}

TEST(MessagesTime, StoredAndBound) {
  EXPECT_EQ(chat_db::seconds_of_stored(0), epoch);
  EXPECT_EQ(chat_db::seconds_of_stored(5), epoch + 5);
  // Stored dates come in two units, told apart by size: 100'000'000'000 is still read as seconds,
  // while 500'000'000'000 is read as nanoseconds and gives 500 s. Negative values follow the same
  // rule by magnitude.
  EXPECT_EQ(chat_db::seconds_of_stored(100'000'000'000), epoch + 1e11);
  EXPECT_EQ(chat_db::seconds_of_stored(500'000'000'000), epoch + 500);
  EXPECT_EQ(chat_db::seconds_of_stored(-500'000'000'000), epoch - 500);
  // Binding goes one way only, to nanoseconds: 1.5 s becomes 1'500'000'000.
  EXPECT_EQ(chat_db::stored_of_seconds(epoch + 1.5), 1'500'000'000);
  EXPECT_EQ(chat_db::stored_of_seconds(epoch - 1e-10), 0);  // truncated toward zero
  // Out-of-range times are clamped to the ends of the integer range, since converting such a
  // double directly is undefined.
  EXPECT_EQ(chat_db::stored_of_seconds(1e300), std::numeric_limits<std::int64_t>::max());
  EXPECT_EQ(chat_db::stored_of_seconds(-1e300), std::numeric_limits<std::int64_t>::min());
}

TEST_F(ChatDbReader, OpensReadOnlyOrSaysWhy) {
  // The file does not exist yet, so this is a problem, not a denial.
  auto missing = chat_db::open(path_);
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().kind, Failure::Kind::problem);
  EXPECT_TRUE(missing.error().text.starts_with("Messages could not be read: ")) << missing.error().text;
  make();
  for (int refused : {EPERM, EACCES}) {
    // The second argument replaces the file check and returns an errno value. EPERM and EACCES
    // both mean denied; EIO further down stays a problem.
    auto denied = chat_db::open(path_, [refused](const std::filesystem::path&) { return refused; });
    ASSERT_FALSE(denied);
    EXPECT_EQ(denied.error(), Failure::denied());
  }
  auto other = chat_db::open(path_, [](const std::filesystem::path&) { return EIO; });
  ASSERT_FALSE(other);
  EXPECT_EQ(other.error().kind, Failure::Kind::problem);
  auto db = chat_db::open(path_);
  ASSERT_TRUE(db);
  auto fingerprint = chat_db::fingerprint(*db);
  ASSERT_TRUE(fingerprint);
  // A database without messages gives zeros, not an error.
  EXPECT_EQ(*fingerprint, (chat_db::Fingerprint{0, 0, 0}));
  // The connection cannot write.
  auto write = db->cursor("DELETE FROM message");
  ASSERT_TRUE(write);
  ASSERT_TRUE((*write)->start({}));
  // Preparing and starting the statement succeed; SQLite refuses the write only when the statement
  // is stepped.
  EXPECT_FALSE((*write)->step());
}

TEST_F(ChatDbReader, DatesDeliveryAndSenders) {
  auto fx = make();
  const auto kim = fx.handle("kim@example.se");
  const auto chat = fx.chat("chat-1", {kim});
  struct Case {
    std::optional<std::int64_t> date;
    double sent;
  };
  // A missing date counts as 0. The last two cases sit on either side of the change from seconds
  // to nanoseconds.
  const std::vector<Case> dates = {
      {std::nullopt, epoch}, {5, epoch + 5}, {100'000'000'000, epoch + 1e11}, {500'000'000'000, epoch + 500}};
  for (std::size_t i = 0; i < dates.size(); ++i)
    fx.message({.guid = "d" + std::to_string(i), .chat = chat, .handle = kim, .text = "t", .date = dates[i].date});
  // Delivered and read times are set on a message from someone else, and the reader must drop
  // both.
  fx.message({.guid = "theirs", .chat = chat, .handle = kim, .text = "t", .date = 1, .delivered = 7, .read = 8});
  // For an own message the delivered time is kept, while a read time of 0 means not read and not
  // the moment epoch.
  fx.message({.guid = "mine", .chat = chat, .text = "t", .date = 2, .from_me = true, .delivered = 9, .read = 0});
  // No handle row 99 exists, so the sender is an empty text, which keeps it apart from an own
  // message, whose sender is absent. The empty service becomes absent.
  fx.message({.guid = "nobody", .chat = chat, .handle = 99, .text = "t", .date = 3, .service = ""});
  auto db = connect();
  auto list = chat_db::messages(db, {}, 100);
  ASSERT_TRUE(list) << list.error().text;
  std::map<std::string, rules::MessageRecord> by_id;
  // Keyed by id so that the checks do not depend on the order of the listing.
  for (auto& m : *list) by_id[m.id] = m;
  for (std::size_t i = 0; i < dates.size(); ++i) EXPECT_EQ(by_id["d" + std::to_string(i)].sent, dates[i].sent) << i;
  EXPECT_EQ(by_id["theirs"].delivered, std::nullopt);
  EXPECT_EQ(by_id["theirs"].read, std::nullopt);
  EXPECT_EQ(by_id["theirs"].from, "kim@example.se");
  EXPECT_EQ(by_id["mine"].from, std::nullopt);
  EXPECT_EQ(by_id["mine"].delivered, epoch + 9);
  EXPECT_EQ(by_id["mine"].read, std::nullopt);
  EXPECT_EQ(by_id["nobody"].from, "");
  EXPECT_EQ(by_id["nobody"].service, std::nullopt);
  EXPECT_EQ(by_id["theirs"].service, "iMessage");
}

TEST_F(ChatDbReader, TextsSkippedRowsAndLimits) {
  auto fx = make();
  const auto chat = fx.chat("chat-1", {fx.handle("+15550100")});
  // An object replacement character, U+FFFC, and two spaces. A text made only of these counts as
  // empty, so the reader turns to the body.
  const std::string marks = "\xEF\xBF\xBC  ";
  fx.message({.guid = "body-short",
              .chat = chat,
              .text = marks,
              .body = testsupport::typedstream_blob("from the body"),
              .date = 10});
  // The three body lengths, 13, 300 and 70'000, need one, two and more than two bytes to write
  // down, so each size of length is read.
  fx.message(
      {.guid = "body-long", .chat = chat, .body = testsupport::typedstream_blob(std::string(300, 'b')), .date = 9});
  fx.message(
      {.guid = "body-huge", .chat = chat, .body = testsupport::typedstream_blob(std::string(70'000, 'h')), .date = 8});
  // Flagged as having attachments, but no attachment is joined to it, so with its blank text there
  // is nothing to show.
  fx.message({.guid = "empty-flagged", .chat = chat, .text = marks, .date = 20, .has_attachments = true});
  fx.message({.guid = "empty", .chat = chat, .date = 21});
  // Both sources hold text here, and the column is preferred over the body.
  fx.message({.guid = "column-wins",
              .chat = chat,
              .text = "column",
              .body = testsupport::typedstream_blob("body"),
              .date = 7});
  fx.message({.guid = "reaction",
              .chat = chat,
              .text = "Loved x",
              .date = 30,
              .associated_type = 2000,
              .associated_guid = "p:0/column-wins"});
  fx.message({.guid = "group-event", .chat = chat, .text = "renamed", .date = 31, .item_type = 2});
  auto db = connect();
  // By date the first four rows are the group event 31, the reaction 30, empty 21 and
  // empty-flagged 20. A limit applied before skipping them would return nothing.
  auto two = chat_db::messages(db, {}, 2);
  ASSERT_TRUE(two) << two.error().text;
  // The empty rows, the reaction and the group event neither show nor use up the limit.
  EXPECT_EQ(ids(*two), (std::vector<std::string>{"body-short", "body-long"}));
  EXPECT_EQ((*two)[0].text, "from the body");
  EXPECT_EQ((*two)[1].text, std::string(300, 'b'));
  auto all = chat_db::messages(db, {}, 10);
  ASSERT_TRUE(all);
  EXPECT_EQ(ids(*all), (std::vector<std::string>{"body-short", "body-long", "body-huge", "column-wins"}));
  EXPECT_EQ((*all)[2].text->size(), 70'000u);
  EXPECT_EQ((*all)[3].text, "column");
}

// A column holding another type than the reader expects fails the whole listing; nothing partial.
TEST_F(ChatDbReader, AColumnOfAnotherTypeIsTheReadFailure) {
  auto fx = make();
  const auto chat = fx.chat("c", {fx.handle("a")});
  fx.message({.guid = "first", .chat = chat, .text = "0", .date = 1});
  fx.message({.guid = "fine", .chat = chat, .text = "ok", .date = 2});
  fx.message({.guid = "odd", .chat = chat, .text = "x", .date = 3});
  // SQLite keeps a text that is not a number as text even in an integer column, so the row is
  // stored with the wrong type.
  fx.exec("UPDATE message SET date = 'soon' WHERE guid = 'odd'");
  auto db = connect();
  // Oldest first after "first": fine, then odd.
  auto list = chat_db::messages(db, {.after = "first"}, 10);
  ASSERT_FALSE(list);
  EXPECT_EQ(list.error().text, "Messages could not be read: the column date holds text, not an integer");
  // The limit counts finished messages, and reading stops there, so the bad row is never decoded.
  auto one = chat_db::messages(db, {.after = "first"}, 1);  // the limit is reached before the odd row
  ASSERT_TRUE(one);
  EXPECT_EQ(ids(*one), std::vector<std::string>{"fine"});
  // The date is valid again, so the failure now has to come from the body column, which holds text
  // where a blob is expected.
  fx.exec("UPDATE message SET date = 3, attributedBody = 'not a blob' WHERE guid = 'odd'");
  EXPECT_FALSE(chat_db::messages(db, {.after = "first"}, 10));
}

TEST_F(ChatDbReader, FiltersAndOrders) {
  auto fx = make();
  const auto a = fx.chat("chat-a", {fx.handle("a@x.se")});
  const auto b = fx.chat("chat-b", {fx.handle("b@x.se")});
  fx.message({.guid = "m1", .chat = a, .text = "1", .date = stored_ns(100)});
  // The dates are not in insertion order, so each expected list shows whether it was sorted by
  // date or by ROWID.
  fx.message({.guid = "m2", .chat = b, .text = "2", .date = stored_ns(400)});
  fx.message({.guid = "m3", .chat = a, .text = "3", .date = stored_ns(300)});
  fx.message(
      {.guid = "m4", .chat = a, .text = "4", .date = stored_ns(200), .from_me = true, .delivered = stored_ns(900)});
  fx.message({.guid = "m5", .chat = a, .text = "5", .date = stored_ns(250)});
  // The reaction comes at 950 and points at m1, whose own date is only 100, so m1 can match
  // changed_since only through it.
  fx.message({.guid = "r1",
              .chat = a,
              .handle = 1,
              .date = stored_ns(950),
              .associated_type = 2001,
              .associated_guid = "bp:m1"});
  fx.analyze();
  auto db = connect();
  const auto list = [&](chat_db::Filter filter) {
    auto got = chat_db::messages(db, filter, 50);
    EXPECT_TRUE(got) << got.error().text;
    return got ? ids(*got) : std::vector<std::string>{};
  };
  using V = std::vector<std::string>;
  EXPECT_EQ(list({}), (V{"m2", "m3", "m5", "m4", "m1"}));
  EXPECT_EQ(list({.conversation = "chat-a"}), (V{"m3", "m5", "m4", "m1"}));
  // Sorted by ROWID; by date it would be m4, m5, m3.
  EXPECT_EQ(list({.after = "m2"}), (V{"m3", "m4", "m5"}));
  // The lower bound is included and the upper is not: m4 at exactly 200 is in, m3 at exactly 300
  // is out.
  EXPECT_EQ(list({.since = epoch + 200, .before = epoch + 300}), (V{"m5", "m4"}));
  // Delivered since, or reacted to since; oldest first.
  EXPECT_EQ(list({.changed_since = epoch + 800}), (V{"m1", "m4"}));
  // 960 lies after both the delivery at 900 and the reaction at 950.
  EXPECT_EQ(list({.changed_since = epoch + 960}), V{});

  // The conversation exists, so the missing message is what gets reported.
  auto gone = chat_db::messages(db, {.since = epoch, .conversation = "chat-a", .after = "nope"}, 5);
  ASSERT_FALSE(gone);
  EXPECT_EQ(gone.error().text, rules::message_gone);
  auto no_chat = chat_db::messages(db, {.conversation = "nope"}, 5);
  ASSERT_FALSE(no_chat);
  EXPECT_EQ(no_chat.error().text, rules::conversation_gone);
  auto reacted = chat_db::messages(db, {.after = "m2"}, 50);
  ASSERT_TRUE(reacted);
  // The first row is m3; the reaction in the same chat belongs to m1 and must not be attached to
  // it.
  EXPECT_TRUE((*reacted)[0].reactions.empty());
}

TEST_F(ChatDbReader, Search) {
  auto fx = make();
  const auto a = fx.chat("chat-a", {fx.handle("a@x.se")});
  const auto b = fx.chat("chat-b", {fx.handle("b@x.se")});
  const auto file = fx.attachment("att-1", "/tmp/hello.png", "hello.png");
  // The newest message has no text, only a file named hello.png. It must not be found, so file
  // names are not searched.
  fx.attach(fx.message({.guid = "only-file", .chat = a, .date = 50, .has_attachments = true}), file);
  fx.message({.guid = "h1", .chat = a, .text = "hello there", .date = 10});
  fx.message({.guid = "h2", .chat = b, .text = "Say HELLO", .date = 20});
  // The only match whose text is in the body, so the search has to decode bodies as well as read
  // the column.
  fx.message({.guid = "h3", .chat = a, .body = testsupport::typedstream_blob("STRASSE hello"), .date = 30});
  fx.message({.guid = "x", .chat = a, .text = "nothing", .date = 40});
  fx.attach(fx.message({.guid = "h4", .chat = b, .text = "Straße", .date = 5, .has_attachments = true}), file);
  auto db = connect();
  auto found = chat_db::search(db, "HELLO", std::nullopt, 50);
  ASSERT_TRUE(found) << found.error().text;
  EXPECT_EQ(ids(*found), (std::vector<std::string>{"h3", "h2", "h1"}));
  // The two newer messages that do not match, at 50 and 40, do not use up the limit.
  auto limited = chat_db::search(db, "hello", std::nullopt, 2);
  ASSERT_TRUE(limited);
  EXPECT_EQ(ids(*limited), (std::vector<std::string>{"h3", "h2"}));
  auto in_a = chat_db::search(db, "hello", std::string("chat-a"), 50);
  ASSERT_TRUE(in_a);
  EXPECT_EQ(ids(*in_a), (std::vector<std::string>{"h3", "h1"}));
  // Case is ignored beyond ASCII, but ß is not treated as ss: Straße is found and STRASSE is not.
  auto unicode = chat_db::search(db, "STRAßE", std::nullopt, 50);
  ASSERT_TRUE(unicode);
  EXPECT_EQ(ids(*unicode), (std::vector<std::string>{"h4"}));
  EXPECT_EQ((*unicode)[0].attachments.size(), 1u);
  auto missing = chat_db::search(db, "hello", std::string("nope"), 50);
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().text, rules::conversation_gone);
}

// Runs once with the emoji column and once without it, since the reader has to work with either
// layout of the message table.
TEST_F(ChatDbReader, ReactionsInEachGuidFormAndBothSchemas) {
  for (bool emoji : {true, false}) {
    auto fx = make(emoji);
    const auto a = fx.handle("A"), b = fx.handle("B");
    const auto chat = fx.chat("chat-1", {a, b});
    fx.message({.guid = "old", .chat = chat, .text = "older", .date = 1});
    fx.message({.guid = "X", .chat = chat, .text = "target", .date = 2});
    fx.message({.guid = "Y", .chat = chat, .text = "other", .date = 3});
    const auto react = [&](std::string guid, std::int64_t handle, std::int64_t type, std::string associated,
                           std::optional<std::string> emoji_text = std::nullopt) {
      // Without the column there is nowhere to store the emoji, so none is passed.
      fx.message({.guid = guid,
                  .chat = chat,
                  .handle = handle,
                  .date = 4,
                  .associated_type = type,
                  .associated_guid = associated,
                  .emoji = emoji ? emoji_text : std::nullopt});
    };
    // A's reactions to X cancel out: 2001 replaces the earlier 2000, and 3001 takes 2001 back. B's
    // 2003 remains and reads as laugh. The targets are written in three ways, as p:0/X, bp:X and a
    // bare Y.
    react("r1", a, 2000, "p:0/X");
    react("r2", a, 2001, "p:0/X");
    react("r3", b, 2003, "bp:X");
    react("r4", a, 3001, "p:0/X");
    // Type 2006 has its emoji in the extra column, so without that column no reaction is shown at
    // all.
    react("r5", a, 2006, "Y", "\xF0\x9F\x94\xA5");
    // Its target is outside the first page below, so it must show only in the full listing.
    react("r6", b, 2002, "old");
    auto db = connect();
    auto page = chat_db::messages(db, {.after = "old"}, 10);
    ASSERT_TRUE(page) << page.error().text;
    ASSERT_EQ(ids(*page), (std::vector<std::string>{"X", "Y"}));
    EXPECT_EQ((*page)[0].reactions, (std::vector<rules::ReactionRecord>{{"laugh", "B"}})) << emoji;
    if (emoji)
      EXPECT_EQ((*page)[1].reactions, (std::vector<rules::ReactionRecord>{{"\xF0\x9F\x94\xA5", "A"}}));
    else
      EXPECT_TRUE((*page)[1].reactions.empty());
    // The listing of everything reaches back to the oldest message's reactions.
    auto all = chat_db::messages(db, {}, 10);
    ASSERT_TRUE(all);
    EXPECT_EQ(all->back().id, "old");
    EXPECT_EQ(all->back().reactions, (std::vector<rules::ReactionRecord>{{"dislike", "B"}}));
  }
}

// SQLite takes at most 250,000 parameters in one statement; a page's ids go in as one.
TEST_F(ChatDbReader, APageLargerThanTheParameterLimitGetsItsReactions) {
  auto fx = make();
  const auto chat = fx.chat("c", {fx.handle("a")});
  // Makes 250'001 messages in one statement, one more than the limit. Dates rise with i, so m1 is
  // the oldest and ends up last in a listing that starts with the newest.
  fx.exec(
      "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 250001)"
      " INSERT INTO message (guid, text, date) SELECT 'm' || i, 't', i + 10 FROM n");
  // Joins all the messages made so far to the chat; without these rows the listing would not find
  // them.
  fx.exec("INSERT INTO chat_message_join (chat_id, message_id, message_date) SELECT " + std::to_string(chat) +
          ", ROWID, date FROM message");
  // The only reaction is on the last message of the page, so it is lost if the ids past the limit
  // are dropped.
  fx.message({.guid = "r", .chat = chat, .handle = 1, .date = 1, .associated_type = 2000, .associated_guid = "p:0/m1"});
  auto db = connect();
  auto all = chat_db::messages(db, {}, 300'000);
  ASSERT_TRUE(all) << all.error().text;
  ASSERT_EQ(all->size(), 250'001u);
  EXPECT_EQ(all->back().id, "m1");
  EXPECT_EQ(all->back().reactions, (std::vector<rules::ReactionRecord>{{"love", "a"}}));
}

TEST_F(ChatDbReader, AttachmentRows) {
  auto fx = make();
  const auto chat = fx.chat("chat-1", {fx.handle("a@x.se")});
  const auto m = fx.message({.guid = "m", .chat = chat, .date = 1, .has_attachments = true});
  // With no stored name, the name is the last part of the decoded path.
  fx.attach(m, fx.attachment("u", "file:///Users/me/Pictures/a%20b.jpg", std::nullopt, "image/jpeg", 12));
  // An empty stored name is treated like a missing one, and the negative size reads as 0.
  fx.attach(m, fx.attachment("l", "file://localhost/tmp/x%C3%A9.txt", "", std::nullopt, -1));
  // A URL with another host is not a local path, so it is kept as it stands. The name is A
  // followed by a combining ring, which comes out as the single character Å.
  fx.attach(m, fx.attachment("h", "file://otherhost/tmp/y.txt", "A\xCC\x8A.txt", std::nullopt, std::nullopt));
  fx.attach(m, fx.attachment("t", "~/Library/Messages/Attachments/z.heic", std::nullopt));
  fx.attach(m, fx.attachment("n", std::nullopt, std::nullopt));
  // The escaped byte FF is not UTF-8 and becomes U+FFFD in the path.
  fx.attach(m, fx.attachment("bad", "file:///tmp/%FF.bin", std::nullopt));
  auto db = connect();
  auto rows = attachment_rows::of_message(db, m);
  ASSERT_TRUE(rows) << rows.error().text;
  ASSERT_EQ(rows->size(), 6u);
  const auto& r = *rows;
  EXPECT_EQ(r[0].path, "/Users/me/Pictures/a b.jpg");
  EXPECT_EQ(r[0].name, "a b.jpg");
  EXPECT_EQ(r[0].media_type, "image/jpeg");
  EXPECT_EQ(r[0].size, 12u);
  EXPECT_EQ(r[1].path, "/tmp/x\xC3\xA9.txt");
  EXPECT_EQ(r[1].name, "x\xC3\xA9.txt");
  EXPECT_EQ(r[1].size, 0u);
  EXPECT_EQ(r[2].path, "file://otherhost/tmp/y.txt");
  EXPECT_EQ(r[2].name, "\xC3\x85.txt");  // composed
  EXPECT_EQ(r[3].path, "~/Library/Messages/Attachments/z.heic");
  EXPECT_EQ(r[3].name, "z.heic");
  // Without a stored path there is nothing to take a name from, so the path is absent and the name
  // is empty.
  EXPECT_EQ(r[4].path, std::nullopt);
  EXPECT_EQ(r[4].name, "");
  EXPECT_EQ(r[5].path, "/tmp/\xEF\xBF\xBD.bin");
  // The result has two layers: the outer one fails on a read error, the inner one is empty when no
  // attachment has that id.
  auto one = attachment_rows::with_id(db, "u");
  ASSERT_TRUE(one && *one);
  EXPECT_EQ((*one)->id, "u");
  auto none = attachment_rows::with_id(db, "zzz");
  ASSERT_TRUE(none);
  EXPECT_FALSE(*none);
}

TEST_F(ChatDbReader, Conversations) {
  auto fx = make();
  const auto a = fx.handle("+1 (555) 010-2030"), b = fx.handle("B@Example.se");
  const auto photo = fx.attachment("photo-1", "/tmp/photo.jpg", "photo.jpg", "image/jpeg", 10);
  (void)photo;
  // A 43 chat is a group even with one participant. A 45 chat is a group only when it has more
  // than one, as g45 and one show.
  const auto group43 = fx.chat("g43", {a}, 43, "Team", "iMessage", testsupport::binary_properties("photo-1"));
  // The properties name a photo with no attachment row, so the conversation has no photo instead
  // of failing.
  const auto group45 = fx.chat("g45", {a, b}, 45, std::nullopt, "", testsupport::xml_properties("photo-gone"));
  const auto one = fx.chat("one", {b}, 45, std::nullopt, "SMS");
  fx.chat("empty", {b});
  // The message's SMS wins over the chat's iMessage, and the chat's service matters only when the
  // message has none.
  fx.message({.guid = "g43-1", .chat = group43, .handle = a, .text = "hi", .date = 30, .service = "SMS"});
  fx.message({.guid = "g45-1", .chat = group45, .handle = b, .text = "yo", .date = 20, .service = std::nullopt});
  fx.message({.guid = "one-1", .chat = one, .handle = b, .text = "first", .date = 5});
  fx.message({.guid = "one-2", .chat = one, .handle = b, .date = 10});  // nothing to show
  fx.message(
      {.guid = "one-r", .chat = one, .handle = b, .date = 11, .associated_type = 2000, .associated_guid = "p:0/one-1"});
  // Inserted last but dated 4, so the last message is picked by date: one-1 at 5 beats it, and the
  // later one-2 and the reaction have nothing to show.
  fx.message({.guid = "one-3", .chat = one, .text = "mine", .date = 4, .from_me = true});
  fx.analyze();
  auto db = connect();
  auto list = chat_db::conversations(db, 3);
  ASSERT_TRUE(list) << list.error().text;
  ASSERT_EQ(list->size(), 3u);
  // The bindings refer to the list's own elements, so the list must outlive them.
  const auto& [g43r, g45r, oner] = std::tie((*list)[0], (*list)[1], (*list)[2]);
  EXPECT_EQ(g43r.id, "g43");
  EXPECT_TRUE(g43r.group);
  EXPECT_EQ(g43r.service, "SMS");
  ASSERT_TRUE(g43r.photo);
  EXPECT_EQ(g43r.photo->name, "photo.jpg");
  EXPECT_EQ(g43r.unread, 1u);
  EXPECT_TRUE(g45r.group);
  EXPECT_EQ(g45r.service, "iMessage");  // neither the message nor the chat names one
  EXPECT_FALSE(g45r.photo);
  EXPECT_EQ(g45r.participants, (std::vector<std::string>{"+1 (555) 010-2030", "B@Example.se"}));
  EXPECT_FALSE(oner.group);
  EXPECT_EQ(oner.service, "iMessage");
  ASSERT_TRUE(oner.last_message);
  EXPECT_EQ(oner.last_message->id, "one-1");
  EXPECT_EQ(oner.last_message->reactions, (std::vector<rules::ReactionRecord>{{"love", "B@Example.se"}}));
  EXPECT_EQ(oner.unread, 2u);
  auto limited = chat_db::conversations(db, 10);
  ASSERT_TRUE(limited);
  EXPECT_EQ(limited->size(), 3u);  // the chat without messages is left out

  auto found = chat_db::conversation(db, "one");
  ASSERT_TRUE(found && *found);
  // A lookup by id fills in the last message's reactions just as the listing does.
  EXPECT_EQ((*found)->last_message->reactions.size(), 1u);
  auto nothing = chat_db::conversation(db, "nope");
  ASSERT_TRUE(nothing);
  EXPECT_FALSE(*nothing);
}

TEST_F(ChatDbReader, ConversationWithAnAddress) {
  auto fx = make();
  const auto kim = fx.handle("Kim@Example.se");
  // Stored with spaces and a hyphen, yet found below by the bare digits, so phone numbers are
  // compared without their punctuation.
  const auto phone = fx.handle("+46 70-123 45 67");
  const auto other = fx.handle("other@example.se");
  const auto older = fx.chat("kim-older", {kim});
  const auto newer = fx.chat("kim-newer", {kim});
  const auto tie = fx.chat("kim-tie", {kim});
  // Has the same single participant but no messages, so it is not chosen even though it was made
  // after the others.
  fx.chat("kim-silent", {kim});
  const auto with_phone = fx.chat("phone", {phone});
  // Has the newest message of all, at 99, so it would win if groups were considered.
  const auto group = fx.chat("group", {kim, other});
  fx.message({.guid = "1", .chat = older, .text = "a", .date = 5});
  fx.message({.guid = "2", .chat = newer, .text = "b", .date = 9});
  fx.message({.guid = "3", .chat = tie, .text = "c", .date = 9});
  fx.message({.guid = "4", .chat = with_phone, .text = "d", .date = 1});
  fx.message({.guid = "5", .chat = group, .text = "e", .date = 99});
  auto db = connect();
  const auto with = [&](const std::string& address) -> std::string {
    auto found = chat_db::conversation_with(db, address);
    EXPECT_TRUE(found) << found.error().text;
    return found && *found ? (*found)->id : "";
  };
  EXPECT_EQ(with("kim@example.SE"), "kim-tie");  // the later row wins a tie; the group never matches
  EXPECT_EQ(with("+46701234567"), "phone");
  EXPECT_EQ(with("nobody@example.se"), "");
  // This address appears only in the group, so no one-to-one conversation is found.
  EXPECT_EQ(with("other@example.se"), "");
}

TEST_F(ChatDbReader, Fingerprint) {
  auto fx = make();
  const auto chat = fx.chat("c", {fx.handle("a")});
  // A read time of 0 is not counted as read.
  fx.message({.guid = "1", .chat = chat, .text = "x", .date = 1, .from_me = true, .delivered = 5, .read = 0});
  fx.message({.guid = "2", .chat = chat, .text = "x", .date = 2, .from_me = true, .delivered = 5, .read = 6});
  // From someone else, so its delivered and read times are left out of the counts.
  fx.message({.guid = "3", .chat = chat, .text = "x", .date = 3, .delivered = 5, .read = 6});
  auto db = connect();
  auto print = chat_db::fingerprint(db);
  ASSERT_TRUE(print);
  // The 3 goes with the three messages. Both own messages are delivered, giving 2, and only the
  // second is read, giving 1.
  EXPECT_EQ(*print, (chat_db::Fingerprint{3, 2, 1}));
}

}  // namespace
