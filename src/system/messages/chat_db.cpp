/*
 * Reads messages, conversations and reactions out of the Messages SQLite database. SQL is put
 * together from shared fragments, started by run with its binds in placeholder order, and stepped
 * by each_row or all_rows. A message row becomes a Raw in raw_message, gains its cleaned text and
 * attachments, and joins a list that add_reactions completes in one go. A conversation row becomes
 * a record in conversation_record, which runs further queries for participants, unread count, last
 * message and photo; records then adds the reactions of all those last messages together.
 */
#include "system/messages/chat_db.hpp"

#include "error_text/error_text.hpp"
#include "system/contacts/finding.hpp"
#include "system/messages/attachment_rows.hpp"
#include "system/messages/properties.hpp"
#include "unicode/text.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <limits>
#include <map>

namespace system_requests::messages::chat_db {

// raw_message reads these columns by position, so the list and its numbers must change together.
// The text ends inside a WHERE, which lets callers append conditions that begin with AND. The LEFT
// JOIN keeps messages that have no handle row.
const std::string message_select =
    "SELECT m.ROWID, m.guid, c.guid, m.is_from_me, h.id, m.text, m.attributedBody, m.date, m.cache_has_attachments,\n"
    "     m.date_delivered, m.date_read, m.service\n"
    "     FROM message m\n"
    "     JOIN chat_message_join cmj ON cmj.message_id = m.ROWID\n"
    "     JOIN chat c ON c.ROWID = cmj.chat_id\n"
    "     LEFT JOIN handle h ON h.ROWID = m.handle_id\n"
    "     WHERE m.item_type = 0 AND m.associated_message_type = 0";

// conversation_row looks these columns up by alias, and conversations filters and sorts on the
// alias `last`. There is no outer WHERE, so callers append their own. NULLIF turns an empty
// service into NULL, which lets conversation_record use its fallback.
const std::string conversation_select =
    "SELECT c.ROWID AS row, c.guid AS id, c.display_name AS name, c.style AS style,\n"
    "     NULLIF(c.service_name, '') AS service, c.properties AS properties,\n"
    "     (SELECT MAX(cmj.message_date) FROM chat_message_join cmj WHERE cmj.chat_id = c.ROWID) AS last\n"
    "     FROM chat c";

// The count keeps only chats with exactly one handle, so conversation_with cannot pick a chat with
// several participants.
const std::string one_to_one_select =
    "SELECT chj.chat_id, h.id,\n"
    "             (SELECT MAX(cmj.message_date) FROM chat_message_join cmj WHERE cmj.chat_id = chj.chat_id)\n"
    "             FROM chat_handle_join chj JOIN handle h ON h.ROWID = chj.handle_id\n"
    "             WHERE (SELECT COUNT(*) FROM chat_handle_join other WHERE other.chat_id = chj.chat_id) = 1";

const std::string participants_query =
    "SELECT h.id FROM chat_handle_join chj JOIN handle h ON h.ROWID = chj.handle_id\n"
    "             WHERE chj.chat_id = ?1 ORDER BY h.ROWID";

// The last two conditions are those of message_select, so rows that the message lists exclude by
// type do not count as unread either.
const std::string unread_query =
    "SELECT COUNT(*) FROM message m JOIN chat_message_join cmj ON cmj.message_id = m.ROWID\n"
    "             WHERE cmj.chat_id = ?1 AND m.is_from_me = 0 AND m.is_read = 0\n"
    "             AND m.item_type = 0 AND m.associated_message_type = 0";

// A comparison yields 1 or 0 in SQLite, so each SUM counts the rows where it holds. On an empty
// table MAX and SUM give NULL, and IFNULL makes that 0.
const std::string fingerprint_query =
    "SELECT IFNULL(MAX(ROWID), 0),\n"
    "             IFNULL(SUM(is_from_me = 1 AND date_delivered > 0), 0),\n"
    "             IFNULL(SUM(is_from_me = 1 AND date_read > 0), 0)\n"
    "             FROM message";

// Strips the prefix from the guid a reaction points at. In p:0/ABC the slash is at position 4, so
// the text from position 5, ABC, remains; bp:ABC loses its first three characters; a bare ABC
// stays as it is.
const std::string reaction_target =
    "CASE\n"
    "     WHEN INSTR(r.associated_message_guid, '/') > 0\n"
    "       THEN SUBSTR(r.associated_message_guid, INSTR(r.associated_message_guid, '/') + 1)\n"
    "     WHEN r.associated_message_guid LIKE 'bp:%' THEN SUBSTR(r.associated_message_guid, 4)\n"
    "     ELSE r.associated_message_guid END";

// The outer parentheses are needed: this is joined to other conditions with AND, which binds
// tighter than OR.
const std::string reaction_types =
    "(r.associated_message_type BETWEEN 2000 AND 2006\n"
    "     OR r.associated_message_type BETWEEN 3000 AND 3006)";

const std::string column_probe = "SELECT COUNT(*) FROM pragma_table_info(?1) WHERE name = ?2";

// Finds one's own messages delivered or read since a time, and messages of either side that were
// the target of a reaction since then. It has three placeholders, and messages binds the same time
// to each of them.
const std::string changed_since_clause =
    " AND ((m.is_from_me = 1 AND (m.date_delivered >= ? OR m.date_read >= ?))\n"
    "               OR m.guid IN (SELECT " +
    reaction_target + " FROM message r WHERE " + reaction_types + " AND r.date >= ?))";

namespace {

// Seconds from the start of 1970 to the start of 2001: 11,323 days of 86,400 seconds.
constexpr double epoch_2001 = 978'307'200.0;
const std::string chat_row_query = "SELECT ROWID FROM chat WHERE guid = ?1";
const std::string message_row_query = "SELECT ROWID FROM message WHERE guid = ?1";
// Must come directly after message_select, because the callers bind the chat row first.
constexpr std::string_view by_conversation = " AND cmj.chat_id = ?";
constexpr std::string_view newest_first = " ORDER BY m.date DESC, m.ROWID DESC";
constexpr std::string_view newest_in_conversation = " ORDER BY cmj.message_date DESC, m.ROWID DESC";
constexpr std::string_view oldest_first = " ORDER BY m.ROWID";

Failure unreadable(const std::string& why) { return Failure::problem(rules::unreadable(why)); }

template <class T>
std::unexpected<Failure> fail(const stores::Read<T>& read) {
  // Call only on a read that failed: error() on an expected that holds a value is undefined
  // behaviour.
  return std::unexpected(unreadable(read.error()));
}

// A prepared statement started with its binds.
Result<stores::Cursor*> run(stores::Database& db, const std::string& sql, const std::vector<stores::Value>& binds) {
  // Callers get a bare pointer to the cursor and do not free it. It is already started, so the
  // next call on it is step().
  auto statement = db.cursor(sql);
  if (!statement) return fail(statement);
  if (auto started = (*statement)->start(binds); !started) return fail(started);
  return *statement;
}

// Steps through the rows of a started statement, each read by `read` and handed to `take`, which
// answers whether to go on.
template <class Read, class Take>
Result<void> each_row(stores::Cursor& statement, Read read, Take take) {
  for (;;) {
    auto more = statement.step();
    if (!more) return fail(more);
    if (!*more) return {};
    auto row = read(statement);
    if (!row) return fail(row);
    // `take` stops the loop early by answering false, which still counts as success; only an error
    // from the step, the read or `take` itself fails the call.
    Result<bool> go_on = take(std::move(*row));
    if (!go_on) return std::unexpected(go_on.error());
    if (!*go_on) return {};
  }
}

// Every row of a started statement, as `read` reads it.
template <class Read>
auto all_rows(stores::Cursor& statement, Read read)
    -> Result<std::vector<typename decltype(read(statement))::value_type>> {
  std::vector<typename decltype(read(statement))::value_type> rows;
  auto stepped = each_row(statement, read, [&](auto row) -> Result<bool> {
    rows.push_back(std::move(row));
    return true;
  });
  if (!stepped) return std::unexpected(stepped.error());
  return rows;
}

// The single integer of a one-row query; none when there is no row.
Result<std::optional<std::int64_t>> single(stores::Database& db, const std::string& sql,
                                           const std::vector<stores::Value>& binds) {
  auto statement = run(db, sql, binds);
  if (!statement) return std::unexpected(statement.error());
  auto more = (*statement)->step();
  if (!more) return fail(more);
  // Having no row is not an error here. Callers decide what it means: row_of_conversation reports
  // the conversation as gone, while the unread count becomes 0.
  if (!*more) return std::optional<std::int64_t>{};
  auto value = (*statement)->integer(0);
  if (!value) return fail(value);
  return std::optional<std::int64_t>(*value);
}

// Full lower-casing, with a fast path for ASCII text (where it is the ASCII mapping).
std::string lowered(std::string_view text) {
  bool ascii = true;
  // The cast matters where char is signed: a byte such as 0xC3 would be negative there and pass
  // for ASCII.
  for (char c : text)
    if (static_cast<unsigned char>(c) >= 0x80) {
      ascii = false;
      break;
    }
  if (!ascii) return unicode::lower(text);
  std::string out(text);
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return out;
}

// Whether `text` holds `wanted` (already lower-cased) once lower-cased itself; ASCII texts are
// compared in place.
bool holds(std::string_view text, std::string_view wanted, bool wanted_ascii) {
  bool ascii = wanted_ascii;
  for (std::size_t i = 0; ascii && i < text.size(); ++i) ascii = static_cast<unsigned char>(text[i]) < 0x80;
  // Both sides must be ASCII for the in-place search. A non-ASCII text can still hold an ASCII
  // word once lower-cased: the Kelvin sign U+212A becomes a plain k.
  if (!ascii) return lowered(text).find(wanted) != std::string::npos;
  const auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
  return std::search(text.begin(), text.end(), wanted.begin(), wanted.end(),
                     [&](char a, char b) { return lower(a) == b; }) != text.end();
}

// The cleaned text of a row: the text column wins when it says anything.
std::optional<std::string> text_of(const Raw& raw) {
  std::optional<std::string> text;
  if (raw.record.text) text = rules::said(*raw.record.text);
  // The blob is decoded only when the text column is NULL or nothing is left of it after said().
  if (!text && raw.body)
    if (auto body = rules::text_of_attributed_body(*raw.body)) text = rules::said(*body);
  return text;
}

// The record of a row with its text and attachments; none when it has neither.
Result<std::optional<rules::MessageRecord>> kept_record(stores::Database& db, Raw raw) {
  raw.record.text = text_of(raw);
  // The flag saves a query for rows without attachments. When it is set, of_message runs while the
  // caller's message statement is still between steps, which SQLite allows on one connection.
  if (raw.has_attachments) {
    auto attachments = attachment_rows::of_message(db, raw.record.row);
    if (!attachments) return std::unexpected(attachments.error());
    raw.record.attachments = std::move(*attachments);
  }
  // A row flagged as having attachments is still dropped if the join finds none and there is no
  // text.
  if (!raw.record.text && raw.record.attachments.empty()) return std::optional<rules::MessageRecord>{};
  return std::optional<rules::MessageRecord>(std::move(raw.record));
}

bool ascii_caseless_equal(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    char x = a[i], y = b[i];
    if (x >= 'A' && x <= 'Z') x = static_cast<char>(x - 'A' + 'a');
    if (y >= 'A' && y <= 'Z') y = static_cast<char>(y - 'A' + 'a');
    if (x != y) return false;
  }
  return true;
}

Result<std::vector<ConversationRow>> conversation_rows(stores::Database& db, const std::string& sql,
                                                       const std::vector<stores::Value>& binds) {
  auto statement = run(db, sql, binds);
  if (!statement) return std::unexpected(statement.error());
  // All rows are read into memory first, so the queries made later for each conversation do not
  // run inside this loop.
  return all_rows(**statement, conversation_row);
}

Result<std::optional<rules::ConversationRecord>> last_of(stores::Database& db, const std::string& sql,
                                                         const std::vector<stores::Value>& binds) {
  auto rows = conversation_rows(db, sql, binds);
  if (!rows) return std::unexpected(rows.error());
  // Going through records, even for one conversation, is what gives its last message its
  // reactions.
  auto list = records(db, *rows);
  if (!list) return std::unexpected(list.error());
  if (list->empty()) return std::optional<rules::ConversationRecord>{};
  return std::optional<rules::ConversationRecord>(std::move(list->back()));
}

}  // namespace

double seconds_of_stored(std::int64_t stored) {
  // Read as seconds, 10^11 lies more than 3,000 years after 2001; read as nanoseconds, it is only
  // 100 seconds after it. So 700,000,000 and 700,000,000,000,000,000 both give 1,678,307,200. A
  // value of exactly 10^11 counts as seconds.
  constexpr std::int64_t threshold = 100'000'000'000;
  const double seconds =
      stored > threshold || stored < -threshold ? static_cast<double>(stored) / 1e9 : static_cast<double>(stored);
  return seconds + epoch_2001;
}

std::int64_t stored_of_seconds(double seconds) {
  const double nanoseconds = std::trunc((seconds - epoch_2001) * 1e9);
  // NaN fails both range tests below and would reach the cast, which is undefined for it, so it is
  // taken out first.
  if (std::isnan(nanoseconds)) return 0;
  // 2^63 is exactly representable; anything at or above it saturates.
  if (nanoseconds >= 9223372036854775808.0) return std::numeric_limits<std::int64_t>::max();
  // From here on the value fits in 64 bits, which the cast needs: converting a double that is out
  // of range is undefined.
  if (nanoseconds <= -9223372036854775808.0) return std::numeric_limits<std::int64_t>::min();
  return static_cast<std::int64_t>(nanoseconds);
}

int plain_open(const std::filesystem::path& path) {
  // Asked without opening the file: a descriptor closed here would drop the locks of every
  // connection this process has on it, and a FIFO would hold the thread.
  struct stat info {};
  if (::stat(path.c_str(), &info) != 0) return errno;
  // AT_EACCESS asks with the effective user and group, the ones an open would use, instead of the
  // real ones. This comes before the type check, so an unreadable directory reports EACCES and not
  // EINVAL.
  if (::faccessat(AT_FDCWD, path.c_str(), R_OK, AT_EACCESS) != 0) return errno;
  if (!S_ISREG(info.st_mode)) return EINVAL;
  return 0;
}

Result<stores::Database> open(const std::filesystem::path& path, const PlainOpen& probe) {
  if (const int err = probe(path); err != 0) {
    if (err == EPERM || err == EACCES) return std::unexpected(Failure::denied());
    // EINVAL is how plain_open reports a file of the wrong kind, so it gets its own wording
    // instead of the general errno text.
    return std::unexpected(unreadable(err == EINVAL ? "the database is not a plain file" : error_text::of_errno(err)));
  }
  auto db = stores::Database::open_read_only(path);
  if (!db) return fail(db);
  return std::move(*db);
}

Result<Fingerprint> fingerprint(stores::Database& db) {
  auto statement = run(db, fingerprint_query, {});
  if (!statement) return std::unexpected(statement.error());
  auto more = (*statement)->step();
  if (!more) return fail(more);
  // An aggregate query without GROUP BY gives one row even for an empty table, so a missing row is
  // treated as an error.
  if (!*more) return std::unexpected(unreadable("the fingerprint query gave no row"));
  Fingerprint values{};
  for (int i = 0; i < 3; ++i) {
    auto value = (*statement)->integer(i);
    if (!value) return fail(value);
    values[static_cast<std::size_t>(i)] = *value;
  }
  return values;
}

stores::Read<Raw> raw_message(const stores::Cursor& row) {
  // The reads below return plain values and leave any error in `columns`. It is checked once at
  // the end, so nothing in `raw` counts until that check has passed.
  stores::Columns columns(row);
  Raw raw;
  auto& record = raw.record;
  record.row = columns.integer(0);
  record.id = columns.text(1);
  record.conversation = columns.text(2);
  const bool from_me = columns.integer(3) != 0;
  // An incoming message without a handle gets an empty sender; for one's own messages the field is
  // left untouched.
  if (!from_me) record.from = columns.optional_text(4).value_or("");
  record.text = columns.optional_text(5);
  // Copied into a string, so the Raw owns the bytes once the cursor moves on.
  if (auto body = columns.optional_blob(6)) raw.body = std::string(*body);
  // A NULL date is read as 0 and so becomes the start of 2001.
  record.sent = seconds_of_stored(columns.optional_integer(7).value_or(0));
  raw.has_attachments = columns.integer(8) != 0;
  if (from_me) {
    // Only one's own messages get these times. NULL and 0 leave them unset; without the test, 0
    // would show as a delivery at the start of 2001.
    for (auto [column, into] : {std::pair{9, &record.delivered}, std::pair{10, &record.read}})
      if (auto value = columns.optional_integer(column); value && *value >= 1) *into = seconds_of_stored(*value);
  }
  if (auto service = columns.optional_text(11); service && !service->empty()) record.service = std::move(*service);
  if (columns.failure()) return std::unexpected(*columns.failure());
  return raw;
}

// The placeholders are unnumbered, so their order is a contract with messages: conversation,
// after, since, before, then three for changed_since. A condition added here needs its bind at the
// same place there.
std::string message_query(const Filter& filter) {
  std::string sql = message_select;
  if (filter.conversation) sql += by_conversation;
  if (filter.after) sql += " AND m.ROWID > ?";
  if (filter.since) sql += " AND m.date >= ?";
  if (filter.before) sql += " AND m.date < ?";
  if (filter.changed_since) sql += changed_since_clause;
  // These two filters read forward from a known point, so a limit must keep the earliest matches.
  // The other lists run newest first, and a limit keeps the latest.
  if (filter.changed_since || filter.after)
    sql += oldest_first;
  else if (filter.conversation)
    sql += newest_in_conversation;
  else
    sql += newest_first;
  return sql;
}

Result<std::vector<rules::MessageRecord>> messages(stores::Database& db, const Filter& filter, std::uint64_t limit) {
  std::vector<stores::Value> binds;
  if (filter.conversation) {
    // The guid is resolved before the list query runs, so an unknown conversation fails with
    // conversation_gone instead of giving an empty list.
    auto row = row_of_conversation(db, *filter.conversation);
    if (!row) return std::unexpected(row.error());
    binds.emplace_back(*row);
  }
  if (filter.after) {
    auto row = single(db, message_row_query, {*filter.after});
    if (!row) return std::unexpected(row.error());
    // Without the row of the `after` message there is no starting point, so this is a failure too.
    // The query uses a strict >, so that message itself is not listed again.
    if (!*row) return std::unexpected(Failure::problem(std::string(rules::message_gone)));
    binds.emplace_back(**row);
  }
  if (filter.since) binds.emplace_back(stored_of_seconds(*filter.since));
  if (filter.before) binds.emplace_back(stored_of_seconds(*filter.before));
  if (filter.changed_since)
    for (int i = 0; i < 3; ++i) binds.emplace_back(stored_of_seconds(*filter.changed_since));

  auto statement = run(db, message_query(filter), binds);
  if (!statement) return std::unexpected(statement.error());
  std::vector<rules::MessageRecord> list;
  // The callback checks the limit only after adding a record, so a limit of 0 would let one
  // through without this test.
  if (limit > 0) {
    auto stepped = each_row(**statement, raw_message, [&](Raw raw) -> Result<bool> {
      auto kept = kept_record(db, std::move(raw));
      if (!kept) return std::unexpected(kept.error());
      if (*kept) list.push_back(std::move(**kept));
      // The limit counts kept records, not rows, which is why it is not a LIMIT in the SQL: with a
      // limit of 2 and an empty row between two texts, both texts are returned.
      return list.size() < limit;
    });
    if (!stepped) return std::unexpected(stepped.error());
  }
  if (auto added = add_reactions(db, list); !added) return std::unexpected(added.error());
  return list;
}

Result<std::vector<rules::MessageRecord>> search(stores::Database& db, const std::string& query,
                                                 const std::optional<std::string>& conversation, std::uint64_t limit) {
  // The match is made on the cleaned text, which may come from the attributedBody blob, so the SQL
  // does not narrow the rows. A rare word can mean walking through the whole conversation, or
  // through all messages when none is given.
  const std::string wanted = lowered(query);
  const bool wanted_ascii =
      std::all_of(wanted.begin(), wanted.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
  std::vector<stores::Value> binds;
  std::string sql = message_select;
  if (conversation) {
    auto row = row_of_conversation(db, *conversation);
    if (!row) return std::unexpected(row.error());
    binds.emplace_back(*row);
    sql += by_conversation;
    sql += newest_in_conversation;
  } else {
    sql += newest_first;
  }
  auto statement = run(db, sql, binds);
  if (!statement) return std::unexpected(statement.error());
  std::vector<rules::MessageRecord> list;
  if (limit > 0) {
    auto stepped = each_row(**statement, raw_message, [&](Raw raw) -> Result<bool> {
      auto text = text_of(raw);
      // Tested before the attachments are fetched, so rows that do not match cost no extra query.
      // A message with attachments but no text is never found.
      if (!text || !holds(*text, wanted, wanted_ascii)) return true;
      raw.record.text = std::move(text);
      if (raw.has_attachments) {
        auto attachments = attachment_rows::of_message(db, raw.record.row);
        if (!attachments) return std::unexpected(attachments.error());
        raw.record.attachments = std::move(*attachments);
      }
      list.push_back(std::move(raw.record));
      return list.size() < limit;
    });
    if (!stepped) return std::unexpected(stepped.error());
  }
  if (auto added = add_reactions(db, list); !added) return std::unexpected(added.error());
  return list;
}

Result<std::int64_t> row_of_conversation(stores::Database& db, const std::string& guid) {
  auto row = single(db, chat_row_query, {guid});
  if (!row) return std::unexpected(row.error());
  if (!*row) return std::unexpected(Failure::problem(std::string(rules::conversation_gone)));
  return **row;
}

stores::Read<ConversationRow> conversation_row(const stores::Cursor& row) {
  using S = stores::Cursor;
  stores::Columns columns(row);
  ConversationRow out;
  // Looked up by alias, so the columns of conversation_select may be reordered but their aliases
  // may not be renamed.
  out.row = columns.named("row", &S::integer);
  out.id = columns.named("id", &S::text);
  out.name = columns.named("name", &S::optional_text);
  out.style = columns.named("style", &S::optional_integer);
  out.service = columns.named("service", &S::optional_text);
  if (auto properties = columns.named("properties", &S::optional_blob)) out.properties = std::string(*properties);
  if (columns.failure()) return std::unexpected(*columns.failure());
  return out;
}

Result<rules::ConversationRecord> conversation_record(stores::Database& db, const ConversationRow& row) {
  rules::ConversationRecord record;
  record.id = row.id;
  record.name = row.name;
  {
    auto statement = run(db, participants_query, {row.row});
    if (!statement) return std::unexpected(statement.error());
    auto handles = all_rows(**statement, [](const stores::Cursor& handle) { return handle.text(0); });
    if (!handles) return std::unexpected(handles.error());
    record.participants = std::move(*handles);
  }
  auto unread = single(db, unread_query, {row.row});
  if (!unread) return std::unexpected(unread.error());
  record.unread = *unread && **unread > 0 ? static_cast<std::uint64_t>(**unread) : 0;
  {
    // The same newest-first order as a message list. Rows are walked until kept_record accepts
    // one, so a newest row with neither text nor attachments does not hide the message before it.
    auto statement =
        run(db, message_select + std::string(by_conversation) + std::string(newest_in_conversation), {row.row});
    if (!statement) return std::unexpected(statement.error());
    auto stepped = each_row(**statement, raw_message, [&](Raw raw) -> Result<bool> {
      auto kept = kept_record(db, std::move(raw));
      if (!kept) return std::unexpected(kept.error());
      if (*kept) record.last_message = std::move(**kept);
      // Moving the record out leaves the optional engaged, so this still answers false, and stops,
      // after a kept row.
      return !*kept;
    });
    if (!stepped) return std::unexpected(stepped.error());
  }
  // The service of the last message wins over the one stored on the chat, and iMessage stands in
  // when both are missing.
  if (record.last_message && record.last_message->service)
    record.service = *record.last_message->service;
  else
    record.service = row.service.value_or("iMessage");
  // Either test is enough: style 43 makes a group even with a single participant, and two
  // participants make one whatever the style. A NULL style never equals 43.
  record.group = row.style == 43 || record.participants.size() > 1;
  if (row.properties)
    if (auto guid = properties::group_photo_guid(*row.properties)) {
      // A photo guid with no matching attachment leaves the record without a photo; only a failed
      // read ends the call.
      auto photo = attachment_rows::with_id(db, *guid);
      if (!photo) return std::unexpected(photo.error());
      record.photo = std::move(*photo);
    }
  return record;
}

Result<std::vector<rules::ConversationRecord>> records(stores::Database& db, const std::vector<ConversationRow>& rows) {
  std::vector<rules::ConversationRecord> list;
  for (const auto& row : rows) {
    auto record = conversation_record(db, row);
    if (!record) return std::unexpected(record.error());
    list.push_back(std::move(*record));
  }
  // The last messages are moved into one list so that add_reactions runs once for all
  // conversations. owners[k] is the index of the conversation that latest[k] came from: if the
  // second of three has no last message, owners is 0, 2.
  std::vector<rules::MessageRecord> latest;
  std::vector<std::size_t> owners;
  for (std::size_t i = 0; i < list.size(); ++i)
    if (list[i].last_message) {
      latest.push_back(std::move(*list[i].last_message));
      owners.push_back(i);
    }
  if (auto added = add_reactions(db, latest); !added) return std::unexpected(added.error());
  // Relies on add_reactions leaving the order and the size of the page unchanged.
  for (std::size_t k = 0; k < owners.size(); ++k) list[owners[k]].last_message = std::move(latest[k]);
  return list;
}

Result<std::vector<rules::ConversationRecord>> conversations(stores::Database& db, std::uint64_t limit) {
  // SQLite takes a signed LIMIT and treats a negative one as no limit. Cast directly, the largest
  // unsigned value would become -1, so it is capped first.
  const auto bound = static_cast<std::int64_t>(
      std::min<std::uint64_t>(limit, static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())));
  // `last` is NULL for a chat with no joined messages, so such chats are left out here, though
  // conversation can still find them by guid.
  auto rows =
      conversation_rows(db, conversation_select + " WHERE last IS NOT NULL ORDER BY last DESC LIMIT ?1", {bound});
  if (!rows) return std::unexpected(rows.error());
  return records(db, *rows);
}

Result<std::optional<rules::ConversationRecord>> conversation(stores::Database& db, const std::string& guid) {
  return last_of(db, conversation_select + " WHERE c.guid = ?1", {guid});
}

Result<std::optional<rules::ConversationRecord>> conversation_with(stores::Database& db, const std::string& address) {
  auto statement = run(db, one_to_one_select, {});
  if (!statement) return std::unexpected(statement.error());
  const bool wanted_is_address = rules::is_address(address);
  std::optional<std::int64_t> kept_chat;
  std::optional<std::int64_t> kept_date;
  for (;;) {
    auto more = (*statement)->step();
    if (!more) return fail(more);
    if (!*more) break;
    auto chat = (*statement)->integer(0);
    if (!chat) return fail(chat);
    auto handle = (*statement)->text(1);
    if (!handle) return fail(handle);
    auto date = (*statement)->optional_integer(2);
    if (!date) return fail(date);
    // same_address is asked only when both sides are addresses; anything else has to match letter
    // for letter, apart from ASCII case.
    const bool matches = ascii_caseless_equal(*handle, address) || (wanted_is_address && rules::is_address(*handle) &&
                                                                    contacts::rules::same_address(*handle, address));
    if (!matches) continue;
    // A NULL date is the smallest; an equal date from a later row wins.
    if (!kept_chat || (*date && (!kept_date || **date >= *kept_date)) || (!*date && !kept_date)) {
      kept_chat = *chat;
      kept_date = *date;
    }
  }
  if (!kept_chat) return std::optional<rules::ConversationRecord>{};
  // The full record, with its several queries, is built only for the winning chat.
  return last_of(db, conversation_select + " WHERE c.ROWID = ?1", {*kept_chat});
}

std::string reaction_query(bool emoji) {
  // tapback reads these columns by position. When the emoji column does not exist, NULL takes its
  // place: naming a missing column would make the statement fail, and leaving it out would remove
  // position 5.
  return "SELECT " + reaction_target +
         " AS target, r.associated_message_guid, r.associated_message_type,\n"
         "         r.is_from_me, h.id, " +
         std::string(emoji ? "r.associated_message_emoji" : "NULL") +
         "\n"
         "         FROM message r LEFT JOIN handle h ON h.ROWID = r.handle_id\n"
         "         WHERE r.ROWID > ? AND " +
         reaction_types +
         " AND target IN (SELECT value FROM json_each(?))\n"
         "         ORDER BY r.ROWID";
}

stores::Read<rules::Tapback> tapback(const stores::Cursor& row) {
  stores::Columns columns(row);
  rules::Tapback out;
  out.target = columns.text(0);
  out.associated = columns.text(1);
  out.type = columns.integer(2);
  // Same rule as in raw_message: a sender is set only for reactions of others, and is empty when
  // the handle is missing.
  if (columns.integer(3) == 0) out.from = columns.optional_text(4).value_or("");
  out.emoji = columns.optional_text(5);
  if (columns.failure()) return std::unexpected(*columns.failure());
  return out;
}

Result<void> add_reactions(stores::Database& db, std::vector<rules::MessageRecord>& page) {
  // front() on an empty vector is undefined, and there would be nothing to look up.
  if (page.empty()) return {};
  std::int64_t lowest = page.front().row;
  nlohmann::json ids = nlohmann::json::array();
  for (const auto& record : page) {
    // The query skips rows up to this one, relying on a reaction being stored after the message it
    // points at. For rows 40, 12 and 30 it looks only above 12.
    lowest = std::min(lowest, record.row);
    ids.push_back(record.id);
  }
  auto probe = single(db, column_probe, {std::string("message"), std::string("associated_message_emoji")});
  if (!probe) return std::unexpected(probe.error());
  const bool emoji = probe->value_or(0) > 0;
  // The ids go in as one JSON array: one parameter per message would run into SQLite's limit.
  auto statement = run(db, reaction_query(emoji), {lowest, ids.dump()});
  if (!statement) return std::unexpected(statement.error());
  auto rows = all_rows(**statement, tapback);
  if (!rows) return std::unexpected(rows.error());
  auto standing = rules::current_reactions(*rows);
  for (auto& record : page) {
    auto found = standing.find(record.id);
    // Overwrites the field in either case, so a record without standing reactions ends with an
    // empty list.
    record.reactions = found == standing.end() ? std::vector<rules::ReactionRecord>{} : std::move(found->second);
    if (found != standing.end()) standing.erase(found);
  }
  return {};
}

}  // namespace system_requests::messages::chat_db
