#pragma once
// A Messages database made by the tests: the tables, columns and indexes the reader relies on, in
// WAL mode, with helpers that insert rows through bound parameters. Also small makers of the blobs
// stored in it (attributedBody typedstreams, property lists).

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

struct sqlite3;

namespace testsupport {

class ChatDb {
 public:
  // A new database at `path` (an old file there is replaced); `emoji` adds the
  // associated_message_emoji column.
  static ChatDb create(const std::filesystem::path& path, bool emoji = true);
  ChatDb(ChatDb&& other) noexcept;
  ChatDb(const ChatDb&) = delete;
  ~ChatDb();

  struct Message {
    std::string guid;
    std::int64_t chat = 0;    // chat ROWID; 0 for none
    std::int64_t handle = 0;  // handle ROWID; 0 for none
    std::optional<std::string> text;
    std::optional<std::string> body;  // attributedBody
    std::optional<std::int64_t> date;
    bool from_me = false;
    bool is_read = false;
    std::optional<std::int64_t> delivered;
    std::optional<std::int64_t> read;
    std::optional<std::string> service = std::string("iMessage");
    std::int64_t item_type = 0;
    std::int64_t associated_type = 0;
    std::optional<std::string> associated_guid;
    std::optional<std::string> emoji;
    bool has_attachments = false;
  };

  std::int64_t handle(const std::string& id);
  std::int64_t chat(const std::string& guid, const std::vector<std::int64_t>& handles, std::int64_t style = 45,
                    std::optional<std::string> name = std::nullopt,
                    std::optional<std::string> service = std::string("iMessage"),
                    std::optional<std::string> properties = std::nullopt);
  std::int64_t message(const Message& message);
  std::int64_t attachment(const std::string& guid, std::optional<std::string> filename,
                          std::optional<std::string> transfer_name = std::nullopt,
                          std::optional<std::string> mime_type = std::nullopt,
                          std::optional<std::int64_t> total_bytes = std::nullopt);
  void attach(std::int64_t message, std::int64_t attachment);
  void exec(const std::string& sql);
  // ANALYZE, so the planner sees tables the size of the fixture.
  void analyze();
  sqlite3* raw() const { return db_; }

 private:
  explicit ChatDb(sqlite3* db) : db_(db) {}
  std::int64_t insert(const std::string& sql, const std::vector<std::optional<std::string>>& texts,
                      const std::vector<std::optional<std::int64_t>>& numbers, const std::vector<int>& order,
                      const std::vector<bool>& blobs = {});
  sqlite3* db_ = nullptr;
  bool emoji_ = true;
};

// An attributedBody blob: a typedstream prefix, "NSString", a class byte, "+", then the length in
// the form the size needs (one byte below 0x80, 0x81 and 16 bits, or 0x82 and 32 bits), the text.
std::string typedstream_blob(const std::string& text);

// A property list holding {"groupPhotoGuid": guid}, as XML or binary.
std::string xml_properties(const std::string& guid);
std::string binary_properties(const std::string& guid);

// The stored nanoseconds of a time in seconds after 2001-01-01.
inline std::int64_t stored_ns(std::int64_t seconds) { return seconds * 1'000'000'000; }

}  // namespace testsupport
