#include "system/stores/sqlite.hpp"

#include "error_text/error_text.hpp"
#include "system/own_files.hpp"
#include "unicode/text.hpp"

#include <glib.h>
#include <sqlite3.h>
#include <sys/stat.h>

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <mutex>
#include <utility>

namespace system_requests::stores {

void set_up_sqlite() {
  static std::once_flag once;
  std::call_once(once, [] {
    (void)sqlite3_config(SQLITE_CONFIG_MEMSTATUS, 0);
    only_plain_files();
  });
}

namespace {

bool is_link(const std::filesystem::path& path) {
  struct stat seen {};
  return ::lstat(path.c_str(), &seen) == 0 && S_ISLNK(seen.st_mode);
}

using OpenCall = int (*)(const char*, int, int);
OpenCall sqlite_open = nullptr;
using CloseCall = int (*)(int);
CloseCall sqlite_close = nullptr;

// Every file SQLite opens in this process comes through here. The open never waits (a FIFO in
// place of a database would hold the thread until a writer came), and only plain files are
// kept, besides the folders it syncs and the two devices it reads by name.
int plain_open(const char* path, int flags, int mode) {
  const int fd = sqlite_open(path, flags | O_NONBLOCK, mode);
  if (fd < 0) return fd;
  struct stat seen {};
  const bool known = ::fstat(fd, &seen) == 0;
  const bool kept = known && (S_ISREG(seen.st_mode) || S_ISDIR(seen.st_mode) ||
                              std::strcmp(path, "/dev/urandom") == 0 || std::strcmp(path, "/dev/null") == 0);
  if (!kept) {
    // Nothing but a plain file can carry SQLite's locks, so closing this one drops none.
    ::close(fd);
    errno = known ? ENXIO : EIO;
    return -1;
  }
  if ((flags & O_NONBLOCK) == 0) ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
  // Known as held open, so the file tools leave it alone (and waits while one has it open).
  own_files::opened_by_sqlite(fd, path);
  return fd;
}

int told_close(int fd) {
  own_files::closing_by_sqlite(fd);
  return sqlite_close(fd);
}

int bind(sqlite3_stmt* statement, int at, const Value& value) {
  return std::visit(
      [&](const auto& v) {
        using V = std::decay_t<decltype(v)>;
        if constexpr (std::is_same_v<V, std::nullptr_t>)
          return sqlite3_bind_null(statement, at);
        else if constexpr (std::is_same_v<V, double>)
          return sqlite3_bind_double(statement, at, v);
        else if constexpr (std::is_same_v<V, std::int64_t>)
          return sqlite3_bind_int64(statement, at, v);
        else if constexpr (std::is_same_v<V, Bytes>)
          return sqlite3_bind_blob64(statement, at, v.data.data(), v.data.size(), SQLITE_TRANSIENT);
        else
          return sqlite3_bind_text64(statement, at, v.data(), v.size(), SQLITE_TRANSIENT, SQLITE_UTF8);
      },
      value);
}

// Another program's text as UTF-8: each byte that is not, and each NUL, one U+FFFD (GLib's mend,
// which the answers made of such texts have always shown).
std::string lossy(const char* data, int size) {
  if (size <= 0) return {};
  const std::string_view text(data, static_cast<std::size_t>(size));
  if (unicode::valid_utf8_without_nul(text)) return std::string(text);
  gchar* valid = g_utf8_make_valid(data, static_cast<gssize>(size));
  std::string out(valid);
  g_free(valid);
  return out;
}

const char* type_name(int type) {
  switch (type) {
    case SQLITE_INTEGER:
      return "an integer";
    case SQLITE_FLOAT:
      return "a real number";
    case SQLITE_TEXT:
      return "text";
    case SQLITE_BLOB:
      return "a blob";
    default:
      return "null";
  }
}

// A descriptor closed on a file that a connection of this process has open drops every lock the
// process holds on it, and another program then takes the database for unused. So the only
// descriptor this module opens itself is the one that makes a missing file; every open of this
// process looks for the file under this lock, so none reaches SQLite before that one is closed.
std::mutex making;

}  // namespace

void only_plain_files() {
  static std::once_flag once;
  std::call_once(once, [] {
    sqlite3_vfs* vfs = sqlite3_vfs_find(nullptr);
    if (!vfs || vfs->iVersion < 3 || !vfs->xGetSystemCall || !vfs->xSetSystemCall) return;
    sqlite_open = reinterpret_cast<OpenCall>(vfs->xGetSystemCall(vfs, "open"));
    sqlite_close = reinterpret_cast<CloseCall>(vfs->xGetSystemCall(vfs, "close"));
    if (!sqlite_open || !sqlite_close) return;
    vfs->xSetSystemCall(vfs, "close", reinterpret_cast<sqlite3_syscall_ptr>(&told_close));
    vfs->xSetSystemCall(vfs, "open", reinterpret_cast<sqlite3_syscall_ptr>(&plain_open));
  });
}

std::expected<Database, std::string> Database::open(const std::filesystem::path& path) {
  set_up_sqlite();
  for (const char* suffix : {"", "-wal", "-shm", "-journal"}) {
    auto file = path;
    file += suffix;
    if (is_link(file)) return std::unexpected("the store " + file.string() + " is a link, not a file");
  }
  // Held until the file is in WAL mode: two connections of this process turning a new file to WAL
  // at once can each hold the lock the other waits for, and SQLite then answers "locked" at once.
  std::unique_lock lock(making);
  {
    struct stat seen {};
    if (::lstat(path.c_str(), &seen) == 0) {
      if (!S_ISREG(seen.st_mode)) return std::unexpected("the store " + path.string() + " is not a plain file");
    } else if (errno == ENOENT) {
      // Made with our own mode, so the person's records are never readable by others. The file
      // is new, so no connection holds locks on it yet.
      const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
      if (fd < 0 && errno != EEXIST)
        return std::unexpected("the store " + path.string() + " could not be made: " + error_text::of_errno(errno));
      if (fd >= 0) ::close(fd);
    } else {
      return std::unexpected("the store " + path.string() + " could not be opened: " + error_text::of_errno(errno));
    }
  }
  sqlite3* db = nullptr;
  const int opened =
      sqlite3_open_v2(path.c_str(), &db,
                      SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX | SQLITE_OPEN_NOFOLLOW, nullptr);
  if (opened != SQLITE_OK) {
    std::string why = db ? sqlite3_errmsg(db) : sqlite3_errstr(opened);
    sqlite3_close(db);
    return std::unexpected("the store " + path.string() + " could not be opened: " + why);
  }
  sqlite3_extended_result_codes(db, 1);
  sqlite3_busy_timeout(db, 5000);
  Database database(db);
  // A larger page cache than the 2 MB default: listings read the same pages job after job.
  if (auto wal = database.exec("PRAGMA journal_mode=WAL; PRAGMA foreign_keys=ON; PRAGMA cache_size=-16384"); !wal)
    return std::unexpected(wal.error());
  return database;
}

std::expected<Database, std::string> Database::open_memory() {
  set_up_sqlite();
  sqlite3* db = nullptr;
  const int opened = sqlite3_open_v2(":memory:", &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOMUTEX, nullptr);
  if (opened != SQLITE_OK) {
    std::string why = db ? sqlite3_errmsg(db) : sqlite3_errstr(opened);
    sqlite3_close(db);
    return std::unexpected("a store in memory could not be made: " + why);
  }
  sqlite3_extended_result_codes(db, 1);
  Database database(db);
  if (auto keys = database.exec("PRAGMA foreign_keys=ON"); !keys) return std::unexpected(keys.error());
  return database;
}

std::expected<Database, std::string> Database::open_read_only(const std::filesystem::path& path) {
  // The file may be swapped after it was looked at: SQLite's own open refuses a FIFO or a device
  // without waiting on it.
  set_up_sqlite();
  sqlite3* db = nullptr;
  const int opened = sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READONLY | SQLITE_OPEN_NOMUTEX, nullptr);
  if (opened != SQLITE_OK) {
    std::string why = db ? sqlite3_errmsg(db) : sqlite3_errstr(opened);
    sqlite3_close(db);
    return std::unexpected(why);
  }
  sqlite3_extended_result_codes(db, 1);
  sqlite3_busy_timeout(db, 5000);
  return Database(db);
}

Database::Database(Database&& other) noexcept
    : db_(std::exchange(other.db_, nullptr)),
      statements_(std::exchange(other.statements_, {})),
      cursors_(std::exchange(other.cursors_, {})) {}

Database& Database::operator=(Database&& other) noexcept {
  if (this != &other) {
    close();
    db_ = std::exchange(other.db_, nullptr);
    statements_ = std::exchange(other.statements_, {});
    cursors_ = std::exchange(other.cursors_, {});
  }
  return *this;
}

Database::~Database() { close(); }

void Database::close() {
  for (auto& [_, statement] : statements_) sqlite3_finalize(statement);
  statements_.clear();
  for (auto& [_, cursor] : cursors_) sqlite3_finalize(cursor->statement_);
  cursors_.clear();
  sqlite3_close(db_);
  db_ = nullptr;
}

std::string Database::failure() const { return sqlite3_errmsg(db_); }

std::expected<void, std::string> Database::exec(const char* sql) {
  if (sqlite3_exec(db_, sql, nullptr, nullptr, nullptr) != SQLITE_OK) return std::unexpected(failure());
  return {};
}

std::expected<Statement, std::string> Database::prepare(const char* sql) {
  sqlite3_stmt* statement = nullptr;
  if (sqlite3_prepare_v2(db_, sql, -1, &statement, nullptr) != SQLITE_OK) return std::unexpected(failure());
  return Statement(db_, statement);
}

Read<Cursor*> Database::cursor(const std::string& sql) {
  if (auto found = cursors_.find(sql); found != cursors_.end()) return found->second.get();
  sqlite3_stmt* statement = nullptr;
  if (sqlite3_prepare_v2(db_, sql.c_str(), static_cast<int>(sql.size()), &statement, nullptr) != SQLITE_OK) {
    std::string why = failure();
    sqlite3_finalize(statement);
    return std::unexpected(why);
  }
  auto& kept = cursors_[sql];
  kept.reset(new Cursor(db_, statement));
  return kept.get();
}

Statement::Statement(Statement&& other) noexcept
    : db_(other.db_), statement_(std::exchange(other.statement_, nullptr)) {}

Statement::~Statement() { sqlite3_finalize(statement_); }

Statement& Statement::text(int at, std::string_view value) {
  sqlite3_bind_text64(statement_, at, value.data(), value.size(), SQLITE_STATIC, SQLITE_UTF8);
  return *this;
}

Statement& Statement::blob(int at, std::string_view value) {
  sqlite3_bind_blob64(statement_, at, value.data(), value.size(), SQLITE_STATIC);
  return *this;
}

Statement& Statement::number(int at, std::optional<double> value) {
  if (value)
    sqlite3_bind_double(statement_, at, *value);
  else
    sqlite3_bind_null(statement_, at);
  return *this;
}

std::expected<void, std::string> Statement::run() {
  int step = SQLITE_ROW;
  while (step == SQLITE_ROW) step = sqlite3_step(statement_);
  std::string failed = step == SQLITE_DONE ? std::string() : sqlite3_errmsg(db_);
  sqlite3_reset(statement_);
  sqlite3_clear_bindings(statement_);
  if (step != SQLITE_DONE) return std::unexpected(std::move(failed));
  return {};
}

std::int64_t Database::changes() const { return sqlite3_changes64(db_); }

std::int64_t Database::last_row() const { return sqlite3_last_insert_rowid(db_); }

int RowView::size() const { return sqlite3_column_count(statement_); }

Value RowView::value(int column) const {
  switch (sqlite3_column_type(statement_, column)) {
    case SQLITE_NULL:
      return nullptr;
    case SQLITE_INTEGER:
      return static_cast<std::int64_t>(sqlite3_column_int64(statement_, column));
    case SQLITE_FLOAT:
      return sqlite3_column_double(statement_, column);
    case SQLITE_BLOB: {
      const auto* bytes = static_cast<const char*>(sqlite3_column_blob(statement_, column));
      return Bytes{std::string(bytes ? bytes : "", static_cast<std::size_t>(sqlite3_column_bytes(statement_, column)))};
    }
    default:
      return std::string(text(column));
  }
}

bool RowView::is_text(int column) const { return sqlite3_column_type(statement_, column) == SQLITE_TEXT; }

std::string_view RowView::text(int column) const {
  const auto* bytes = reinterpret_cast<const char*>(sqlite3_column_text(statement_, column));
  return {bytes ? bytes : "", static_cast<std::size_t>(sqlite3_column_bytes(statement_, column))};
}

std::optional<double> RowView::number(int column) const {
  switch (sqlite3_column_type(statement_, column)) {
    case SQLITE_INTEGER:
      return static_cast<double>(sqlite3_column_int64(statement_, column));
    case SQLITE_FLOAT:
      return sqlite3_column_double(statement_, column);
    default:
      return std::nullopt;
  }
}

std::expected<std::vector<Row>, std::string> Database::query(const char* sql, const std::vector<Value>& params) {
  std::vector<Row> rows;
  auto ran = each(sql, params, [&rows](const RowView& view) {
    Row row;
    const int n = view.size();
    row.reserve(static_cast<std::size_t>(n));
    for (int c = 0; c < n; ++c) row.push_back(view.value(c));
    rows.push_back(std::move(row));
    return true;
  });
  if (!ran) return std::unexpected(ran.error());
  return rows;
}

std::expected<void, std::string> Database::each(const char* sql, const std::vector<Value>& params,
                                                const std::function<bool(const RowView&)>& visit) {
  constexpr std::size_t most_kept = 64;
  sqlite3_stmt* raw = nullptr;
  bool kept = false;
  if (auto found = statements_.find(sql); found != statements_.end()) {
    raw = found->second;
    kept = true;
  } else {
    if (sqlite3_prepare_v2(db_, sql, -1, &raw, nullptr) != SQLITE_OK) return std::unexpected(failure());
    if (statements_.size() < most_kept) {
      statements_.emplace(sql, raw);
      kept = true;
    }
  }
  // A kept statement is reset for its next use, another one finalized, however this ends.
  auto done = [kept](sqlite3_stmt* statement) {
    if (kept) {
      sqlite3_reset(statement);
      sqlite3_clear_bindings(statement);
    } else {
      sqlite3_finalize(statement);
    }
  };
  std::unique_ptr<sqlite3_stmt, decltype(done)> statement(raw, done);
  // A statement built from parts may use only some of the numbered parameters: a value past its
  // last one is not bound, and that is no failure.
  for (std::size_t i = 0; i < params.size(); ++i) (void)bind(raw, static_cast<int>(i + 1), params[i]);
  const RowView view(raw);
  for (;;) {
    const int step = sqlite3_step(raw);
    if (step == SQLITE_DONE) break;
    if (step != SQLITE_ROW) return std::unexpected(failure());
    if (!visit(view)) break;
  }
  return {};
}

Read<void> Cursor::start(const std::vector<Value>& binds) {
  sqlite3_reset(statement_);
  sqlite3_clear_bindings(statement_);
  for (std::size_t i = 0; i < binds.size(); ++i)
    if (bind(statement_, static_cast<int>(i + 1), binds[i]) != SQLITE_OK) return std::unexpected(sqlite3_errmsg(db_));
  return {};
}

Read<bool> Cursor::step() {
  const int rc = sqlite3_step(statement_);
  if (rc == SQLITE_ROW) return true;
  if (rc == SQLITE_DONE) return false;
  return std::unexpected(sqlite3_errmsg(db_));
}

Read<int> Cursor::typed(int column, int type, bool null_allowed) const {
  const int stored = sqlite3_column_type(statement_, column);
  if (stored == type || (null_allowed && stored == SQLITE_NULL)) return stored;
  const char* name = sqlite3_column_name(statement_, column);
  return std::unexpected(std::string("the column ") + (name ? name : "?") + " holds " + type_name(stored) + ", not " +
                         type_name(type));
}

Read<std::int64_t> Cursor::integer(int column) const {
  auto type = typed(column, SQLITE_INTEGER, false);
  if (!type) return std::unexpected(type.error());
  return sqlite3_column_int64(statement_, column);
}

Read<std::optional<std::int64_t>> Cursor::optional_integer(int column) const {
  if (sqlite3_column_type(statement_, column) == SQLITE_NULL) return std::optional<std::int64_t>{};
  return integer(column);
}

Read<std::string> Cursor::text(int column) const {
  auto type = typed(column, SQLITE_TEXT, false);
  if (!type) return std::unexpected(type.error());
  const auto* data = reinterpret_cast<const char*>(sqlite3_column_text(statement_, column));
  return lossy(data, sqlite3_column_bytes(statement_, column));
}

Read<std::optional<std::string>> Cursor::optional_text(int column) const {
  if (sqlite3_column_type(statement_, column) == SQLITE_NULL) return std::optional<std::string>{};
  return text(column);
}

Read<std::optional<std::string_view>> Cursor::optional_blob(int column) const {
  auto type = typed(column, SQLITE_BLOB, true);
  if (!type) return std::unexpected(type.error());
  if (*type == SQLITE_NULL) return std::optional<std::string_view>{};
  const auto* data = static_cast<const char*>(sqlite3_column_blob(statement_, column));
  const int size = sqlite3_column_bytes(statement_, column);
  return std::string_view(data ? data : "", static_cast<std::size_t>(size > 0 ? size : 0));
}

std::optional<int> Cursor::column_named(std::string_view name) const {
  const int count = sqlite3_column_count(statement_);
  for (int i = 0; i < count; ++i)
    if (const char* column = sqlite3_column_name(statement_, i); column && name == column) return i;
  return std::nullopt;
}

}  // namespace system_requests::stores
