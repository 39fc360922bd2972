#pragma once
// Messages as the service hands them to the engine: the records and their JSON, the readers of the
// listing and search arguments, and the small rules the database reader and the tools share
// (cleaning a text, folding reactions, telling addresses apart, the link of a conversation).
// Pure functions; no database and no platform calls here.

#include "system/moments.hpp"

#include <nlohmann/json.hpp>

#include <cstdint>
#include <expected>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace system_requests::messages::rules {

using nlohmann::json;
template <class T>
using Read = std::expected<T, std::string>;

struct AttachmentRecord {
  std::string id;
  std::string name;
  std::optional<std::string> path;  // where the file is; never written to JSON
  std::optional<std::string> media_type;
  std::uint64_t size = 0;
  bool operator==(const AttachmentRecord&) const = default;
};

struct ReactionRecord {
  std::string kind;
  std::optional<std::string> from;  // none: the person reacted
  bool operator==(const ReactionRecord&) const = default;
};

struct MessageRecord {
  std::int64_t row = 0;  // bounds the reaction query; never written to JSON
  std::string id;
  std::string conversation;
  std::optional<std::string> from;  // none: the person sent it
  std::optional<std::string> text;
  std::optional<std::string> service;
  double sent = 0;
  std::optional<double> delivered;
  std::optional<double> read;
  std::vector<AttachmentRecord> attachments;
  std::vector<ReactionRecord> reactions;
  bool operator==(const MessageRecord&) const = default;
};

struct ConversationRecord {
  std::string id;
  std::optional<std::string> name;
  bool group = false;
  std::string service;
  std::vector<std::string> participants;
  std::optional<MessageRecord> last_message;
  std::uint64_t unread = 0;
  std::optional<AttachmentRecord> photo;
};

// One reaction row as stored.
struct Tapback {
  std::string target;
  std::string associated;
  std::optional<std::string> from;
  std::optional<std::string> emoji;
  std::int64_t type = 0;
};

// Where an attachment's bytes are.
struct Here {
  std::string bytes;
};
struct Downloading {};
struct InICloud {};
using Kept = std::variant<Here, Downloading, InICloud>;

struct First {
  std::string text;
};
struct Second {
  std::string text;
};
using Chosen = std::variant<First, Second>;

// Seconds east of UTC in force at an instant (seconds since 1970).
using Offset = std::function<std::int32_t(double)>;

inline constexpr std::string_view conversation_gone = "That conversation is no longer in Messages.";
inline constexpr std::string_view message_gone =
    "That message is no longer in Messages; ask again with since set to the time it was sent.";
inline constexpr std::string_view attachment_gone = "That attachment is no longer in Messages.";
inline constexpr std::string_view limit_problem = "limit must be a whole number of at least 1.";

json message_json(const MessageRecord& record, const Offset& offset);
json messages_json(const std::vector<MessageRecord>& records, const Offset& offset);
json conversation_json(const ConversationRecord& record, const Offset& offset);
json attachment_json(const AttachmentRecord& record);
json person(std::string_view handle);
json file_json(const AttachmentRecord& record, const Kept& kept);

// The limit of a listing: missing or null is 50, else a JSON whole number of at least 1.
Read<std::uint64_t> parse_limit(const json& args);

struct ListAsked {
  std::optional<std::string> conversation;
  std::optional<std::string> after;
  std::optional<moments::Moment> since;
  std::optional<moments::Moment> before;
  std::optional<moments::Moment> changed_since;
  std::uint64_t limit = 50;
};
Read<ListAsked> parse_list(const json& args);

struct SearchAsked {
  std::string query;  // trimmed
  std::optional<std::string> conversation;
  std::uint64_t limit = 50;
};
Read<SearchAsked> parse_search(const json& args);

// Exactly one of two keys (a key with null counts as missing), as text.
Read<Chosen> either(const json& args, std::string_view first, std::string_view second);

// The text without U+FFFC and trimmed of White_Space; none when nothing is left.
std::optional<std::string> said(std::string_view text);

// The text inside an attributedBody blob (a typedstream): the first "NSString", the first "+"
// after it, then a length in one of three forms and that many bytes, read as lossy UTF-8. Every
// length and offset is checked against the blob; anything that does not fit gives none.
std::optional<std::string> text_of_attributed_body(std::string_view bytes);

// The reactions that still stand after rows in ROWID order, by the guid they point at.
std::map<std::string, std::vector<ReactionRecord>> current_reactions(const std::vector<Tapback>& rows);

bool is_address(std::string_view text);
bool is_phone_number(std::string_view text);

// "imessage:…" or "sms:…" for a one-to-one conversation with a usable address; none otherwise.
std::optional<std::string> conversation_link(const ConversationRecord& record);

// "Messages could not be read: {}".
std::string unreadable(std::string_view why);

}  // namespace system_requests::messages::rules
