#pragma once
// The page's state as the store holds it between reads: a member whose text is large is kept
// compressed, so a large state costs the shell a fraction of its bytes while nothing reads it. A
// read unpacks it for that read alone.

#include "window_state/shell_state.hpp"

#include <cstddef>
#include <expected>
#include <string>
#include <vector>

namespace window_state {

class PackedState {
 public:
  PackedState() = default;
  // Members of at least `from` bytes are compressed; if one does not compress, it is kept as it is.
  explicit PackedState(ShellState state, std::size_t from = std::size_t{1} << 20);

  // The state as it was given, byte for byte; of `members`, only those unpacked (the others' large
  // texts left empty).
  std::expected<ShellState, std::string> unpack(Members members = Members::all()) const;
  const Look& look() const { return state_.look; }
  // Bytes held, packed members at their packed size.
  std::size_t held() const;

 private:
  struct Member {
    std::string_view name;
    std::string ShellState::*text;
    std::size_t bytes;  // its text's length before packing
    std::string packed;
  };
  ShellState state_;  // the packed members empty
  std::vector<Member> packed_;
};

}  // namespace window_state
