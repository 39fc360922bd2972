#include "json_bounds/json_bounds.hpp"

#include <algorithm>
#include <new>
#include <optional>
#include <string_view>
#include <utility>
#include <vector>

namespace json_bounds {

namespace {

// Builds the value as it is read and stops the parse at the first level too deep or the first
// refused key; the parser itself works without recursion. A long text is moved out of the parser's
// buffer into the value rather than copied (the parser starts its next token afresh); a short one
// is copied, so the parser keeps its buffer for the next.
template <class Json>
class BoundedSax {
 public:
  using number_integer_t = typename Json::number_integer_t;
  using number_unsigned_t = typename Json::number_unsigned_t;
  using number_float_t = typename Json::number_float_t;
  using string_t = typename Json::string_t;
  using binary_t = typename Json::binary_t;

  BoundedSax(Json& root, const Limits& limits, const KeyCheck& check_key, std::size_t size)
      : root_(root), limits_(limits), check_key_(check_key), size_(size) {}

  bool null() { return put(Json(nullptr)); }
  bool boolean(bool value) { return put(Json(value)); }
  bool number_integer(number_integer_t value) { return put(Json(value)); }
  bool number_unsigned(number_unsigned_t value) { return put(Json(value)); }
  bool number_float(number_float_t value, const string_t&) { return put(Json(value)); }
  bool string(string_t& value) {
    if (value.size() >= move_from) return put(Json(std::move(value)));
    return put(Json(value));
  }
  bool binary(binary_t& value) { return put(Json(std::move(value))); }
  bool start_object(std::size_t) {
    if (!deeper()) return false;
    open_.push_back(place(Json(Json::value_t::object)));
    return true;
  }
  bool key(string_t& value) {
    if (check_key_) {
      if (auto refused = check_key_(depth_, value)) return fail(std::move(*refused));
    }
    // A key read again names the member already there: the last value read stays.
    member_ = &(*open_.back())[value];
    return true;
  }
  bool end_object() { return close(); }
  bool start_array(std::size_t) {
    if (!deeper()) return false;
    open_.push_back(place(Json(Json::value_t::array)));
    return true;
  }
  bool end_array() { return close(); }
  // The parser's own words name its grammar and its position as line and column: the problem is
  // said plainly instead, at its offset in the text.
  template <class Exception>
  bool parse_error(std::size_t position, const std::string&, const Exception& failure) {
    const std::size_t offset = position == 0 ? 0 : position - 1;
    const std::string at = " at offset " + std::to_string(offset);
    if (failure.id == number_out_of_range) return fail("a number out of range" + at);
    if (position > size_) return fail("the JSON ends before it is whole");
    if (std::string_view(failure.what()).find("UTF-8") != std::string_view::npos)
      return fail("text that is not valid UTF-8" + at);
    return fail("not valid JSON" + at);
  }

  const std::optional<std::string>& problem() const { return problem_; }

 private:
  static constexpr std::size_t move_from = 4096;
  // nlohmann's id of a number too large for a double.
  static constexpr int number_out_of_range = 406;

  bool put(Json value) {
    place(std::move(value));
    return true;
  }
  // Where a value goes: the root, the end of the open array, or the member whose key came last.
  // The open containers are never moved while open: only the innermost one grows.
  Json* place(Json value) {
    if (open_.empty()) {
      root_ = std::move(value);
      return &root_;
    }
    Json& container = *open_.back();
    if (container.is_array()) {
      container.push_back(std::move(value));
      return &container.back();
    }
    *member_ = std::move(value);
    return member_;
  }
  bool deeper() {
    if (++depth_ > limits_.depth) return fail("nesting deeper than " + std::to_string(limits_.depth) + " levels");
    return true;
  }
  bool close() {
    --depth_;
    open_.pop_back();
    return true;
  }
  bool fail(std::string text) {
    if (!problem_) problem_ = std::move(text);
    return false;
  }

  Json& root_;
  std::vector<Json*> open_;
  Json* member_ = nullptr;
  const Limits& limits_;
  const KeyCheck& check_key_;
  std::size_t depth_ = 0;
  std::size_t size_;  // of the text: a problem past its end is the end itself
  std::optional<std::string> problem_;
};

template <class Json>
std::expected<Json, std::string> read_as(std::string_view text, const Limits& limits, const KeyCheck& check_key) {
  if (text.size() > limits.bytes) return std::unexpected("longer than " + std::to_string(limits.bytes) + " bytes");
  // The parser takes a NUL byte for the end of its input, so "{}" and NUL bytes would pass.
  if (auto nul = text.find('\0'); nul != std::string_view::npos)
    return std::unexpected("a NUL byte at offset " + std::to_string(nul));
  Json root;
  BoundedSax<Json> sax(root, limits, check_key, text.size());
  bool parsed = false;
  try {
    parsed = Json::sax_parse(text.begin(), text.end(), &sax, nlohmann::json::input_format_t::json, true);
  } catch (const std::bad_alloc&) {
    return std::unexpected("too large to hold in memory");
  } catch (const std::exception& e) {
    // Anything else a builder may throw: still a value for the caller.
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
