/*
 * Converts between stored Messages data and the JSON of requests and answers, without keeping any
 * state. The parse functions turn request arguments into plain structs or a problem text, stopping
 * at the first bad field. The _json functions build answers from records, the larger ones out of
 * the smaller: a conversation holds a message, which holds persons and attachments. The others
 * interpret raw values: message texts, tapback rows and addresses.
 */
#include "system/messages/rules.hpp"

#include "base64/base64.hpp"
#include "system/failure.hpp"
#include "system/fields.hpp"
#include "unicode/text.hpp"

#include <algorithm>
#include <limits>

namespace system_requests::messages::rules {

namespace {

// The offset is asked for the very moment being shown, so it may differ between two times in one
// answer. With no offset function it is 0.
json time_json(const Offset& offset, double seconds) {
  return moments::iso_time(offset ? offset(seconds) : 0, seconds);
}

json optional_time(const Offset& offset, const std::optional<double>& seconds) {
  return seconds ? time_json(offset, *seconds) : json(nullptr);
}

template <class T>
json or_null(const std::optional<T>& value) {
  return value ? json(*value) : json(nullptr);
}

bool is_address_char(char c) {
  return (c >= '0' && c <= '9') || c == ' ' || c == '+' || c == '-' || c == '(' || c == ')' || c == '.';
}

bool has_digit(std::string_view text) {
  return std::any_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

}  // namespace

// The '@' test comes first; a handle that is neither an address with '@' nor a phone number stays
// "id". So "+1 (555) 010-0100" is a phone, while "---" has no digit and is an "id".
json person(std::string_view handle) {
  std::string kind = "id";
  if (handle.find('@') != std::string_view::npos)
    kind = "email";
  else if (is_phone_number(handle))
    kind = "phone";
  return json{{"handle", std::string(handle)}, {"kind", kind}, {"name", nullptr}};
}

json attachment_json(const AttachmentRecord& record) {
  return json{
      {"id", record.id}, {"name", record.name}, {"media_type", or_null(record.media_type)}, {"size", record.size}};
}

// A missing sender means the message is one's own: `from` is then null and `from_me` true, so the
// two cannot disagree. Reactions follow the same rule.
json message_json(const MessageRecord& record, const Offset& offset) {
  json attachments = json::array();
  for (const auto& attachment : record.attachments) attachments.push_back(attachment_json(attachment));
  json reactions = json::array();
  for (const auto& reaction : record.reactions)
    reactions.push_back({{"from", reaction.from ? person(*reaction.from) : json(nullptr)},
                         {"from_me", !reaction.from.has_value()},
                         {"kind", reaction.kind}});
  return json{{"id", record.id},
              {"conversation", record.conversation},
              {"from", record.from ? person(*record.from) : json(nullptr)},
              {"from_me", !record.from.has_value()},
              {"text", or_null(record.text)},
              {"service", or_null(record.service)},
              {"sent", time_json(offset, record.sent)},
              {"delivered", optional_time(offset, record.delivered)},
              {"read", optional_time(offset, record.read)},
              {"attachments", std::move(attachments)},
              {"reactions", std::move(reactions)}};
}

json messages_json(const std::vector<MessageRecord>& records, const Offset& offset) {
  json list = json::array();
  for (const auto& record : records) list.push_back(message_json(record, offset));
  return json{{"messages", std::move(list)}};
}

// An empty name is given as null, just like a missing one.
json conversation_json(const ConversationRecord& record, const Offset& offset) {
  json participants = json::array();
  for (const auto& handle : record.participants) participants.push_back(person(handle));
  return json{{"id", record.id},
              {"name", record.name && !record.name->empty() ? json(*record.name) : json(nullptr)},
              {"group", record.group},
              {"service", record.service},
              {"participants", std::move(participants)},
              {"last_message", record.last_message ? message_json(*record.last_message, offset) : json(nullptr)},
              {"unread", record.unread},
              {"photo", record.photo ? attachment_json(*record.photo) : json(nullptr)}};
}

// Only bytes that are here give a `file`; otherwise it is null and `kept` tells why. The fallback
// media type goes into `file` alone, so the attachment's own entry still shows null when the type
// is unknown.
json file_json(const AttachmentRecord& record, const Kept& kept) {
  json file = nullptr;
  std::string where;
  if (const auto* here = std::get_if<Here>(&kept)) {
    file = json{{"base64", base64::encode(here->bytes)},
                {"media_type", record.media_type.value_or("application/octet-stream")}};
    where = "here";
  } else if (std::holds_alternative<Downloading>(kept)) {
    where = "downloading";
  } else {
    where = "in_icloud";
  }
  return json{{"attachment", attachment_json(record)}, {"file", std::move(file)}, {"kept", where}};
}

// A missing or null limit means 50. Zero is refused, and no upper bound is set here, so callers
// must cope with very large numbers.
Read<std::uint64_t> parse_limit(const json& args) {
  const json* value = fields::find(args, "limit");
  if (!value || value->is_null()) return std::uint64_t{50};
  auto n = fields::whole_number(*value);
  if (!n || *n < 1) return std::unexpected(std::string(limit_problem));
  return *n;
}

Read<ListAsked> parse_list(const json& args) {
  ListAsked asked;
  auto limit = parse_limit(args);
  if (!limit) return std::unexpected(limit.error());
  asked.limit = *limit;
  // Each key is paired with the field it fills, so a new text field needs only one more pair.
  for (auto [key, into] : {std::pair{"conversation", &asked.conversation}, std::pair{"after", &asked.after}}) {
    auto text = fields::text_field(args, key);
    if (!text) return std::unexpected(text.error());
    *into = std::move(*text);
  }
  for (auto [key, into] : {std::pair{"since", &asked.since}, std::pair{"before", &asked.before},
                           std::pair{"changed_since", &asked.changed_since}}) {
    auto moment = fields::moment_field(args, key);
    if (!moment) return std::unexpected(moment.error());
    *into = *moment;
  }
  return asked;
}

Read<SearchAsked> parse_search(const json& args) {
  SearchAsked asked;
  auto limit = parse_limit(args);
  if (!limit) return std::unexpected(limit.error());
  asked.limit = *limit;
  // A missing, non-text or blank query gets the same answer. The order of the tests matters, as
  // each one guards the dereference in the next.
  auto query = fields::text_field(args, "query");
  if (!query || !*query || unicode::is_blank(**query))
    return std::unexpected(fill("{} must be text that is not empty.", "query"));
  asked.query = std::string(unicode::trim(**query));
  auto conversation = fields::text_field(args, "conversation");
  if (!conversation) return std::unexpected(conversation.error());
  asked.conversation = std::move(*conversation);
  return asked;
}

// Exactly one of the two keys must be given, with null counting as absent; both or neither is an
// error. The type of the result, First or Second, tells the caller which it was. The double
// dereference relies on text_field giving a value for a key that is present.
Read<Chosen> either(const json& args, std::string_view first, std::string_view second) {
  const auto present = [&](std::string_view key) {
    const json* value = fields::find(args, key);
    return value && !value->is_null();
  };
  const bool has_first = present(first), has_second = present(second);
  if (has_first == has_second)
    return std::unexpected("Give either " + std::string(first) + " or " + std::string(second) + ".");
  auto text = fields::text_field(args, has_first ? first : second);
  if (!text) return std::unexpected(text.error());
  if (has_first) return Chosen{First{std::move(**text)}};
  return Chosen{Second{std::move(**text)}};
}

// Cuts out each mark and trims the rest, so "a", mark, "b" gives "ab", and a text of only marks
// and blanks gives none.
std::optional<std::string> said(std::string_view text) {
  constexpr std::string_view mark = "\xEF\xBF\xBC";
  // Most texts have no mark and start and end with a visible ASCII character: nothing to drop.
  const auto visible = [](char c) { return c > ' ' && c < 0x7F; };
  if (!text.empty() && visible(text.front()) && visible(text.back()) && text.find(mark) == std::string_view::npos)
    return std::string(text);
  std::string kept;
  kept.reserve(text.size());
  for (std::size_t at = 0;;) {
    const auto next = text.find(mark, at);
    kept.append(text.substr(at, next == std::string_view::npos ? std::string_view::npos : next - at));
    if (next == std::string_view::npos) break;
    // After a mark at the very end `at` equals the size, which find and substr both accept: an
    // empty piece is added and the loop ends.
    at = next + mark.size();
  }
  const auto trimmed = unicode::trim(kept);
  if (trimmed.empty()) return std::nullopt;
  return std::string(trimmed);
}

// The text follows the first '+' after "NSString", behind its length. A first byte below 0x80 is
// the length itself: 0x05 means five bytes from plus + 2. After 0x81 come two length bytes, lowest
// first: 0x2C 0x01 is 300, with the text from plus + 4. After 0x82 come four. Other first bytes
// give none.
std::optional<std::string> text_of_attributed_body(std::string_view bytes) {
  const auto name = bytes.find("NSString");
  if (name == std::string_view::npos) return std::nullopt;
  const auto plus = bytes.find('+', name + 8);
  if (plus == std::string_view::npos) return std::nullopt;
  const std::size_t size = bytes.size();
  const auto byte = [&](std::size_t at) { return static_cast<std::uint8_t>(bytes[at]); };
  // Every offset below is compared with `size` before it is read; `plus` < size, so plus + k
  // cannot overflow for the small k used here.
  if (plus + 1 >= size) return std::nullopt;
  const std::uint8_t first = byte(plus + 1);
  std::uint64_t length = 0;
  std::size_t start = 0;
  if (first < 0x80) {
    length = first;
    start = plus + 2;
  } else if (first == 0x81) {
    if (plus + 3 >= size) return std::nullopt;
    length = static_cast<std::uint64_t>(byte(plus + 2)) | static_cast<std::uint64_t>(byte(plus + 3)) << 8;
    start = plus + 4;
  } else if (first == 0x82) {
    if (size - plus < 6) return std::nullopt;  // the four bytes from plus + 2 must all exist
    // Runs from the last byte to the first, because the lowest byte is stored first.
    for (int i = 3; i >= 0; --i) length = length << 8 | byte(plus + 2 + static_cast<std::size_t>(i));
    start = plus + 6;
  } else {
    return std::nullopt;
  }
  // The first test keeps size - start from wrapping around. A length of zero passes and gives an
  // empty text, not none.
  if (start > size || length > size - start) return std::nullopt;
  return unicode::decode_lossy(bytes.substr(start, static_cast<std::size_t>(length)));
}

// Replays the rows in the order given, so they must come oldest first for the latest to win. One
// sender has at most one standing reaction per place, meaning the same `target` and `associated`.
// `standing` points into `rows`, which must outlive the loop. Targets with nothing left standing
// get no entry.
std::map<std::string, std::vector<ReactionRecord>> current_reactions(const std::vector<Tapback>& rows) {
  struct Standing {
    const Tapback* row;
    std::string kind;
    std::int64_t number;
  };
  static constexpr std::string_view names[] = {"love", "like", "dislike", "laugh", "emphasize", "question"};
  std::vector<Standing> standing;
  const auto same_place = [](const Tapback& a, const Tapback& b) {
    return a.target == b.target && a.associated == b.associated && a.from == b.from;
  };
  for (const auto& row : rows) {
    if (row.type >= 2000 && row.type <= 2006) {
      std::string kind;
      if (row.type == 2006) {
        // Skipped before the erase below, so a row without its emoji leaves the earlier reaction
        // standing.
        if (!row.emoji || row.emoji->empty()) continue;
        kind = *row.emoji;
      } else {
        kind = std::string(names[row.type - 2000]);
      }
      std::erase_if(standing, [&](const Standing& s) { return same_place(*s.row, row); });
      standing.push_back({&row, std::move(kind), row.type - 2000});
    } else if (row.type >= 3000) {
      // A removal takes back only its own kind: 3001 ends a standing 2001 but not a 2003. For 3006
      // the emoji is not compared.
      std::erase_if(standing,
                    [&](const Standing& s) { return same_place(*s.row, row) && s.number == row.type - 3000; });
    }
  }
  std::map<std::string, std::vector<ReactionRecord>> by_target;
  for (auto& s : standing) by_target[s.row->target].push_back({std::move(s.kind), s.row->from});
  return by_target;
}

// Looser than is_phone_number: no digit is needed, so empty text passes as well.
bool is_address(std::string_view text) {
  if (text.find('@') != std::string_view::npos) return true;
  return std::all_of(text.begin(), text.end(), is_address_char);
}

bool is_phone_number(std::string_view text) {
  return has_digit(text) && std::all_of(text.begin(), text.end(), is_address_char);
}

// Only a one-to-one conversation gets a link, and any service but "SMS" uses the imessage scheme.
// An address with '@' needs something before it, a dot after it, no blanks, and no '&' or '?',
// which could be read as the link's query.
std::optional<std::string> conversation_link(const ConversationRecord& record) {
  if (record.group || record.participants.size() != 1) return std::nullopt;
  const std::string& address = record.participants.front();
  const std::string scheme = record.service == "SMS" ? "sms" : "imessage";
  const auto at = address.find('@');
  if (at != std::string::npos && at != 0 && address.find('.', at + 1) != std::string::npos &&
      address.find_first_of("&?") == std::string::npos && unicode::split_blank(address).size() == 1 &&
      unicode::trim(address).size() == address.size())
    return scheme + ":" + std::string(unicode::trim(address));
  if (is_phone_number(address)) {
    // Drops the punctuation but keeps plus signs: "+1 (555) 010-0100" becomes "+15550100100".
    std::string digits;
    for (char c : address)
      if (c == '+' || (c >= '0' && c <= '9')) digits += c;
    return scheme + ":" + digits;
  }
  return std::nullopt;
}

std::string unreadable(std::string_view why) { return fill("Messages could not be read: {}", why); }

}  // namespace system_requests::messages::rules
