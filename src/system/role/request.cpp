/*
 * Turns the event params of one request into a typed SystemRequest, and what came of it into the
 * params of its answer. Parsing stops at the first field that does not fit and returns its problem
 * text, which leaves readable_id to tell the caller whether an answer can still be addressed. The
 * answer builders share one shape, the id with either a result or a problem beside it.
 */
#include "system/role/request.hpp"

#include "rpc/protocol.hpp"
#include "sign_in/rules.hpp"
#include "system/fields.hpp"

namespace system_requests {

std::optional<std::uint64_t> readable_id(const json& params) {
  const json* id = fields::find(params, "id");
  return id ? fields::whole_number(*id) : std::nullopt;
}

std::expected<SystemRequest, std::string> parse_system_request(const json& params) {
  auto id = readable_id(params);
  if (!id) return std::unexpected("id must be a whole number.");
  auto kind = fields::required_text(params, "kind");
  if (!kind) return std::unexpected(kind.error());

  if (*kind == "system.access") {
    auto service = fields::required_text(params, "service");
    if (!service) return std::unexpected(service.error());
    return SystemRequest{Access{std::move(*service)}, *id};
  }
  if (*kind == "system.call") {
    auto service = fields::required_text(params, "service");
    if (!service) return std::unexpected(service.error());
    auto tool = fields::required_text(params, "tool");
    if (!tool) return std::unexpected(tool.error());
    const json* args = fields::find(params, "args");
    return SystemRequest{Call{std::move(*service), std::move(*tool), args ? *args : json::object()}, *id};
  }
  if (*kind == "confirm") {
    auto confirmation = confirm::parse_confirmation(params);
    if (!confirmation) return std::unexpected(confirmation.error());
    return SystemRequest{std::move(*confirmation), *id};
  }
  if (kind->starts_with("signIn.")) {
    // Read whole here, so its problems are answered like every other unreadable request.
    if (auto step = sign_in::parse_sign_in(params); !step) return std::unexpected(step.error());
    // The parsed step is dropped and the raw params go on, so the sign_in function of
    // default_context parses them a second time.
    return SystemRequest{SignIn{std::move(*kind), params}, *id};
  }
  return std::unexpected(fill("kind \"{}\" is not a request the window knows.", *kind));
}

// Copies the outcome, so the overload below can move out of the copy and the caller's stays whole.
Answer answer_params(std::uint64_t id, const Outcome& outcome) { return answer_params(id, Outcome(outcome)); }

namespace {

// {"id":N,"result":{"answer":ANSWER}}
json answered(std::uint64_t id, json answer) {
  return json{{"id", id}, {"result", json{{"answer", std::move(answer)}}}};
}

}  // namespace

Answer answer_params(std::uint64_t id, Outcome&& outcome) {
  if (outcome && outcome->written()) {
    // The service's text goes in as it stands where the dump of the same answer with a null in its
    // place holds the null: around it, in the room its writer kept there when it did.
    constexpr std::string_view null = "null", after = "}}";
    const std::string frame = rpc::dump(answered(id, nullptr));
    // For id 7 the frame is {"id":7,"result":{"answer":null}}, 33 characters; less 4 for null and
    // 2 for the braces, the first 27 are kept, up to the colon after "answer". This needs a dump
    // without spaces and the answer as the last member.
    const auto before = std::string_view(frame).substr(0, frame.size() - null.size() - after.size());
    return std::move(*outcome->written()).enclosed(before, after);
  }
  if (outcome) return answered(id, std::move(*outcome).value());
  json answer = json::object();
  answer["id"] = id;
  // A denial or an absent service is a result; only a problem stands in place of one and carries
  // the failure's text.
  switch (outcome.error().kind) {
    case Failure::Kind::denied:
      answer["result"] = json{{"denied", true}};
      break;
    case Failure::Kind::unavailable:
      answer["result"] = json{{"unavailable", true}};
      break;
    case Failure::Kind::problem:
      answer["problem"] = outcome.error().text;
      break;
  }
  return answer;
}

json access_params(std::uint64_t id, std::string_view state) {
  json answer = json::object();
  answer["id"] = id;
  answer["result"] = std::string(state);
  return answer;
}

Answer result_params(std::uint64_t id, const std::expected<json, std::string>& value) {
  if (!value) return answer_params(id, std::unexpected(Failure::problem(value.error())));
  json answer = json::object();
  answer["id"] = id;
  answer["result"] = *value;
  return answer;
}

}  // namespace system_requests
