/*
 * Reads a SQLite database row by row, turning what SQLite reports into a value or an error text. A
 * Connection owns the handle and its prepared statements; a Statement only borrows both pointers
 * and frees neither. The order is open, prepare, start with the binds, then step, with columns
 * read only while the last step gave true.
 */
#include "system/messages/read_only.hpp"

#include "system/stores/sqlite.hpp"

#include <glib.h>
#include <sqlite3.h>

#include <utility>

namespace system_requests::messages::read_only {

namespace {

// A size of zero returns before the data is touched, so a null pointer goes no further. A NUL
// inside the text fails validation too and becomes U+FFFD, so building `out` from a C string cuts
// nothing off.
std::string lossy(const char* data, int size) {
  if (size <= 0) return {};
  const auto length = static_cast<gssize>(size);
  if (g_utf8_validate_len(data, static_cast<gsize>(length), nullptr)) return std::string(data, static_cast<std::size_t>(size));
  gchar* valid = g_utf8_make_valid(data, length);
  std::string out(valid);
  g_free(valid);
  return out;
}

const char* type_name(int type) {
  switch (type) {
    case SQLITE_INTEGER: return "an integer";
    case SQLITE_FLOAT: return "a real number";
    case SQLITE_TEXT: return "text";
    case SQLITE_BLOB: return "a blob";
    default: return "null";
  }
}

}  // namespace

// SQLite keeps only the latest message per connection: call this before anything else uses the
// handle.
std::string Statement::failure() const { return sqlite3_errmsg(db_); }

// SQLite refuses binds on a statement still being stepped, so the reset comes first. It keeps the
// old binds, hence the clearing: a placeholder without an entry then reads as NULL.
Read<void> Statement::start(const std::vector<Bind>& binds) {
  sqlite3_reset(statement_);
  sqlite3_clear_bindings(statement_);
  int index = 1;
  for (const auto& bind : binds) {
    int rc = SQLITE_OK;
    if (const auto* n = std::get_if<std::int64_t>(&bind))
      rc = sqlite3_bind_int64(statement_, index, *n);
    else if (const auto* text = std::get_if<std::string>(&bind))
      rc = sqlite3_bind_text64(statement_, index, text->data(), text->size(), SQLITE_TRANSIENT, SQLITE_UTF8);
    else
      rc = sqlite3_bind_null(statement_, index);
    if (rc != SQLITE_OK) return std::unexpected(failure());
    ++index;
  }
  return {};
}

Read<bool> Statement::step() {
  const int rc = sqlite3_step(statement_);
  if (rc == SQLITE_ROW) return true;
  if (rc == SQLITE_DONE) return false;
  return std::unexpected(failure());
}

// Must run before the value is read: SQLite's column calls convert silently, giving 12 for the
// text "12". The stored type is returned so that the optional readers can tell NULL from a value.
Read<int> Statement::typed(int column, int type, bool null_allowed) const {
  const int stored = sqlite3_column_type(statement_, column);
  if (stored == type || (null_allowed && stored == SQLITE_NULL)) return stored;
  const char* name = sqlite3_column_name(statement_, column);
  return std::unexpected(std::string("the column ") + (name ? name : "?") + " holds " + type_name(stored) +
                         ", not " + type_name(type));
}

Read<std::int64_t> Statement::integer(int column) const {
  auto type = typed(column, SQLITE_INTEGER, false);
  if (!type) return std::unexpected(type.error());
  return sqlite3_column_int64(statement_, column);
}

Read<std::optional<std::int64_t>> Statement::optional_integer(int column) const {
  auto type = typed(column, SQLITE_INTEGER, true);
  if (!type) return std::unexpected(type.error());
  if (*type == SQLITE_NULL) return std::optional<std::int64_t>{};
  return sqlite3_column_int64(statement_, column);
}

Read<std::string> Statement::text(int column) const {
  auto type = typed(column, SQLITE_TEXT, false);
  if (!type) return std::unexpected(type.error());
  const auto* data = reinterpret_cast<const char*>(sqlite3_column_text(statement_, column));
  // The size is asked for last, since sqlite3_column_text may convert the text and change its byte
  // count.
  return lossy(data, sqlite3_column_bytes(statement_, column));
}

Read<std::optional<std::string>> Statement::optional_text(int column) const {
  auto type = typed(column, SQLITE_TEXT, true);
  if (!type) return std::unexpected(type.error());
  if (*type == SQLITE_NULL) return std::optional<std::string>{};
  const auto* data = reinterpret_cast<const char*>(sqlite3_column_text(statement_, column));
  return lossy(data, sqlite3_column_bytes(statement_, column));
}

Read<std::optional<std::string_view>> Statement::optional_blob(int column) const {
  auto type = typed(column, SQLITE_BLOB, true);
  if (!type) return std::unexpected(type.error());
  if (*type == SQLITE_NULL) return std::optional<std::string_view>{};
  const auto* data = static_cast<const char*>(sqlite3_column_blob(statement_, column));
  const int size = sqlite3_column_bytes(statement_, column);
  // SQLite gives a null pointer for a blob of no bytes; that becomes an empty view, distinct from
  // the empty optional of a NULL column.
  return std::string_view(data ? data : "", static_cast<std::size_t>(size > 0 ? size : 0));
}

std::optional<int> Statement::column_named(std::string_view name) const {
  const int count = sqlite3_column_count(statement_);
  for (int i = 0; i < count; ++i)
    if (const char* column = sqlite3_column_name(statement_, i); column && name == column) return i;
  return std::nullopt;
}

Read<Connection> Connection::open(const std::filesystem::path& path) {
  // The file may be swapped after it was looked at: SQLite's own open refuses a FIFO or a device
  // without waiting on it.
  stores::only_plain_files();
  sqlite3* db = nullptr;
  const int rc = sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READONLY | SQLITE_OPEN_NOMUTEX, nullptr);
  // A failed open can still leave a handle to close. The message belongs to it, so it is copied
  // first.
  if (rc != SQLITE_OK) {
    std::string why = db ? sqlite3_errmsg(db) : sqlite3_errstr(rc);
    sqlite3_close_v2(db);
    return std::unexpected(why);
  }
  sqlite3_extended_result_codes(db, 1);
  sqlite3_busy_timeout(db, 5000);
  return Connection(db);
}

// Statements live on the heap and hold the raw handle, so pointers given out by prepare survive
// the move.
Connection::Connection(Connection&& other) noexcept
    : db_(std::exchange(other.db_, nullptr)), statements_(std::move(other.statements_)) {}

Connection& Connection::operator=(Connection&& other) noexcept {
  if (this != &other) {
    close();
    db_ = std::exchange(other.db_, nullptr);
    statements_ = std::move(other.statements_);
  }
  return *this;
}

Connection::~Connection() { close(); }

void Connection::close() {
  // A Statement does not finalize itself. Left unfinalized, it would keep the database open past
  // sqlite3_close_v2.
  for (auto& [text, statement] : statements_) sqlite3_finalize(statement->statement_);
  statements_.clear();
  if (db_) sqlite3_close_v2(db_);
  db_ = nullptr;
}

Read<Statement*> Connection::prepare(const std::string& sql) {
  // The exact SQL text is the key: two users of the same text share one Statement, and a start by
  // one ends the other's rows.
  if (auto found = statements_.find(sql); found != statements_.end()) return found->second.get();
  sqlite3_stmt* statement = nullptr;
  if (sqlite3_prepare_v2(db_, sql.c_str(), static_cast<int>(sql.size()), &statement, nullptr) != SQLITE_OK) {
    std::string why = sqlite3_errmsg(db_);
    sqlite3_finalize(statement);
    return std::unexpected(why);
  }
  auto& kept = statements_[sql];
  kept.reset(new Statement(db_, statement));
  return kept.get();
}

}  // namespace system_requests::messages::read_only
