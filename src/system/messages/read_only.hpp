#pragma once
// A read-only SQLite connection to a database another program owns, with a stepping cursor: rows
// are read one at a time and typed as stored (a blob stays bytes), so a reader can stop as soon as
// it has what it needs. Statements are prepared once per connection.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <variant>
#include <vector>

struct sqlite3;
struct sqlite3_stmt;

namespace system_requests::messages::read_only {

template <class T>
using Read = std::expected<T, std::string>;

using Bind = std::variant<std::nullptr_t, std::int64_t, std::string>;

class Statement {
 public:
  // Clears the last run's rows and binds, then binds these in order (?1, ?2, ... or plain ?).
  Read<void> start(const std::vector<Bind>& binds);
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
  Read<T> named(std::string_view name, Read<T> (Statement::*get)(int) const) const {
    auto at = column_named(name);
    if (!at) return std::unexpected("no column " + std::string(name));
    return (this->*get)(*at);
  }

 private:
  friend class Connection;
  Statement(sqlite3* db, sqlite3_stmt* statement) : db_(db), statement_(statement) {}
  std::string failure() const;
  Read<int> typed(int column, int type, bool null_allowed) const;
  sqlite3* db_;
  sqlite3_stmt* statement_;
};

// A row's columns read in turn as plain values, keeping the first failure, so reading a row is
// straight-line code checked once at the end. A failed column reads as an empty value.
class Columns {
 public:
  explicit Columns(const Statement& row) : row_(row) {}
  std::int64_t integer(int column) { return take(row_.integer(column)); }
  std::optional<std::int64_t> optional_integer(int column) { return take(row_.optional_integer(column)); }
  std::string text(int column) { return take(row_.text(column)); }
  std::optional<std::string> optional_text(int column) { return take(row_.optional_text(column)); }
  std::optional<std::string_view> optional_blob(int column) { return take(row_.optional_blob(column)); }
  template <class T>
  T named(std::string_view name, Read<T> (Statement::*get)(int) const) {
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
  const Statement& row_;
  std::optional<std::string> failure_;
};

class Connection {
 public:
  // sqlite3_open_v2 with exactly SQLITE_OPEN_READONLY | SQLITE_OPEN_NOMUTEX, extended result codes
  // and a 5 s busy wait.
  static Read<Connection> open(const std::filesystem::path& path);

  Connection(Connection&& other) noexcept;
  Connection& operator=(Connection&& other) noexcept;
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;
  ~Connection();

  // The statement for this text, prepared on first use; valid while the connection lives.
  Read<Statement*> prepare(const std::string& sql);

 private:
  explicit Connection(sqlite3* db) : db_(db) {}
  void close();
  sqlite3* db_ = nullptr;
  std::unordered_map<std::string, std::unique_ptr<Statement>> statements_;
};

}  // namespace system_requests::messages::read_only
