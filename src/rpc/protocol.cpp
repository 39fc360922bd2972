#include "rpc/protocol.hpp"

#include "json_bounds/json_bounds.hpp"

namespace rpc {

std::string dump(const json& value) { return value.dump(-1, ' ', false, json::error_handler_t::replace); }

std::expected<json, std::string> read_json(std::string_view text) { return json_bounds::read(text); }

std::string request_line(std::string_view method, const std::optional<json>& params, Flags flags) {
  // Written in place, keys in byte order as a map would give them: no copy of the params into a
  // request object, no map to build for each call.
  std::string line = flags.from_window ? R"({"fromWindow":true,"id":1)" : R"({"id":1)";
  line += R"(,"jsonrpc":"2.0","method":)";
  line += dump(json(std::string(method)));
  if (params) {
    line += R"(,"params":)";
    line += dump(*params);
  }
  if (flags.timed) line += R"(,"timed":true)";
  line += "}\n";
  return line;
}

std::expected<Answered, EngineFailure> parse_answer(std::string_view line) {
  auto parsed = read_json(line);
  if (!parsed) return std::unexpected(EngineFailure{"bad engine response: " + parsed.error(), std::nullopt, false});
  const json& answer = *parsed;
  if (answer.is_object()) {
    if (auto error = answer.find("error"); error != answer.end()) {
      EngineFailure failure{"engine error", std::nullopt, false};
      if (error->is_object()) {
        if (auto m = error->find("message"); m != error->end() && m->is_string()) failure.message = m->get<std::string>();
        if (auto data = error->find("data"); data != error->end() && data->is_object()) {
          if (auto r = data->find("reason"); r != data->end() && r->is_string()) failure.reason = r->get<std::string>();
          if (auto s = data->find("spoken"); s != data->end() && s->is_boolean()) failure.spoken = s->get<bool>();
        }
      }
      return std::unexpected(std::move(failure));
    }
    if (auto result = answer.find("result"); result != answer.end()) {
      Answered answered{*result, std::nullopt};
      if (auto took = answer.find("took"); took != answer.end()) answered.took = *took;
      return answered;
    }
  }
  return std::unexpected(EngineFailure{"engine response has no result", std::nullopt, false});
}

std::optional<json> parse_notification(std::string_view line) {
  auto parsed = read_json(line);
  if (!parsed || !parsed->is_object()) return std::nullopt;
  auto params = parsed->find("params");
  if (params == parsed->end()) return std::nullopt;
  return std::move(*params);
}

bool valid_utf8(std::string_view text) {
  const auto* s = reinterpret_cast<const unsigned char*>(text.data());
  std::size_t i = 0, n = text.size();
  while (i < n) {
    unsigned char c = s[i];
    if (c < 0x80) {
      ++i;
      continue;
    }
    std::size_t extra;
    unsigned min;
    unsigned cp;
    if ((c & 0xE0) == 0xC0) { extra = 1; min = 0x80; cp = c & 0x1F; }
    else if ((c & 0xF0) == 0xE0) { extra = 2; min = 0x800; cp = c & 0x0F; }
    else if ((c & 0xF8) == 0xF0) { extra = 3; min = 0x10000; cp = c & 0x07; }
    else return false;
    if (i + extra >= n) return false;
    for (std::size_t k = 1; k <= extra; ++k) {
      if ((s[i + k] & 0xC0) != 0x80) return false;
      cp = (cp << 6) | (s[i + k] & 0x3F);
    }
    if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return false;
    i += extra + 1;
  }
  return true;
}

}  // namespace rpc
