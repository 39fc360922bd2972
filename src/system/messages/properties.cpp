#include "system/messages/properties.hpp"

#include "lazy_library/lazy_library.hpp"
#include "unicode/text.hpp"

#include <plist/plist.h>

#include <cstdint>
#include <cstdlib>
#include <memory>
#include <vector>

namespace system_requests::messages::properties {

namespace {

// Tags nest no deeper than the bound. Every "<name" opens and every "</" or "/>" closes, so text
// that libplist skips (comments, a declaration) can only make the count larger, never smaller.
bool xml_within(std::string_view text) {
  std::size_t depth = 0;
  for (std::size_t at = 0; (at = text.find('<', at)) != std::string_view::npos; ++at) {
    if (at + 1 >= text.size()) break;
    const char next = text[at + 1];
    if (next == '/') {
      if (depth > 0) --depth;
      continue;
    }
    if (next == '?' || next == '!') continue;
    const auto end = text.find('>', at);
    if (end != std::string_view::npos && end > at && text[end - 1] == '/') continue;
    if (++depth > most_depth) return false;
  }
  return true;
}

std::uint64_t big_endian(std::string_view bytes, std::size_t at, std::size_t width) {
  std::uint64_t value = 0;
  for (std::size_t i = 0; i < width; ++i) value = value << 8 | static_cast<std::uint8_t>(bytes[at + i]);
  return value;
}

// A binary list: the trailer, the offset table and every container's references are read within
// the bytes; the graph from the top object must be acyclic, at most `most_depth` deep, and expand
// into at most `most_nodes` nodes (shared objects counted each time they are reached, as a reader
// that builds a tree would).
bool binary_within(std::string_view b) {
  constexpr std::size_t header = 8, trailer = 32;
  if (b.size() < header + trailer) return false;
  const std::size_t t = b.size() - trailer;
  const std::size_t offset_size = static_cast<std::uint8_t>(b[t + 6]);
  const std::size_t ref_size = static_cast<std::uint8_t>(b[t + 7]);
  const std::uint64_t count = big_endian(b, t + 8, 8);
  const std::uint64_t top = big_endian(b, t + 16, 8);
  const std::uint64_t table = big_endian(b, t + 24, 8);
  if (offset_size < 1 || offset_size > 8 || ref_size < 1 || ref_size > 8) return false;
  if (count == 0 || top >= count || table < header || table > t) return false;
  if (count > (t - table) / offset_size) return false;

  const auto offset_of = [&](std::uint64_t object) -> std::optional<std::size_t> {
    const auto at = big_endian(b, static_cast<std::size_t>(table + object * offset_size), offset_size);
    if (at < header || at >= table) return std::nullopt;
    return static_cast<std::size_t>(at);
  };
  // The references of a container object (none for other objects); none when they do not fit.
  const auto children = [&](std::uint64_t object) -> std::optional<std::vector<std::uint64_t>> {
    auto at = offset_of(object);
    if (!at) return std::nullopt;
    const std::uint8_t marker = static_cast<std::uint8_t>(b[*at]);
    const std::uint8_t kind = marker >> 4;
    if (kind != 0xA && kind != 0xC && kind != 0xD) return std::vector<std::uint64_t>{};
    std::uint64_t n = marker & 0x0F;
    std::size_t refs = *at + 1;
    if (n == 0x0F) {
      if (refs >= table) return std::nullopt;
      const std::uint8_t int_marker = static_cast<std::uint8_t>(b[refs]);
      if (int_marker >> 4 != 0x1) return std::nullopt;
      const std::size_t width = std::size_t{1} << (int_marker & 0x0F);
      if (width > 8 || refs + 1 + width > table) return std::nullopt;
      n = big_endian(b, refs + 1, width);
      refs += 1 + width;
    }
    if (kind == 0xD) {
      if (n > (std::uint64_t{1} << 62)) return std::nullopt;
      n *= 2;
    }
    if (n > (table - refs) / ref_size) return std::nullopt;
    std::vector<std::uint64_t> list;
    list.reserve(static_cast<std::size_t>(n));
    for (std::uint64_t i = 0; i < n; ++i) {
      const auto ref = big_endian(b, static_cast<std::size_t>(refs + i * ref_size), ref_size);
      if (ref >= count) return std::nullopt;
      list.push_back(ref);
    }
    return list;
  };

  // Post-order walk with an explicit stack; `nodes[o]` is the expanded size of o once known.
  enum : std::uint8_t { unseen, open, done };
  std::vector<std::uint8_t> state(static_cast<std::size_t>(count), unseen);
  std::vector<std::uint64_t> nodes(static_cast<std::size_t>(count), 0);
  struct Frame {
    std::uint64_t object;
    std::vector<std::uint64_t> refs;
    std::size_t next = 0;
  };
  std::vector<Frame> stack;
  const auto enter = [&](std::uint64_t object) {
    auto refs = children(object);
    if (!refs) return false;
    state[object] = open;
    stack.push_back({object, std::move(*refs)});
    return stack.size() <= most_depth;
  };
  if (!enter(top)) return false;
  while (!stack.empty()) {
    auto& frame = stack.back();
    if (frame.next < frame.refs.size()) {
      const auto child = frame.refs[frame.next++];
      if (state[child] == open) return false;  // a cycle
      if (state[child] == unseen && !enter(child)) return false;
      continue;
    }
    std::uint64_t total = 1;
    for (auto child : frame.refs) {
      total += nodes[child];
      if (total > most_nodes) return false;
    }
    nodes[frame.object] = total;
    state[frame.object] = done;
    stack.pop_back();
  }
  return true;
}

// clang-format off
#define PLIST_FUNCTIONS(X)                                                                           \
  X(plist_from_memory) X(plist_free) X(plist_get_node_type) X(plist_dict_get_item) X(plist_get_string_ptr)
// clang-format on

struct Plist {
  PLIST_FUNCTIONS(TOVRA_LAZY_MEMBER)
};

// libplist, loaded at the first property list read; none when it cannot be (said once), and then
// no list reads.
const Plist* plist() {
  static const auto loaded = TOVRA_LAZY_LOAD(Plist, PLIST_FUNCTIONS, "libplist-2.0.so.3", "the property list library");
  return lazy_library::or_said_once(loaded);
}

}  // namespace

bool within_bounds(std::string_view bytes) {
  if (bytes.empty() || bytes.size() > most_bytes) return false;
  if (bytes.starts_with("bplist00")) return binary_within(bytes);
  return xml_within(bytes);
}

std::optional<std::string> group_photo_guid(std::string_view bytes) {
  if (!within_bounds(bytes)) return std::nullopt;
  const Plist* api = plist();
  if (!api) return std::nullopt;
  plist_t read = nullptr;
  api->plist_from_memory(bytes.data(), static_cast<std::uint32_t>(bytes.size()), &read);
  std::unique_ptr<void, decltype(&::plist_free)> root(read, api->plist_free);
  if (!root || api->plist_get_node_type(root.get()) != PLIST_DICT) return std::nullopt;
  plist_t value = api->plist_dict_get_item(root.get(), "groupPhotoGuid");
  if (!value || api->plist_get_node_type(value) != PLIST_STRING) return std::nullopt;
  // By pointer and length: the copying getter asserts (and ends the process) on a string that
  // holds a NUL, which a binary list can.
  std::uint64_t length = 0;
  const char* text = api->plist_get_string_ptr(value, &length);
  if (!text) return std::nullopt;
  const std::string_view guid(text, static_cast<std::size_t>(length));
  if (guid.find('\0') != std::string_view::npos) return std::nullopt;
  return unicode::decode_lossy(guid);
}

}  // namespace system_requests::messages::properties
