// The Messages tools on a large chat.db beside the sqlite3 program running the same SQL, round by
// round: list_conversations (newest 50), list_messages (50 of one conversation), a search for a
// word no message holds, and one pass of the change poller.

#include "../common/bench_tools.hpp"
#include "support/chat_db_fixture.hpp"
#include "system/messages/attachment_rows.hpp"
#include "system/messages/chat_db.hpp"
#include "system/messages/poller.hpp"
#include "system/messages/service.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <fstream>

namespace {

using bench::median;
using bench::seconds_since;

using namespace system_requests;
using namespace system_requests::messages;
using bench::Clock;
using nlohmann::json;

// Builds a database of a million generated messages once, then times the Messages tools against
// the sqlite3 program. The tools are first called once untimed, because their answers supply the
// row numbers and ids that are written into the SQL scripts as literals. Each round then runs a
// tool call and directly after it the matching script, and the medians over the rounds give one
// ratio per task. The guids made by the build end in the row number, and the script writing relies
// on that to get from a tool's answer back to a row.
constexpr int message_count = 1'000'000;
// The build's SQL repeats this number as a literal 2000 in its modulo, and 1800 as the start of
// the group chats, so a new value here has to be carried over there. A database already marked as
// done is not rebuilt when the constants change.
constexpr int chat_count = 2'000;

// Doubles each single quote, the only character that could end an SQL literal early: it's becomes
// 'it''s'.
std::string sql_text(const std::string& text) {
  std::string out = "'";
  for (char c : text) out += c == '\'' ? std::string("''") : std::string(1, c);
  return out + "'";
}

// The database, made once: message n belongs to chat (n * 7919 mod 2000) + 1, every 20th is a
// reaction to the message before it, every 10th (counting from 3) has an attachment.
void build(const std::filesystem::path& file) {
  // The marker is written as the very last step, so a database left half filled by an interrupted
  // run is not taken for a finished one.
  auto done = file;
  done += ".done";
  if (std::filesystem::exists(done) && std::filesystem::exists(file)) return;
  std::fprintf(stderr, "making %s (once)...\n", file.c_str());
  auto fx = testsupport::ChatDb::create(file);
  fx.exec("BEGIN");
  // 3000 handles are needed because group chats also point at handle ROWID + 1000, which reaches
  // 3000 for chat 2000.
  fx.exec(
      "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 3000)"
      " INSERT INTO handle (id) SELECT printf('+1555%07d', i) FROM n");
  // Chats 1801 to 2000 become named groups; for the others the CASE without ELSE leaves
  // display_name null.
  fx.exec("WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < " + std::to_string(chat_count) +
          ")"
          " INSERT INTO chat (ROWID, guid, style, service_name, display_name)"
          " SELECT i, 'chat-' || i, CASE WHEN i > 1800 THEN 43 ELSE 45 END, 'iMessage',"
          " CASE WHEN i > 1800 THEN 'Group ' || i END FROM n");
  // Each chat gets the handle of its own number, and groups a second one: chat 1801 has handles
  // 1801 and 2801.
  fx.exec("INSERT INTO chat_handle_join (chat_id, handle_id) SELECT ROWID, ROWID FROM chat");
  fx.exec("INSERT INTO chat_handle_join (chat_id, handle_id) SELECT ROWID, ROWID + 1000 FROM chat WHERE ROWID > 1800");
  // Message 20, for example, is a reaction of type 2000 + 20 % 6 = 2002 aimed at p:0/msg-19, with
  // handle 20 * 7919 % 2000 + 1 = 381. 7919 shares no factor with 2000, so any 2000 messages in a
  // row touch every chat once, which gives each chat 500 messages. Those from 999000 on are
  // unread.
  fx.exec("WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < " + std::to_string(message_count) +
          ")"
          " INSERT INTO message (ROWID, guid, text, handle_id, service, date, date_delivered, date_read, is_from_me,"
          " is_read, associated_message_type, associated_message_guid, cache_has_attachments)"
          " SELECT i, 'msg-' || i,"
          " CASE WHEN i % 20 = 0 THEN 'Liked a message' ELSE 'message number ' || i || ' about the weather' END,"
          " (i * 7919) % 2000 + 1, 'iMessage', i * 1000000000, CASE WHEN i % 3 = 0 THEN i * 1000000000 + 5 END,"
          " CASE WHEN i % 6 = 0 THEN i * 1000000000 + 9 END, i % 3 = 0, i < 999000,"
          " CASE WHEN i % 20 = 0 THEN 2000 + i % 6 ELSE 0 END,"
          " CASE WHEN i % 20 = 0 THEN 'p:0/msg-' || (i - 1) END, i % 10 = 3 FROM n");
  // The same formula as for handle_id above, so a message's handle is one that belongs to its
  // chat. Changing one without the other would break that match.
  fx.exec(
      "INSERT INTO chat_message_join (chat_id, message_id, message_date)"
      " SELECT (ROWID * 7919) % 2000 + 1, ROWID, date FROM message");
  // Attachments take over the ROWID of their message, which lets the join below pair each number
  // with itself.
  fx.exec(
      "INSERT INTO attachment (ROWID, guid, filename, mime_type, transfer_name, total_bytes)"
      " SELECT ROWID, 'att-' || ROWID, '~/Library/Messages/Attachments/' || ROWID || '.jpg', 'image/jpeg',"
      " ROWID || '.jpg', 1000 FROM message WHERE cache_has_attachments = 1");
  fx.exec("INSERT INTO message_attachment_join (message_id, attachment_id) SELECT ROWID, ROWID FROM attachment");
  fx.exec("COMMIT");
  fx.analyze();
  // Has to follow COMMIT, as a checkpoint cannot run inside the open transaction. It moves the
  // write-ahead log into the main file and cuts the log to nothing, so the timed reads don't start
  // on a huge log.
  fx.exec("PRAGMA wal_checkpoint(TRUNCATE)");
  std::ofstream(done) << "made\n";
}

// Takes a map from message guid to row number and writes the column probe and the reaction query
// with their values filled in. For msg-3 and msg-7 the query gets 3 as its lowest row and the
// array ["msg-3","msg-7"] as a quoted literal. An empty page gives no SQL.
std::string reaction_script(const json& page) {
  if (page.empty()) return "";
  std::int64_t lowest = INT64_MAX;
  json ids = json::array();
  for (const auto& [id, row] : page.items()) {
    lowest = std::min<std::int64_t>(lowest, row.get<std::int64_t>());
    ids.push_back(id);
  }
  std::string sql = chat_db::column_probe;
  sql.replace(sql.find("?1"), 2, "'message'");
  sql.replace(sql.find("?2"), 2, "'associated_message_emoji'");
  std::string query = chat_db::reaction_query(true);
  // Order matters: filling the first question mark removes it, so the next search finds the
  // second. If the query had no placeholder left, replace would throw on the missing position.
  query.replace(query.find('?'), 1, std::to_string(lowest));
  query.replace(query.find('?'), 1, sql_text(ids.dump()));
  return sql + ";\n" + query + ";\n";
}

// Reads the number after the first dash, so msg-42 gives 42; text without a number there makes
// stoll throw.
std::int64_t row_of(const std::string& guid) { return std::stoll(guid.substr(guid.find('-') + 1)); }

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: bench-messages FOLDER [ROUNDS]\n");
    return 2;
  }
  const std::filesystem::path folder = argv[1];
  // atoi gives 0 for text that is no number, and max turns that into one round, so the medians
  // have at least one sample.
  const int rounds = argc > 2 ? std::max(1, std::atoi(argv[2])) : 5;
  std::filesystem::create_directories(folder);
  const auto file = folder / "chat.db";
  build(file);

  Options options;
  options.database = file;
  options.offset = [](double) { return 0; };
  // A failed tool call ends the program, so no failure is ever recorded as a fast time.
  const auto call = [&](const std::string& tool, const json& args) {
    auto out = messages::call(tool, args, options);
    if (!out) {
      std::fprintf(stderr, "%s failed: %s\n", tool.c_str(), out.error().text.c_str());
      std::exit(1);
    }
    return out->value();
  };

  // The SQL the tools run, written out for the sqlite3 program from what the tools answered.
  const auto conversations = call("list_conversations", {{"limit", 50u}})["conversations"];
  std::string conversations_sql =
      chat_db::conversation_select + " WHERE last IS NOT NULL ORDER BY last DESC LIMIT 50;\n";
  // Collects the newest message of each conversation that has one, so that a single reaction
  // script after the loop covers them all.
  json latest = json::object();
  for (const auto& conversation : conversations) {
    const auto row = std::to_string(row_of(conversation["id"]));
    auto participants = chat_db::participants_query, unread = chat_db::unread_query;
    participants.replace(participants.find("?1"), 2, row);
    unread.replace(unread.find("?1"), 2, row);
    // The tool stops at the first message it keeps; here the first row is that message.
    conversations_sql += participants + ";\n" + unread + ";\n" + chat_db::message_select + " AND cmj.chat_id = " + row +
                         " ORDER BY cmj.message_date DESC, m.ROWID DESC LIMIT 1;\n";
    if (!conversation["last_message"].is_null())
      latest[conversation["last_message"]["id"].get<std::string>()] = row_of(conversation["last_message"]["id"]);
  }
  conversations_sql += reaction_script(latest);

  const std::string chat = "chat-1234";
  const auto listed = call("list_messages", {{"conversation", chat}, {"limit", 50u}})["messages"];
  // The 1234 in the message query is the ROWID behind chat-1234, so the two must change together.
  std::string list_sql = "SELECT ROWID FROM chat WHERE guid = " + sql_text(chat) + ";\n" + chat_db::message_select +
                         " AND cmj.chat_id = 1234 ORDER BY cmj.message_date DESC, m.ROWID DESC LIMIT 50;\n";
  json page = json::object();
  for (const auto& message : listed) {
    page[message["id"].get<std::string>()] = row_of(message["id"]);
    if (!message["attachments"].empty()) {
      auto one = attachment_rows::of_message_query;
      one.replace(one.find("?1"), 2, std::to_string(row_of(message["id"])));
      list_sql += one + ";\n";
    }
  }
  list_sql += reaction_script(page);

  // There is no LIMIT, since a word found nowhere gives the search no reason to stop early. The
  // empty object adds no reaction SQL.
  const std::string search_sql =
      chat_db::message_select + " ORDER BY m.date DESC, m.ROWID DESC;\n" + reaction_script(json::object());
  const std::string poll_sql = chat_db::fingerprint_query + ";\n";

  struct Bench {
    const char* name;
    std::function<void()> ours;
    std::string sql;
    std::vector<double> ours_times, sql_times;
  };
  // The lambdas hold references to locals of main, which outlive the list.
  std::vector<Bench> benches = {
      {"list_conversations, newest 50",
       [&] {
         call("list_conversations", {{"limit", 50u}});
       },
       conversations_sql,
       {},
       {}},
      {"list_messages, 50 of one chat",
       [&] {
         call("list_messages", {{"conversation", chat}, {"limit", 50u}});
       },
       list_sql,
       {},
       {}},
      {"search for a missing word",
       [&] {
         // The word occurs in none of the texts the build writes; a hit would mean a different
         // search is being timed, so the run stops.
         if (!call("search_messages", {{"query", "zebra"}})["messages"].empty()) std::exit(1);
       },
       search_sql,
       {},
       {}},
      {"one poll pass",
       [&] {
         // A new poller each round keeps state from an earlier pass out of the measurement, and
         // its construction is part of the time.
         Poller poller(file, chat_db::plain_open, [] {});
         poller.pass();
       },
       poll_sql,
       {},
       {}},
  };
  for (std::size_t i = 0; i < benches.size(); ++i) {
    // The stream is a temporary, so the script is flushed and closed at the end of the statement,
    // before sqlite3 reads it. The position in the list names the file, and the timing loop builds
    // the same name.
    std::ofstream(folder / ("script-" + std::to_string(i) + ".sql")) << benches[i].sql;
  }
  // Rounds are the outer loop, so a slow spell of the machine is spread over all tasks and both
  // sides instead of falling on one.
  for (int round = 0; round < rounds; ++round)
    for (std::size_t i = 0; i < benches.size(); ++i) {
      auto& bench = benches[i];
      const auto start = Clock::now();
      bench.ours();
      bench.ours_times.push_back(seconds_since(start));
      bench.sql_times.push_back(
          bench::run_sqlite(file, folder / ("script-" + std::to_string(i) + ".sql"), /*read_only=*/true));
    }
  double worst = 0;
  for (const auto& bench : benches) {
    const double ours = median(bench.ours_times), sql = median(bench.sql_times);
    std::printf("%-32s %9.1f ms   sqlite3 %9.1f ms   ratio %.2f\n", bench.name, ours * 1000, sql * 1000, ours / sql);
    // Keeps the least favourable ratio: medians of 12 against 10 ms and 8 against 10 ms end as
    // 1.20.
    worst = std::max(worst, ours / sql);
  }
  std::printf("ratio: %.2f\n", worst);
}
