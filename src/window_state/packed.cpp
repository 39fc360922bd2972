/*
 * Holds a state with its large texts compressed by Brotli and restores them into a copy on
 * request. The constructor moves each text it can shrink into a packed list and empties the
 * original, recording the length that unpacking later needs and checks. A text that cannot be
 * shrunk simply stays in the state.
 */
#include "window_state/packed.hpp"

#include <brotli/decode.h>
#include <brotli/encode.h>

#include <array>
#include <cstdint>
#include <memory>

namespace window_state {

namespace {

struct Named {
  std::string_view name;
  std::string ShellState::*text;
};
// The members held as plain strings. The names must match those Members::has knows, or unpack
// would leave the text empty.
constexpr std::array<Named, 5> members{{{"openLinks", &ShellState::open_links},
                                        {"lastLinks", &ShellState::last_links},
                                        {"hiddenBlocks", &ShellState::hidden_blocks},
                                        {"shared", &ShellState::shared},
                                        {"setAside", &ShellState::set_aside}}};

// Brotli's fastest quality: a state's JSON text shrinks many times over at some hundreds of MB/s.
constexpr int quality = 1;

std::optional<std::string> compressed(const std::string& text) {
  // First the buffer's capacity, then, after the encoder's call, the length actually written.
  // Every failure here, including a result no smaller than the text, means "keep it unpacked".
  std::size_t size = BrotliEncoderMaxCompressedSize(text.size());
  if (size == 0) return std::nullopt;
  // Only the pages written are touched; the result is copied out at its own size.
  std::unique_ptr<std::uint8_t[]> out(new (std::nothrow) std::uint8_t[size]);
  if (!out) return std::nullopt;
  if (!BrotliEncoderCompress(quality, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_TEXT, text.size(),
                             reinterpret_cast<const std::uint8_t*>(text.data()), &size, out.get()) ||
      size >= text.size())
    return std::nullopt;
  return std::string(reinterpret_cast<const char*>(out.get()), size);
}

}  // namespace

PackedState::PackedState(ShellState state, std::size_t from) : state_(std::move(state)) {
  for (auto member : members) {
    std::string& text = state_.*member.text;
    if (text.size() < from) continue;
    auto packed = compressed(text);
    if (!packed) continue;
    packed_.push_back({member.name, member.text, text.size(), std::move(*packed)});
    // Swapping with a fresh string gives the memory back; clear() could keep the capacity. The
    // length was recorded just above, before the text went.
    std::string().swap(text);
  }
}

std::expected<ShellState, std::string> PackedState::unpack(Members wanted) const {
  ShellState state = state_;
  for (const auto& member : packed_) {
    if (!wanted.has(member.name)) continue;
    std::string& text = state.*member.text;
    // The decoder writes in place, so the string must have its full length first. `produced` goes
    // in as the room available and comes out as the bytes written, and a different length is an
    // error.
    text.resize(member.bytes);
    std::size_t produced = member.bytes;
    if (BrotliDecoderDecompress(member.packed.size(), reinterpret_cast<const std::uint8_t*>(member.packed.data()),
                                &produced,
                                reinterpret_cast<std::uint8_t*>(text.data())) != BROTLI_DECODER_RESULT_SUCCESS ||
        produced != member.bytes)
      return std::unexpected(std::string("the window state kept in memory could not be unpacked"));
  }
  return state;
}

std::size_t PackedState::held() const {
  std::size_t bytes = state_.size();
  for (const auto& member : packed_) bytes += member.packed.size();
  return bytes;
}

}  // namespace window_state
