#pragma once
// What the window needs before it shows (bounds, text size, theme, appearance), read from the first
// and the last members of a window.json this shell wrote, without reading what lies between (the
// page's set-aside values, which may be tens of megabytes). The shell writes the members in a fixed
// order: openLinks, lastLinks, layout, hiddenBlocks, shared (which holds the text size), setAside,
// appearance, theme and starting when stored, bounds. A file in another order gives nothing here,
// and the whole file's reading gives the look instead.
//
// This is a first look: what it reads is read as the file's reader reads it, but the file's
// validity is only known once the whole has been read.

#include "window_state/shell_state.hpp"

#include <cstdint>
#include <functional>
#include <optional>
#include <string_view>

namespace window_state {

struct FirstLook {
  Look look;
  std::optional<Bounds> bounds;
  bool operator==(const FirstLook&) const = default;
};

// Reads bytes [at, at + count) of the file into `into`; false when it cannot.
using ReadAt = std::function<bool(std::uint64_t at, std::size_t count, char* into)>;

// From a file of `size` bytes read through `read_at`.
std::optional<FirstLook> first_look(std::uint64_t size, const ReadAt& read_at);
// From a file's text in memory.
std::optional<FirstLook> first_look(std::string_view text);
// From an open file, read with pread.
std::optional<FirstLook> first_look_of(int fd, std::uint64_t size);

}  // namespace window_state
