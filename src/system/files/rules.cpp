#include "system/files/rules.hpp"

#include "system/fields.hpp"

#include <sodium.h>

#include <array>
#include <cstring>
#include <ctime>

namespace system_requests::files::rules {

namespace {

// How far the bytes are valid UTF-8, and whether what follows is only a character cut short by
// the end of the bytes.
struct Utf8Scan {
  std::size_t valid = 0;
  bool cut_at_end = false;
};

Utf8Scan scan_utf8(std::string_view text) {
  const auto* bytes = reinterpret_cast<const unsigned char*>(text.data());
  const std::size_t size = text.size();
  std::size_t i = 0;
  while (i < size) {
    const unsigned char lead = bytes[i];
    if (lead < 0x80) {
      ++i;
      continue;
    }
    int length = 0;
    unsigned char low = 0x80, high = 0xBF;  // the second byte's range
    if (lead >= 0xC2 && lead <= 0xDF) length = 2;
    else if (lead == 0xE0) length = 3, low = 0xA0;
    else if (lead >= 0xE1 && lead <= 0xEC) length = 3;
    else if (lead == 0xED) length = 3, high = 0x9F;
    else if (lead >= 0xEE && lead <= 0xEF) length = 3;
    else if (lead == 0xF0) length = 4, low = 0x90;
    else if (lead >= 0xF1 && lead <= 0xF3) length = 4;
    else if (lead == 0xF4) length = 4, high = 0x8F;
    else return {i, false};
    for (int k = 1; k < length; ++k) {
      if (i + k >= size) return {i, true};
      const unsigned char next = bytes[i + k];
      const unsigned char lo = k == 1 ? low : 0x80, hi = k == 1 ? high : 0xBF;
      if (next < lo || next > hi) return {i, false};
    }
    i += static_cast<std::size_t>(length);
  }
  return {size, false};
}

}  // namespace

std::string_view iso_text(std::optional<std::chrono::system_clock::time_point> time, std::array<char, 24>& room) {
  if (!time) return {};
  using namespace std::chrono;
  const auto ms = floor<milliseconds>(time->time_since_epoch());
  const auto day = floor<days>(ms);
  const year_month_day date{sys_days(day)};
  const int year = static_cast<int>(date.year());
  if (year < 0 || year > 9999) return {};
  const auto in_day = ms - day;  // 0 to 86,399,999 ms
  const auto put = [&room](std::size_t at, long value, int digits) {
    for (int k = digits - 1; k >= 0; --k, value /= 10) room[at + static_cast<std::size_t>(k)] = static_cast<char>('0' + value % 10);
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
  return {room.data(), room.size()};
}

json iso(std::optional<std::chrono::system_clock::time_point> time) {
  std::array<char, 24> room;
  const auto text = iso_text(time, room);
  if (text.empty()) return nullptr;
  return std::string(text);
}

std::expected<std::string_view, Failure> text_of(std::string_view chunk, bool at_end, std::string_view relative) {
  const auto scan = scan_utf8(chunk);
  if (scan.valid == chunk.size()) return chunk;
  if (at_end || !scan.cut_at_end || chunk.size() - scan.valid > 3)
    return std::unexpected(Failure::problem(fill("{} is not text; read it as base64.", relative)));
  return chunk.substr(0, scan.valid);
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
