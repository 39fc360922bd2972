#pragma once
// Calendars and reminder lists are the same kind of thing to the store: a titled container with a
// source, an optional colour and a writable flag, one of which is the default that new items go
// into. Each kind keeps its own records, so a calendar is never found as a list.

#include <nlohmann/json.hpp>

#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace system_requests::stores {

class RecordStore;
struct Record;

struct Container {
  std::string id;
  std::string title;
  std::string source;
  std::optional<std::string> color;
  bool writable = true;
};

struct StoredContainer {
  Container record;
  bool is_default = false;
};

Record container_record(const char* kind, const Container& container, bool is_default, double order);
// What the tools answer for a container; the default flag is not part of it.
nlohmann::json container_json(const Container& container);

// A colour as calendars' and lists' sources write it ("#FFAA00", "#fa0", "#ffffaaaa0000",
// "rgb(255,170,0)", "rgba(255,170,0,0.5)") in the form #rrggbb, lower case; none for a text that is
// no colour.
std::optional<std::string> hex_color(std::string_view text);

std::expected<std::vector<StoredContainer>, std::string> all_containers(RecordStore& store, const char* kind);
std::expected<std::optional<StoredContainer>, std::string> container_named(RecordStore& store, const char* kind,
                                                                           const std::string& id);
// Stores `first` as the default when the store holds no container of this kind yet.
std::expected<void, std::string> make_first_container(RecordStore& store, const char* kind, const Container& first);

}  // namespace system_requests::stores
