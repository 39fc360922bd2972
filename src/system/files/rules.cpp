/*
 * Gathers the small stateless steps the file tools share: turning a time into fixed-width UTC
 * text, trimming a read chunk to whole UTF-8 characters, and reading optional arguments out of a
 * call's JSON. iso wraps iso_text for callers that want a JSON value. Bad input comes back as a
 * Failure whose message names the argument or the path.
 */
#include "system/files/rules.hpp"

#include "system/fields.hpp"
#include "unicode/text.hpp"

#include <sodium.h>

#include <array>
#include <cstring>
#include <ctime>

namespace system_requests::files::rules {

std::string_view iso_text(std::optional<std::chrono::system_clock::time_point> time, std::array<char, 24>& room) {
  if (!time) return {};
  using namespace std::chrono;
  // floor rounds towards the past, so times before 1970 work too: -1 ms falls on day -1 with
  // 86,399,999 ms in it, giving 1969-12-31T23:59:59.999Z.
  const auto ms = floor<milliseconds>(time->time_since_epoch());
  const auto day = floor<days>(ms);
  const year_month_day date{sys_days(day)};
  const int year = static_cast<int>(date.year());
  // The layout has four digits for the year; put would write 10000 as "0000".
  if (year < 0 || year > 9999) return {};
  const auto in_day = ms - day;  // 0 to 86,399,999 ms
  const auto put = [&room](std::size_t at, long value, int digits) {
    for (int k = digits - 1; k >= 0; --k, value /= 10)
      room[at + static_cast<std::size_t>(k)] = static_cast<char>('0' + value % 10);
  };
  // YYYY-MM-DDTHH:MM:SS.mmmZ
  put(0, year, 4);
  room[4] = '-';
  put(5, static_cast<long>(static_cast<unsigned>(date.month())), 2);
  room[7] = '-';
  put(8, static_cast<long>(static_cast<unsigned>(date.day())), 2);
  room[10] = 'T';
  put(11, static_cast<long>(duration_cast<hours>(in_day).count()), 2);
  room[13] = ':';
  put(14, static_cast<long>(duration_cast<minutes>(in_day).count() % 60), 2);
  room[16] = ':';
  put(17, static_cast<long>(duration_cast<seconds>(in_day).count() % 60), 2);
  room[19] = '.';
  put(20, static_cast<long>(in_day.count() % 1000), 3);
  room[23] = 'Z';
  // The view points into the caller's `room`, so it is good until that array is reused or goes
  // away.
  return {room.data(), room.size()};
}

json iso(std::optional<std::chrono::system_clock::time_point> time) {
  std::array<char, 24> room;
  const auto text = iso_text(time, room);
  if (text.empty()) return nullptr;
  return std::string(text);
}

std::expected<std::string_view, Failure> text_of(std::string_view chunk, bool at_end, std::string_view relative) {
  if (unicode::valid_utf8(chunk)) return chunk;
  // A character cut by the chunk's end comes whole in the next chunk.
  const auto cut = at_end ? std::nullopt : unicode::utf8_cut_at_end(chunk);
  // Reached for bytes that are wrong anywhere but in a cut last character, and for a character
  // left unfinished at the file's end.
  if (!cut) return std::unexpected(Failure::problem(fill("{} is not text; read it as base64.", relative)));
  return chunk.substr(0, *cut);
}

std::expected<bool, Failure> flag(const json& args, std::string_view key) {
  const json* value = fields::find(args, key);
  if (!value || value->is_null()) return false;
  if (!value->is_boolean()) return std::unexpected(Failure::problem(fill("{} must be true or false.", key)));
  return value->get<bool>();
}

std::expected<std::uint64_t, Failure> from_field(const json& args) {
  const json* value = fields::find(args, "from");
  if (!value || value->is_null()) return 0;
  if (auto n = fields::whole_number(*value)) return *n;
  return std::unexpected(Failure::problem("from must be a whole number."));
}

}  // namespace system_requests::files::rules
