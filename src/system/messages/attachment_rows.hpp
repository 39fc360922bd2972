#pragma once
// Rows of the `attachment` table as attachment records: for one message, or one by its guid.

#include "system/failure.hpp"
#include "system/messages/rules.hpp"
#include "system/stores/sqlite.hpp"

namespace system_requests::messages::attachment_rows {

extern const std::string of_message_query;
extern const std::string with_id_query;

// The record of the current row of either query (columns guid, transfer_name, filename,
// mime_type, total_bytes).
stores::Read<rules::AttachmentRecord> record(const stores::Cursor& row);

// A "file:" URL with no host or "localhost" as a local path (escapes decoded, bad UTF-8 as
// U+FFFD); none for anything else.
std::optional<std::string> local_path_of_url(std::string_view text);

std::expected<std::vector<rules::AttachmentRecord>, Failure> of_message(stores::Database& db, std::int64_t message);
std::expected<std::optional<rules::AttachmentRecord>, Failure> with_id(stores::Database& db, const std::string& guid);

}  // namespace system_requests::messages::attachment_rows
