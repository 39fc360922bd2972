/*
 * Writes an SQLite message database row by row and makes the blobs that go into its columns.
 * Creation replaces the file, runs the schema and remembers whether the emoji column exists, which
 * later decides the columns of a message insert. The row helpers share one binding routine and
 * those that add an entity return its ROWID, which the next helper takes: handles come before
 * their chat, the chat before its messages, and a message and an attachment before they are
 * joined. SQL failures surface as std::runtime_error. The blob makers touch no database; their
 * bytes are passed in as a message's body or a chat's properties.
 */
#include "support/chat_db_fixture.hpp"

#include <plist/plist.h>
#include <sqlite3.h>

#include <cstdlib>
#include <stdexcept>
#include <utility>

namespace testsupport {

namespace {

// The message is the connection's latest error, so this has to run before another call on the same
// connection replaces it.
void check(sqlite3* db, int rc, const char* what) {
  if (rc != SQLITE_OK && rc != SQLITE_DONE && rc != SQLITE_ROW)
    throw std::runtime_error(std::string(what) + ": " + sqlite3_errmsg(db));
}

// The emoji flag changes one thing, the last column of the message table. WAL mode is stored in
// the file, so connections that open it later use it too. SQLite enforces the REFERENCES clauses
// only where foreign_keys is turned on, which it is not by default, so a join row may name a ROWID
// that does not exist.
std::string schema(bool emoji) {
  return std::string(
             "PRAGMA journal_mode = WAL;\n"
             "CREATE TABLE handle (ROWID INTEGER PRIMARY KEY AUTOINCREMENT UNIQUE, id TEXT NOT NULL,"
             " country TEXT, service TEXT NOT NULL DEFAULT 'iMessage', uncanonicalized_id TEXT,"
             " person_centric_id TEXT, UNIQUE (id, service));\n"
             "CREATE TABLE chat (ROWID INTEGER PRIMARY KEY AUTOINCREMENT, guid TEXT UNIQUE NOT NULL, style INTEGER,"
             " state INTEGER, account_id TEXT, properties BLOB, chat_identifier TEXT, service_name TEXT,"
             " room_name TEXT, account_login TEXT, is_archived INTEGER DEFAULT 0, last_addressed_handle TEXT,"
             " display_name TEXT, group_id TEXT, is_filtered INTEGER DEFAULT 0);\n"
             "CREATE TABLE message (ROWID INTEGER PRIMARY KEY AUTOINCREMENT, guid TEXT UNIQUE NOT NULL, text TEXT,"
             " replace INTEGER DEFAULT 0, service_center TEXT, handle_id INTEGER DEFAULT 0, subject TEXT,"
             " country TEXT, attributedBody BLOB, version INTEGER DEFAULT 0, type INTEGER DEFAULT 0,"
             " service TEXT, account TEXT, account_guid TEXT, error INTEGER DEFAULT 0, date INTEGER,"
             " date_read INTEGER, date_delivered INTEGER, is_delivered INTEGER DEFAULT 0,"
             " is_finished INTEGER DEFAULT 0, is_emote INTEGER DEFAULT 0, is_from_me INTEGER DEFAULT 0,"
             " is_empty INTEGER DEFAULT 0, is_read INTEGER DEFAULT 0, is_sent INTEGER DEFAULT 0,"
             " item_type INTEGER DEFAULT 0, other_handle INTEGER DEFAULT 0, group_title TEXT,"
             " cache_has_attachments INTEGER DEFAULT 0, associated_message_guid TEXT,"
             " associated_message_type INTEGER DEFAULT 0") +
         (emoji ? ", associated_message_emoji TEXT" : "") +
         ");\n"
         "CREATE TABLE chat_message_join (chat_id INTEGER REFERENCES chat (ROWID) ON DELETE CASCADE,"
         " message_id INTEGER REFERENCES message (ROWID) ON DELETE CASCADE, message_date INTEGER DEFAULT 0,"
         " PRIMARY KEY (chat_id, message_id));\n"
         "CREATE TABLE chat_handle_join (chat_id INTEGER REFERENCES chat (ROWID) ON DELETE CASCADE,"
         " handle_id INTEGER REFERENCES handle (ROWID) ON DELETE CASCADE, UNIQUE(chat_id, handle_id));\n"
         "CREATE TABLE attachment (ROWID INTEGER PRIMARY KEY AUTOINCREMENT, guid TEXT UNIQUE NOT NULL,"
         " created_date INTEGER DEFAULT 0, filename TEXT, uti TEXT, mime_type TEXT, transfer_state INTEGER DEFAULT 0,"
         " is_outgoing INTEGER DEFAULT 0, transfer_name TEXT, total_bytes INTEGER DEFAULT 0);\n"
         "CREATE TABLE message_attachment_join (message_id INTEGER REFERENCES message (ROWID) ON DELETE CASCADE,"
         " attachment_id INTEGER REFERENCES attachment (ROWID) ON DELETE CASCADE, UNIQUE(message_id, attachment_id));\n"
         "CREATE INDEX message_idx_date ON message(date);\n"
         "CREATE INDEX chat_message_join_idx_message_date_id_chat_id ON chat_message_join(chat_id, message_date, "
         "message_id);\n"
         "CREATE INDEX chat_message_join_idx_message_id_only ON chat_message_join(message_id);\n"
         "CREATE INDEX message_idx_associated_message2 ON message(associated_message_guid)"
         " WHERE associated_message_guid IS NOT NULL;\n"
         "CREATE INDEX message_attachment_join_idx_message_id ON message_attachment_join(message_id);\n"
         "CREATE INDEX chat_handle_join_idx_handle_id ON chat_handle_join(handle_id);\n"
         "CREATE INDEX message_idx_is_read ON message(is_read, is_from_me, item_type);\n";
}

}  // namespace

ChatDb ChatDb::create(const std::filesystem::path& path, bool emoji) {
  std::filesystem::create_directories(path.parent_path());
  // SQLite finds the -wal and -shm files by name beside the database, so those of an earlier run
  // must go along with it. Removing a file that does not exist is no error.
  for (const char* suffix : {"", "-wal", "-shm"}) std::filesystem::remove(path.string() + suffix);
  sqlite3* db = nullptr;
  if (sqlite3_open(path.c_str(), &db) != SQLITE_OK) throw std::runtime_error("cannot make " + path.string());
  // From here the object owns the connection, so it is closed even if running the schema throws.
  ChatDb made(db);
  // Must agree with the schema run below, because message() names the emoji column whenever this
  // is set.
  made.emoji_ = emoji;
  made.exec(schema(emoji));
  return made;
}

// Leaves the source with a null handle, so the connection is closed once, by the new owner.
ChatDb::ChatDb(ChatDb&& other) noexcept : db_(std::exchange(other.db_, nullptr)), emoji_(other.emoji_) {}

ChatDb::~ChatDb() {
  // Unlike sqlite3_close, the v2 form accepts statements still open, such as ones prepared through
  // raw(), and puts off the real close until they are finalized.
  if (db_) sqlite3_close_v2(db_);
}

void ChatDb::exec(const std::string& sql) {
  char* error = nullptr;
  // The text may hold several statements. They run in order up to the first failure, and unless
  // the text opens a transaction, those before it stay in effect.
  if (sqlite3_exec(db_, sql.c_str(), nullptr, nullptr, &error) != SQLITE_OK) {
    // The error text belongs to SQLite's allocator, so it is copied before being freed and before
    // the throw.
    std::string why = error ? error : "?";
    sqlite3_free(error);
    throw std::runtime_error(why + " in " + sql.substr(0, 80));
  }
}

void ChatDb::analyze() { exec("ANALYZE"); }

// Binds in `order`: a non-negative entry k is texts[k] (a blob when blobs[k]), a negative entry
// -(k+1) is numbers[k].
std::int64_t ChatDb::insert(const std::string& sql, const std::vector<std::optional<std::string>>& texts,
                            const std::vector<std::optional<std::int64_t>>& numbers, const std::vector<int>& order,
                            const std::vector<bool>& blobs) {
  sqlite3_stmt* statement = nullptr;
  // A failed prepare leaves the statement null, so throwing here leaves nothing to finalize.
  check(db_, sqlite3_prepare_v2(db_, sql.c_str(), -1, &statement, nullptr), "prepare");
  // SQLite numbers parameters from 1. The n-th entry of the order fills the n-th question mark, so
  // the order must have as many entries as the SQL has marks; a mark left unbound would be stored
  // as NULL.
  int index = 1;
  for (int k : order) {
    if (k >= 0) {
      const auto& text = texts[static_cast<std::size_t>(k)];
      // The blob flags may be shorter than the texts; a text past their end is bound as text.
      const bool blob = static_cast<std::size_t>(k) < blobs.size() && blobs[static_cast<std::size_t>(k)];
      // An absent value is stored as NULL, while an empty string stays an empty text or blob.
      if (!text)
        sqlite3_bind_null(statement, index);
      else if (blob)
        sqlite3_bind_blob64(statement, index, text->data(), text->size(), SQLITE_TRANSIENT);
      else
        sqlite3_bind_text64(statement, index, text->data(), text->size(), SQLITE_TRANSIENT, SQLITE_UTF8);
    } else {
      // Numbers count from -1 because 0 already means the first text: -1 gives numbers[0] and -3
      // gives numbers[2].
      const auto& number = numbers[static_cast<std::size_t>(-k - 1)];
      if (number)
        sqlite3_bind_int64(statement, index, *number);
      else
        sqlite3_bind_null(statement, index);
    }
    ++index;
  }
  const int rc = sqlite3_step(statement);
  // Finalizing before the check frees the statement even when the check throws; the connection
  // still holds the error of the failed step.
  sqlite3_finalize(statement);
  check(db_, rc, sql.c_str());
  return sqlite3_last_insert_rowid(db_);
}

// The service falls to its column default, and id and service are unique together, so adding the
// same id twice throws.
std::int64_t ChatDb::handle(const std::string& id) {
  return insert("INSERT INTO handle (id) VALUES (?)", {id}, {}, {0});
}

std::int64_t ChatDb::chat(const std::string& guid, const std::vector<std::int64_t>& handles, std::int64_t style,
                          std::optional<std::string> name, std::optional<std::string> service,
                          std::optional<std::string> properties) {
  // The order follows the column list: guid is texts[0], style is numbers[0], then name, service
  // and properties are texts[1] to texts[3], the last bound as a blob. A guid already in the table
  // throws.
  const auto row =
      insert("INSERT INTO chat (guid, style, display_name, service_name, properties) VALUES (?, ?, ?, ?, ?)",
             {guid, name, service, properties}, {style}, {0, -1, 1, 2, 3}, {false, false, false, true});
  // A handle listed twice breaks the join table's UNIQUE rule and throws, at which point the chat
  // row is already stored.
  for (auto h : handles)
    insert("INSERT INTO chat_handle_join (chat_id, handle_id) VALUES (?, ?)", {}, {row, h}, {-1, -2});
  return row;
}

std::int64_t ChatDb::message(const Message& m) {
  const std::string columns =
      "guid, text, attributedBody, service, associated_message_guid, handle_id, date, is_from_me, is_read,"
      " date_delivered, date_read, item_type, associated_message_type, cache_has_attachments";
  const std::string sql = "INSERT INTO message (" + columns + (emoji_ ? ", associated_message_emoji" : "") +
                          ") VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?" + (emoji_ ? ", ?" : "") + ")";
  // The first five columns come from the texts and the other nine from the numbers, so a new
  // column needs its place in the column list, a question mark and an entry here.
  std::vector<int> order{0, 1, 2, 3, 4, -1, -2, -3, -4, -5, -6, -7, -8, -9};
  // The emoji is the sixth text and is passed in either way, but is bound only if the table has
  // its column; otherwise a message's emoji is silently dropped.
  if (emoji_) order.push_back(5);
  const auto row = insert(sql, {m.guid, m.text, m.body, m.service, m.associated_guid, m.emoji},
                          {m.handle, m.date, m.from_me ? 1 : 0, m.is_read ? 1 : 0, m.delivered, m.read, m.item_type,
                           m.associated_type, m.has_attachments ? 1 : 0},
                          order, {false, false, true});
  // Chat 0 writes no join row, leaving the message in no chat. The join repeats the date; a
  // message without one has NULL in its own row but 0 here.
  if (m.chat)
    insert("INSERT INTO chat_message_join (chat_id, message_id, message_date) VALUES (?, ?, ?)", {},
           {m.chat, row, m.date.value_or(0)}, {-1, -2, -3});
  return row;
}

std::int64_t ChatDb::attachment(const std::string& guid, std::optional<std::string> filename,
                                std::optional<std::string> transfer_name, std::optional<std::string> mime_type,
                                std::optional<std::int64_t> total_bytes) {
  // Naming a column overrides its default, so an absent size is stored as NULL and not as 0.
  return insert("INSERT INTO attachment (guid, filename, transfer_name, mime_type, total_bytes) VALUES (?, ?, ?, ?, ?)",
                {guid, filename, transfer_name, mime_type}, {total_bytes}, {0, 1, 2, 3, -1});
}

// Joining the same pair twice throws. The message's cache_has_attachments is not touched, so
// has_attachments must be set when the message is inserted.
void ChatDb::attach(std::int64_t message, std::int64_t attachment) {
  insert("INSERT INTO message_attachment_join (message_id, attachment_id) VALUES (?, ?)", {}, {message, attachment},
         {-1, -2});
}

std::string typedstream_blob(const std::string& text) {
  using namespace std::string_literals;
  // The literal contains zero bytes, so it needs the s suffix; as a plain C string it would be cut
  // at the first one.
  std::string blob =
      "\x04\x0bstreamtyped\x81\xe8\x03\x84\x01@\x84\x84\x84\x12NSAttributedString\x00\x84\x84\x08NSObject\x00\x85\x92\x84\x84\x84"s;
  blob += "\x08NSString";
  blob += '\x01';  // a class version byte, not "+"
  blob += "\x94\x84\x01+";
  // The length counts bytes, not characters, so a letter that takes two bytes in UTF-8 adds two.
  const auto n = text.size();
  // Multi-byte lengths are written low byte first. A size of 127 is the single byte 7F, 128
  // becomes 81 80 00, 300 becomes 81 2C 01, and 70,000 becomes 82 70 11 01 00.
  if (n < 0x80) {
    blob += static_cast<char>(n);
  } else if (n <= 0xFFFF) {
    blob += '\x81';
    blob += static_cast<char>(n & 0xFF);
    blob += static_cast<char>(n >> 8);
  } else {
    blob += '\x82';
    for (int i = 0; i < 4; ++i) blob += static_cast<char>((n >> (8 * i)) & 0xFF);
  }
  blob += text;
  // This tail ends in a zero byte, which the s suffix keeps.
  blob += "\x86\x84\x02iI\x01\x05\x92\x84\x84\x84\x0cNSDictionary\x00"s;
  return blob;
}

namespace {

// Both forms are written from the same dictionary, so they hold the same entries and differ only
// in encoding.
std::string properties_of(const std::string& guid, bool binary) {
  plist_t dict = plist_new_dict();
  // The dictionary takes over each value put into it, so freeing the dictionary at the end frees
  // them as well.
  plist_dict_set_item(dict, "groupPhotoGuid", plist_new_string(guid.c_str()));
  plist_dict_set_item(dict, "pv", plist_new_uint(3));
  char* data = nullptr;
  uint32_t size = 0;
  if (binary)
    plist_to_bin(dict, &data, &size);
  else
    plist_to_xml(dict, &data, &size);
  // The size is passed explicitly because the binary form can contain zero bytes. The copy is made
  // before the library's buffer is freed.
  std::string out(data, size);
  std::free(data);
  plist_free(dict);
  return out;
}

}  // namespace

std::string xml_properties(const std::string& guid) { return properties_of(guid, false); }
std::string binary_properties(const std::string& guid) { return properties_of(guid, true); }

}  // namespace testsupport
