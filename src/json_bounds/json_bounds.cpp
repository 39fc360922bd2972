#include "json_bounds/json_bounds.hpp"

#include <algorithm>
#include <optional>
#include <utility>
#include <vector>

namespace json_bounds {

namespace {

// Builds the value through nlohmann's own DOM builder (exceptions off) and stops the parse at the
// first level too deep or the first refused key; the parser itself works without recursion.
template <class Json>
class BoundedSax {
 public:
  using number_integer_t = typename Json::number_integer_t;
  using number_unsigned_t = typename Json::number_unsigned_t;
  using number_float_t = typename Json::number_float_t;
  using string_t = typename Json::string_t;
  using binary_t = typename Json::binary_t;

  BoundedSax(Json& root, const Limits& limits, const KeyCheck& check_key)
      : dom_(root, false), limits_(limits), check_key_(check_key) {}

  bool null() { return dom_.null(); }
  bool boolean(bool value) { return dom_.boolean(value); }
  bool number_integer(number_integer_t value) { return dom_.number_integer(value); }
  bool number_unsigned(number_unsigned_t value) { return dom_.number_unsigned(value); }
  bool number_float(number_float_t value, const string_t& text) { return dom_.number_float(value, text); }
  bool string(string_t& value) { return dom_.string(value); }
  bool binary(binary_t& value) { return dom_.binary(value); }
  bool start_object(std::size_t size) { return deeper() && dom_.start_object(size); }
  bool key(string_t& value) {
    if (check_key_) {
      if (auto refused = check_key_(depth_, value)) return fail(std::move(*refused));
    }
    return dom_.key(value);
  }
  bool end_object() {
    --depth_;
    return dom_.end_object();
  }
  bool start_array(std::size_t size) { return deeper() && dom_.start_array(size); }
  bool end_array() {
    --depth_;
    return dom_.end_array();
  }
  template <class Exception>
  bool parse_error(std::size_t position, const std::string& token, const Exception& failure) {
    if (!problem_) problem_ = failure.what();
    return dom_.parse_error(position, token, failure);
  }

  const std::optional<std::string>& problem() const { return problem_; }

 private:
  bool deeper() {
    if (++depth_ > limits_.depth) return fail("nesting deeper than " + std::to_string(limits_.depth) + " levels");
    return true;
  }
  bool fail(std::string text) {
    if (!problem_) problem_ = std::move(text);
    return false;
  }

  nlohmann::detail::json_sax_dom_parser<Json> dom_;
  const Limits& limits_;
  const KeyCheck& check_key_;
  std::size_t depth_ = 0;
  std::optional<std::string> problem_;
};

template <class Json>
std::expected<Json, std::string> read_as(std::string_view text, const Limits& limits, const KeyCheck& check_key) {
  if (text.size() > limits.bytes) return std::unexpected("longer than " + std::to_string(limits.bytes) + " bytes");
  // The parser takes a NUL byte for the end of its input, so "{}" and NUL bytes would pass.
  if (auto nul = text.find('\0'); nul != std::string_view::npos)
    return std::unexpected("a NUL byte at offset " + std::to_string(nul));
  Json root;
  BoundedSax<Json> sax(root, limits, check_key);
  bool parsed = false;
  try {
    parsed = Json::sax_parse(text.begin(), text.end(), &sax, nlohmann::json::input_format_t::json, true);
  } catch (const std::exception& e) {
    // Out of memory, or anything else a builder may throw: still a value for the caller.
    return std::unexpected(std::string(e.what()));
  }
  if (!parsed || sax.problem()) return std::unexpected(sax.problem().value_or("the JSON could not be read"));
  return root;
}

template <class Json>
std::size_t depth_as(const Json& value) {
  std::size_t deepest = 0;
  std::vector<std::pair<const Json*, std::size_t>> todo{{&value, 0}};
  while (!todo.empty()) {
    auto [at, level] = todo.back();
    todo.pop_back();
    if (!at->is_structured()) continue;
    deepest = std::max(deepest, level + 1);
    for (const auto& item : *at) todo.emplace_back(&item, level + 1);
  }
  return deepest;
}

}  // namespace

std::expected<nlohmann::json, std::string> read(std::string_view text, const Limits& limits,
                                                const KeyCheck& check_key) {
  return read_as<nlohmann::json>(text, limits, check_key);
}

std::expected<nlohmann::ordered_json, std::string> read_ordered(std::string_view text, const Limits& limits,
                                                                const KeyCheck& check_key) {
  return read_as<nlohmann::ordered_json>(text, limits, check_key);
}

std::size_t depth_of(const nlohmann::json& value) { return depth_as(value); }
std::size_t depth_of(const nlohmann::ordered_json& value) { return depth_as(value); }

}  // namespace json_bounds
