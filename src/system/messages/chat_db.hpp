#pragma once
// The reader of the Messages database: opening it read-only, the stored queries, message rows as
// records, the four ways of listing messages, the conversation lookups, the reactions of a page of
// messages, and the change fingerprint. Every operation takes an open connection and runs on the
// caller's thread; a failure ends the whole operation (no partial list).

#include "system/failure.hpp"
#include "system/messages/rules.hpp"
#include "system/stores/sqlite.hpp"

#include <array>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace system_requests::messages::chat_db {

template <class T>
using Result = std::expected<T, Failure>;

// The stored queries, byte for byte.
extern const std::string message_select;
extern const std::string conversation_select;
extern const std::string one_to_one_select;
extern const std::string participants_query;
extern const std::string unread_query;
extern const std::string fingerprint_query;
extern const std::string reaction_target;
extern const std::string reaction_types;
extern const std::string column_probe;
extern const std::string changed_since_clause;

// Stored times: seconds since 2001-01-01 (or nanoseconds, above 10^11 in magnitude) to seconds
// since 1970, and back to the nanoseconds a query binds (truncated, saturating).
double seconds_of_stored(std::int64_t stored);
std::int64_t stored_of_seconds(double seconds);

// Whether the file may be read and is a plain file, as the operating system answers it, asked
// without opening it: 0 or an errno value (EINVAL for what is not a plain file). A seam: on Linux
// the superuser reads every file, so tests refuse through a fake.
using PlainOpen = std::function<int(const std::filesystem::path&)>;
int plain_open(const std::filesystem::path& path);

// Denied when the plain open is refused for permission (EPERM, EACCES); any other failure is the
// read failure.
Result<stores::Database> open(const std::filesystem::path& path, const PlainOpen& probe = plain_open);

struct Filter {
  std::optional<double> since;
  std::optional<double> before;
  std::optional<double> changed_since;
  std::optional<std::string> conversation;  // a chat guid
  std::optional<std::string> after;         // a message guid
};

struct Raw {
  rules::MessageRecord record;      // text not yet cleaned, no attachments or reactions
  std::optional<std::string> body;  // the attributedBody blob
  bool has_attachments = false;
};

struct ConversationRow {
  std::int64_t row = 0;
  std::string id;
  std::optional<std::string> name;
  std::optional<std::int64_t> style;
  std::optional<std::string> service;
  std::optional<std::string> properties;
};

using Fingerprint = std::array<std::int64_t, 3>;

Result<Fingerprint> fingerprint(stores::Database& db);
// The SQL text of a message list with this filter, and the order it uses.
std::string message_query(const Filter& filter);
Result<std::vector<rules::MessageRecord>> messages(stores::Database& db, const Filter& filter, std::uint64_t limit);
Result<std::vector<rules::MessageRecord>> search(stores::Database& db, const std::string& query,
                                                 const std::optional<std::string>& conversation, std::uint64_t limit);
Result<std::int64_t> row_of_conversation(stores::Database& db, const std::string& guid);
Result<std::vector<rules::ConversationRecord>> conversations(stores::Database& db, std::uint64_t limit);
Result<std::optional<rules::ConversationRecord>> conversation(stores::Database& db, const std::string& guid);
Result<std::optional<rules::ConversationRecord>> conversation_with(stores::Database& db, const std::string& address);

stores::Read<Raw> raw_message(const stores::Cursor& row);
stores::Read<ConversationRow> conversation_row(const stores::Cursor& row);
Result<rules::ConversationRecord> conversation_record(stores::Database& db, const ConversationRow& row);
Result<std::vector<rules::ConversationRecord>> records(stores::Database& db, const std::vector<ConversationRow>& rows);

// The reaction query for a page; `emoji` is whether the message table has the emoji column.
std::string reaction_query(bool emoji);
stores::Read<rules::Tapback> tapback(const stores::Cursor& row);
// Puts the standing reactions on each record of the page: one probe and one query.
Result<void> add_reactions(stores::Database& db, std::vector<rules::MessageRecord>& page);

}  // namespace system_requests::messages::chat_db
