/*
 * Reads rows of the attachment table and turns them into attachment records. of_message and
 * with_id each run their own query and hand the current row to record, so the two SELECT lists
 * must keep the same five columns in the same order. record passes a stored filename through
 * local_path_of_url to get a path and then derives a display name from what it has. A database
 * error at any step leaves as a Failure built by unreadable, and rows already collected are
 * dropped.
 */
#include "system/messages/attachment_rows.hpp"

#include "unicode/text.hpp"

#include <glib.h>

namespace system_requests::messages::attachment_rows {

const std::string of_message_query =
    "SELECT a.guid, a.transfer_name, a.filename, a.mime_type, a.total_bytes\n"
    "             FROM message_attachment_join maj JOIN attachment a ON a.ROWID = maj.attachment_id\n"
    "             WHERE maj.message_id = ?1 ORDER BY a.ROWID";
const std::string with_id_query =
    "SELECT guid, transfer_name, filename, mime_type, total_bytes FROM attachment WHERE guid = ?1";

namespace {

Failure unreadable(const std::string& why) { return Failure::problem(rules::unreadable(why)); }

}  // namespace

std::optional<std::string> local_path_of_url(std::string_view text) {
  const std::string url(text);
  // A plain path such as /tmp/a.png has no scheme and leaves here, so record keeps it as stored.
  gchar* scheme = g_uri_parse_scheme(url.c_str());
  if (!scheme) return std::nullopt;
  const bool is_file = g_ascii_strcasecmp(scheme, "file") == 0;
  g_free(scheme);
  if (!is_file) return std::nullopt;
  // The path stays percent-encoded here so that it is decoded just once, below. Decoded twice,
  // %2541 would turn into %41 and then into A.
  GUri* uri = g_uri_parse(url.c_str(), G_URI_FLAGS_ENCODED, nullptr);
  if (!uri) return std::nullopt;
  const char* host = g_uri_get_host(uri);
  const bool local = !host || !*host || g_ascii_strcasecmp(host, "localhost") == 0;
  std::optional<std::string> path;
  if (local) {
    const char* encoded = g_uri_get_path(uri);
    // Decoded as bytes: an escape of a NUL makes no path.
    if (GBytes* bytes = g_uri_unescape_bytes(encoded, -1, nullptr, nullptr)) {
      gsize size = 0;
      const auto* data = static_cast<const char*>(g_bytes_get_data(bytes, &size));
      const std::string_view raw(data ? data : "", size);
      if (raw.starts_with('/') && raw.find('\0') == std::string_view::npos) path = unicode::decode_lossy(raw);
      g_bytes_unref(bytes);
    }
  }
  // host and encoded point into uri, so it is released only after their last use.
  g_uri_unref(uri);
  return path;
}

stores::Read<rules::AttachmentRecord> record(const stores::Cursor& row) {
  rules::AttachmentRecord out;
  auto guid = row.text(0);
  if (!guid) return std::unexpected(guid.error());
  auto transfer = row.optional_text(1);
  if (!transfer) return std::unexpected(transfer.error());
  auto filename = row.optional_text(2);
  if (!filename) return std::unexpected(filename.error());
  auto mime = row.optional_text(3);
  if (!mime) return std::unexpected(mime.error());
  auto size = row.optional_integer(4);
  if (!size) return std::unexpected(size.error());
  out.id = std::move(*guid);
  if (*filename) {
    auto local = local_path_of_url(**filename);
    out.path = local ? std::move(*local) : **filename;
  }
  std::string name;
  if (*transfer && !(*transfer)->empty())
    name = **transfer;
  else if (out.path) {
    // Without a transfer name the last path component serves, so /tmp/a.png gives a.png. With
    // neither column the name is empty.
    const auto slash = out.path->rfind('/');
    name = slash == std::string::npos ? *out.path : out.path->substr(slash + 1);
  }
  out.name = unicode::nfc(name);
  out.media_type = std::move(*mime);
  // NULL and negative sizes become 0, which keeps the cast to unsigned from wrapping to a huge
  // number.
  out.size = *size && **size > 0 ? static_cast<std::uint64_t>(**size) : 0;
  return out;
}

std::expected<std::vector<rules::AttachmentRecord>, Failure> of_message(stores::Database& db, std::int64_t message) {
  auto statement = db.cursor(of_message_query);
  if (!statement) return std::unexpected(unreadable(statement.error()));
  if (auto started = (*statement)->start({message}); !started) return std::unexpected(unreadable(started.error()));
  std::vector<rules::AttachmentRecord> list;
  for (;;) {
    auto more = (*statement)->step();
    if (!more) return std::unexpected(unreadable(more.error()));
    if (!*more) break;
    auto read = record(**statement);
    if (!read) return std::unexpected(unreadable(read.error()));
    list.push_back(std::move(*read));
  }
  return list;
}

std::expected<std::optional<rules::AttachmentRecord>, Failure> with_id(stores::Database& db, const std::string& guid) {
  auto statement = db.cursor(with_id_query);
  if (!statement) return std::unexpected(unreadable(statement.error()));
  if (auto started = (*statement)->start({guid}); !started) return std::unexpected(unreadable(started.error()));
  auto more = (*statement)->step();
  if (!more) return std::unexpected(unreadable(more.error()));
  // No such guid is a success with an empty optional, which callers can tell from a failed read.
  if (!*more) return std::optional<rules::AttachmentRecord>{};
  auto read = record(**statement);
  if (!read) return std::unexpected(unreadable(read.error()));
  return std::optional<rules::AttachmentRecord>(std::move(*read));
}

}  // namespace system_requests::messages::attachment_rows
