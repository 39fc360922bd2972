#pragma once
// The local stores behind the Calendar, Reminders and Contacts services: records of a few kinds
// ("calendar", "event", "list", "reminder", "contact", "group", ...) with an id, an optional parent
// (the calendar or list they belong to), an optional time span for range queries, and a JSON body
// that the service's rules own. Each store file also keeps one access record per service.

#include "system/stores/change_feed.hpp"
#include "system/stores/sqlite.hpp"

#include <nlohmann/json.hpp>

#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <variant>
#include <vector>

namespace system_requests::stores {

using nlohmann::json;

enum class Access { allowed, not_asked, denied };
std::string_view access_text(Access access);

struct Record {
  std::string kind;
  std::string id;
  std::string parent;  // zero-length when none
  std::optional<double> start;
  std::optional<double> end;
  json body = json::object();
  bool operator==(const Record&) const = default;
};

// Which records of a kind to read; each given condition narrows the result.
struct Query {
  std::string kind;
  std::optional<std::vector<std::string>> parents;
  std::optional<std::vector<std::string>> ids;
  // Records whose span meets [from, to): end after from (or, without an end, start at or after
  // from) and start before to.
  std::optional<double> from;
  std::optional<double> to;
};

struct Removal {
  std::string kind;
  std::string id;
};
// One change of a save request: a record to write (replacing one with its kind and id) or to remove.
using Change = std::variant<Record, Removal>;

class RecordStore {
 public:
  virtual ~RecordStore() = default;
  virtual std::expected<std::vector<Record>, std::string> find(const Query& query) = 0;
  virtual std::expected<std::optional<Record>, std::string> get(const std::string& kind, const std::string& id) = 0;
  // All changes or none; subscribers hear of it once when something changed.
  virtual std::expected<void, std::string> apply(const std::vector<Change>& changes) = 0;
  virtual std::expected<Access, std::string> access(const std::string& service) = 0;
  virtual std::expected<void, std::string> set_access(const std::string& service, Access access) = 0;
};

class SqliteRecordStore final : public RecordStore {
 public:
  static std::expected<SqliteRecordStore, std::string> open(const std::filesystem::path& file);

  std::expected<std::vector<Record>, std::string> find(const Query& query) override;
  std::expected<std::optional<Record>, std::string> get(const std::string& kind, const std::string& id) override;
  std::expected<void, std::string> apply(const std::vector<Change>& changes) override;
  std::expected<Access, std::string> access(const std::string& service) override;
  std::expected<void, std::string> set_access(const std::string& service, Access access) override;

 private:
  SqliteRecordStore(Database db, ChangeFeed& feed) : db_(std::move(db)), feed_(&feed) {}
  Database db_;
  ChangeFeed* feed_;
};

// A fresh record id: 32 random hexadecimal digits.
std::string new_id();

}  // namespace system_requests::stores
