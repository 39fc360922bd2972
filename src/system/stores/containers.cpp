/*
 * Turns containers into store records and back, and brings colour texts into one form. The body
 * keys container_record writes are the ones all_containers reads, so the two must change together.
 * Lookup by id goes through that same full listing, and a store's error is handed on unchanged.
 */
#include "system/stores/containers.hpp"

#include "system/stores/body_fields.hpp"
#include "system/stores/record_store.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>

namespace system_requests::stores {

using json = nlohmann::json;

Record container_record(const char* kind, const Container& container, bool is_default, double order) {
  return Record{kind,
                container.id,
                "",
                order,
                std::nullopt,
                json{{"title", container.title},
                     {"source", container.source},
                     {"color", optional_json(container.color)},
                     {"writable", container.writable},
                     {"default", is_default}}};
}

json container_json(const Container& container) {
  return json{{"color", optional_json(container.color)},
              {"id", container.id},
              {"source", container.source},
              {"title", container.title},
              {"writable", container.writable}};
}

std::expected<std::vector<StoredContainer>, std::string> all_containers(RecordStore& store, const char* kind) {
  auto found = store.find({.kind = kind});
  if (!found) return std::unexpected(found.error());
  std::vector<StoredContainer> containers;
  containers.reserve(found->size());
  for (const auto& record : *found) {
    // A body that is not an object is read as an empty one, so its record is still listed: title
    // and source empty, writable true, not the default.
    const json& body = record.body.is_object() ? record.body : json::object();
    containers.push_back({{record.id, text_at(body, "title").value_or(""), text_at(body, "source").value_or(""),
                           text_at(body, "color"), flag_at(body, "writable", true)},
                          flag_at(body, "default", false)});
  }
  return containers;
}

// Scans the whole listing for the id. An unknown id is a success holding an empty optional, which
// callers must tell apart from a store error.
std::expected<std::optional<StoredContainer>, std::string> container_named(RecordStore& store, const char* kind,
                                                                           const std::string& id) {
  auto containers = all_containers(store, kind);
  if (!containers) return std::unexpected(containers.error());
  for (auto& container : *containers)
    if (container.record.id == id) return std::optional<StoredContainer>(std::move(container));
  return std::optional<StoredContainer>{};
}

std::expected<void, std::string> make_first_container(RecordStore& store, const char* kind, const Container& first) {
  // One id is enough to show that the kind is already in use, so no record bodies are read.
  auto some = store.ids_after(kind, "", 1);
  if (!some) return std::unexpected(some.error());
  if (!some->empty()) return {};
  return store.apply({container_record(kind, first, true, 0)});
}

namespace {

// Reads one colour channel, with a percentage scaled to 255: "50%" gives 127.5. The result may
// still lie outside 0 to 255; hex_color clamps it.
std::optional<double> number_in(std::string_view text) {
  while (!text.empty() && text.front() == ' ') text.remove_prefix(1);
  while (!text.empty() && text.back() == ' ') text.remove_suffix(1);
  const bool share = !text.empty() && text.back() == '%';
  if (share) text.remove_suffix(1);
  double value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  // The whole text must be used up, so "12px" fails; the finite test is needed because from_chars
  // also accepts "inf" and "nan".
  if (text.empty() || error != std::errc() || end != text.data() + text.size() || !std::isfinite(value))
    return std::nullopt;
  return share ? value * 255.0 / 100.0 : value;
}

}  // namespace

std::optional<std::string> hex_color(std::string_view text) {
  while (!text.empty() && text.front() == ' ') text.remove_prefix(1);
  while (!text.empty() && text.back() == ' ') text.remove_suffix(1);
  double parts[3] = {0, 0, 0};
  if (text.starts_with('#')) {
    text.remove_prefix(1);
    if (text.size() != 3 && text.size() != 6 && text.size() != 9 && text.size() != 12) return std::nullopt;
    const std::size_t digits = text.size() / 3;
    // The largest value a channel of this many digits can hold, so each length scales to 255: "a"
    // is 10 of 15 and "aaaa" is 43690 of 65535, both 170.
    const double most = std::pow(16.0, static_cast<double>(digits)) - 1;
    for (std::size_t i = 0; i < 3; ++i) {
      unsigned value = 0;
      const char* from = text.data() + i * digits;
      const auto [end, error] = std::from_chars(from, from + digits, value, 16);
      // from_chars stops quietly at the first character that is no hex digit, so "1g" is caught by
      // the end check.
      if (error != std::errc() || end != from + digits) return std::nullopt;
      parts[i] = value * 255.0 / most;
    }
  } else {
    const bool alpha = text.starts_with("rgba(");
    if (!alpha && !text.starts_with("rgb(")) return std::nullopt;
    if (!text.ends_with(')')) return std::nullopt;
    text.remove_prefix(alpha ? 5 : 4);
    text.remove_suffix(1);
    for (std::size_t i = 0; i < (alpha ? 4u : 3u); ++i) {
      const auto comma = text.find(',');
      const bool last = i + 1 == (alpha ? 4u : 3u);
      // The last channel must have no comma after it and the earlier ones must have one, which
      // refuses both "rgb(1,2)" and "rgb(1,2,3,4)".
      if (last != (comma == std::string_view::npos)) return std::nullopt;
      auto value = number_in(text.substr(0, comma));
      if (!value) return std::nullopt;
      // Alpha has to be a valid number too, but its value is dropped.
      if (i < 3) parts[i] = *value;
      if (!last) text.remove_prefix(comma + 1);
    }
  }
  std::string out = "#";
  static constexpr char hex[] = "0123456789abcdef";
  for (double part : parts) {
    // Clamped before the cast, as a negative or too large double has no defined unsigned value:
    // 300 becomes 255, and 127.5 rounds to 128, written "80".
    const auto value = static_cast<unsigned>(std::min(255.0, std::round(std::clamp(part, 0.0, 255.0))));
    out.push_back(hex[value >> 4]);
    out.push_back(hex[value & 15]);
  }
  return out;
}

}  // namespace system_requests::stores
