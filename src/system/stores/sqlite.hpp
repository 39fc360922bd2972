#pragma once
// The one SQLite wrapper: the app's own stores (read and written, prepared statements kept per
// connection, a busy wait, WAL) and another program's database read without a write (a stepping
// cursor whose columns are typed as stored, so a reader can stop as soon as it has what it needs).
// Statements are fixed texts and every value goes in as a parameter; failures are values.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <variant>
#include <vector>

struct sqlite3;
struct sqlite3_stmt;

namespace system_requests::stores {

template <class T>
using Read = std::expected<T, std::string>;

// Before SQLite's first use in the process (later it does nothing); every open here calls it, and
// so does anything that lets another library open a database in this process. SQLite keeps
// statistics of its allocations by default, behind one lock that every allocation in the process
// then takes. Nothing here reads them, and a store's first load, the data server's reads in this
// process and the other stores all allocate at once. Not at the program's start: setting SQLite up
// runs a good part of its code, which a start that opens no database need not hold.
void set_up_sqlite();

// Bytes stored as a blob (a text parameter is stored as text).
struct Bytes {
  std::string data;
};
using Value = std::variant<std::nullptr_t, double, std::int64_t, std::string, Bytes>;
using Row = std::vector<Value>;

// The row a statement is on while it steps; its texts are valid until the next row.
class RowView {
 public:
  explicit RowView(sqlite3_stmt* statement) : statement_(statement) {}
  int size() const;
  // The column as a value of its stored type.
  Value value(int column) const;
  bool is_text(int column) const;
  // A text column's bytes (only when is_text).
  std::string_view text(int column) const;
  // A number column as a double, or none.
  std::optional<double> number(int column) const;

 private:
  sqlite3_stmt* statement_;
};

// A statement stepped one row at a time, its columns read by their stored type. Made by
// Database::cursor once per connection and statement text.
class Cursor {
 public:
  // Clears the last run's rows and binds, then binds these in order (?1, ?2, ... or plain ?).
  Read<void> start(const std::vector<Value>& binds);
  // True for a row, false at the end.
  Read<bool> step();

  // Each column reader fails when the stored type is another one. Texts that are not UTF-8 have
  // their bad bytes replaced by U+FFFD.
  Read<std::int64_t> integer(int column) const;
  Read<std::optional<std::int64_t>> optional_integer(int column) const;
  Read<std::string> text(int column) const;
  Read<std::optional<std::string>> optional_text(int column) const;
  // The bytes of a blob column as a view valid until the next step.
  Read<std::optional<std::string_view>> optional_blob(int column) const;
  // The position of a named result column.
  std::optional<int> column_named(std::string_view name) const;
  // The named column read by `get`; a missing column is an error like a value of the wrong type.
  template <class T>
  Read<T> named(std::string_view name, Read<T> (Cursor::*get)(int) const) const {
    auto at = column_named(name);
    if (!at) return std::unexpected("no column " + std::string(name));
    return (this->*get)(*at);
  }

 private:
  friend class Database;
  Cursor(sqlite3* db, sqlite3_stmt* statement) : db_(db), statement_(statement) {}
  Read<int> typed(int column, int type, bool null_allowed) const;
  sqlite3* db_;
  sqlite3_stmt* statement_;
};

// A row's columns read in turn as plain values, keeping the first failure, so reading a row is
// straight-line code checked once at the end. A failed column reads as an empty value.
class Columns {
 public:
  explicit Columns(const Cursor& row) : row_(row) {}
  std::int64_t integer(int column) { return take(row_.integer(column)); }
  std::optional<std::int64_t> optional_integer(int column) { return take(row_.optional_integer(column)); }
  std::string text(int column) { return take(row_.text(column)); }
  std::optional<std::string> optional_text(int column) { return take(row_.optional_text(column)); }
  std::optional<std::string_view> optional_blob(int column) { return take(row_.optional_blob(column)); }
  template <class T>
  T named(std::string_view name, Read<T> (Cursor::*get)(int) const) {
    return take(row_.named(name, get));
  }
  // The first column that could not be read, if any.
  const std::optional<std::string>& failure() const { return failure_; }

 private:
  template <class T>
  T take(Read<T> read) {
    if (read) return std::move(*read);
    if (!failure_) failure_ = std::move(read.error());
    return T{};
  }
  const Cursor& row_;
  std::optional<std::string> failure_;
};

// Makes every SQLite open of this process refuse what is not a plain file, without waiting on it
// (a FIFO, a device). Done by `set_up_sqlite`.
void only_plain_files();

// One statement made once and run many times (a bulk load). Values are bound without a copy: they
// must stay until the run.
class Statement {
 public:
  Statement(Statement&& other) noexcept;
  Statement& operator=(Statement&&) = delete;
  ~Statement();
  Statement& text(int at, std::string_view value);
  Statement& blob(int at, std::string_view value);
  Statement& number(int at, std::optional<double> value);  // none: NULL
  // Steps it to its end, then makes it ready for the next values.
  std::expected<void, std::string> run();

 private:
  friend class Database;
  Statement(sqlite3* db, sqlite3_stmt* statement) : db_(db), statement_(statement) {}
  sqlite3* db_;
  sqlite3_stmt* statement_;
};

class Database {
 public:
  // Opens (creating when missing, mode 0600) with a busy wait, in WAL mode. A symbolic link at the
  // path or at one of its journal files is refused, so a planted link cannot move the records, and
  // so is anything but a plain file. The file is never opened outside SQLite while it may be open.
  static std::expected<Database, std::string> open(const std::filesystem::path& path);
  // A database of this connection only, kept in memory (a copy of records that live elsewhere).
  static std::expected<Database, std::string> open_memory();
  // Another program's database, read only (SQLITE_OPEN_READONLY, nothing else asked of the open)
  // with a busy wait; the failure is SQLite's own text.
  static std::expected<Database, std::string> open_read_only(const std::filesystem::path& path);

  Database(Database&& other) noexcept;
  Database& operator=(Database&& other) noexcept;
  Database(const Database&) = delete;
  Database& operator=(const Database&) = delete;
  ~Database();

  // Runs statements that take no parameters (the schema).
  std::expected<void, std::string> exec(const char* sql);
  // Runs one statement with its parameters (?1, ?2, ...) and gives every row.
  std::expected<std::vector<Row>, std::string> query(const char* sql, const std::vector<Value>& params = {});
  // The same, handing each row to `visit` as it comes instead of copying it out; a `visit` that
  // answers false stops the statement there.
  std::expected<void, std::string> each(const char* sql, const std::vector<Value>& params,
                                        const std::function<bool(const RowView&)>& visit);
  // A statement of its own, for one bulk load; it must not outlive the connection.
  std::expected<Statement, std::string> prepare(const char* sql);
  // The cursor for this text, prepared on first use; valid while the connection lives.
  Read<Cursor*> cursor(const std::string& sql);
  std::int64_t changes() const;
  std::int64_t last_row() const;

 private:
  explicit Database(sqlite3* db) : db_(db) {}
  std::string failure() const;
  void close();
  sqlite3* db_ = nullptr;
  // Prepared statements by their text, kept for the life of the connection: the same few
  // statements run job after job.
  std::unordered_map<std::string, sqlite3_stmt*> statements_;
  std::unordered_map<std::string, std::unique_ptr<Cursor>> cursors_;
};

// Runs `work` inside BEGIN IMMEDIATE ... COMMIT, rolling back when it fails.
template <class F>
std::expected<void, std::string> in_transaction(Database& db, F&& work) {
  if (auto begun = db.exec("BEGIN IMMEDIATE"); !begun) return begun;
  std::expected<void, std::string> done = work();
  if (!done) {
    (void)db.exec("ROLLBACK");
    return done;
  }
  if (auto committed = db.exec("COMMIT"); !committed) {
    (void)db.exec("ROLLBACK");
    return committed;
  }
  return {};
}

}  // namespace system_requests::stores
