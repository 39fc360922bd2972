// The "system" role's requests, from the event line through to the answer line: reading never
// crashes, every answer is a request line the engine can read, and the fields and times inside a
// call read back as they were written.

#include "fuzz_check.hpp"
#include "rpc/protocol.hpp"
#include "system/confirm.hpp"
#include "system/fields.hpp"
#include "system/moments.hpp"
#include "system/role/request.hpp"

#include <cmath>
#include <string_view>

namespace sr = system_requests;

namespace {

// An answer goes the way a real one would: its value becomes the params of a "shell.answer" line,
// and reading that line must give equal params.
void answer_reads_back(const sr::Answer& answer) {
  const auto params = answer.value();
  auto line = rpc::request_line("shell.answer", params, {});
  FUZZ_CHECK(!line.empty() && line.back() == '\n');
  // The reader is given the line without its closing newline, which the check above has just shown
  // to be there.
  auto read = rpc::read_json(std::string_view(line).substr(0, line.size() - 1));
  FUZZ_CHECK(read && (*read)["params"] == params);
}

// A parsed moment is either a calendar day or a number of seconds. A day must survive the trip
// through its count of days since the epoch, a time the trip through ISO text.
void moment_round_trip(std::string_view text) {
  auto moment = sr::moments::parse_moment(text);
  if (!moment) return;
  if (auto* day = std::get_if<sr::moments::Day>(&*moment)) {
    auto days = sr::moments::days_since_epoch(*day);
    FUZZ_CHECK(sr::moments::day_of(days) == *day);
  } else {
    double seconds = std::get<double>(*moment);
    auto written = sr::moments::iso_time(0, seconds);
    // A time for which iso_time writes nothing has no text to compare, so it ends here without
    // failing.
    if (written.empty()) return;
    auto again = sr::moments::parse_moment(written);
    FUZZ_CHECK(again && std::holds_alternative<double>(*again));
    // Written to whole seconds.
    FUZZ_CHECK(std::abs(std::get<double>(*again) - seconds) < 1);
  }
}

}  // namespace

// The same bytes are used twice: as the text of a moment, then as JSON. Input that is not JSON
// stops after the first use.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  moment_round_trip(text);

  auto params = rpc::read_json(text);
  if (!params) return 0;
  auto request = sr::parse_system_request(*params);
  // The id is read apart from the request, so that a request which does not parse can still be
  // answered with its problem. Without an id there is no answer to build.
  auto id = sr::readable_id(*params);
  if (!request) {
    FUZZ_CHECK(!request.error().empty());
    if (id) answer_reads_back(sr::answer_params(*id, std::unexpected(sr::Failure::problem(request.error()))));
    return 0;
  }
  // Both readers must find the same id, or an answer would go to another request.
  FUZZ_CHECK(id && *id == request->id);

  if (auto* call = std::get_if<sr::Call>(&request->ask)) {
    // The shared field readers on whatever arguments came.
    for (const char* key : {"id", "name", "start", "end", "after", "limit", "query"}) {
      (void)sr::fields::text_field(call->args, key);
      (void)sr::fields::nullable_text(call->args, key);
      (void)sr::fields::moment_field(call->args, key);
      (void)sr::fields::milliseconds_field(call->args, key);
      (void)sr::fields::text_list(call->args, key);
    }
    (void)sr::fields::id_field(call->args);
    // The arguments themselves serve as the result, which sends arbitrary JSON through the answer
    // line.
    answer_reads_back(sr::answer_params(request->id, call->args));
  } else if (auto* confirmation = std::get_if<sr::confirm::Confirmation>(&request->ask)) {
    auto question = sr::confirm::question_of(*confirmation);
    FUZZ_CHECK(question.asking == confirmation->asking);
    // Each of the three replies is tried; one that answer_of gives no answer for is passed over.
    for (auto said : {sr::confirm::Said::no, sr::confirm::Said::yes, sr::confirm::Said::always}) {
      auto answer = sr::confirm::answer_of(*confirmation, said);
      if (answer) answer_reads_back(sr::result_params(request->id, *answer));
    }
    (void)sr::confirm::picture_grid(confirmation->pictures.size());
  }
  // These two answers need only the id, so they are tried for every kind of request that parsed.
  answer_reads_back(sr::access_params(request->id, "not_asked"));
  answer_reads_back(sr::answer_params(request->id, std::unexpected(sr::Failure::unavailable())));
  return 0;
}
