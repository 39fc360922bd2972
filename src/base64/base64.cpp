#include "base64/base64.hpp"

#include <sodium.h>

#include <array>
#include <cstdint>
#include <cstring>

namespace base64 {

namespace {

constexpr char alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

bool ready() {
  static const bool started = sodium_init() >= 0;
  return started;
}

bool in_alphabet(unsigned char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '+' || c == '/';
}

}  // namespace

std::string encode(std::string_view bytes) {
  // What is encoded here (file content, pictures) is no secret, so a table of two characters per
  // 12 bits beats libsodium's constant-time encoder several times over on large chunks.
  static const auto pairs = [] {
    std::array<std::array<char, 2>, 4096> table{};
    for (std::size_t i = 0; i < table.size(); ++i) table[i] = {alphabet[i >> 6], alphabet[i & 63]};
    return table;
  }();
  const auto* in = reinterpret_cast<const unsigned char*>(bytes.data());
  const std::size_t whole = bytes.size() / 3;
  std::string out((bytes.size() + 2) / 3 * 4, '=');
  char* at = out.data();
  for (std::size_t i = 0; i < whole; ++i, in += 3, at += 4) {
    const std::uint32_t word = (std::uint32_t{in[0]} << 16) | (std::uint32_t{in[1]} << 8) | in[2];
    std::memcpy(at, pairs[word >> 12].data(), 2);
    std::memcpy(at + 2, pairs[word & 0xFFF].data(), 2);
  }
  const std::size_t left = bytes.size() - whole * 3;
  if (left > 0) {
    const std::uint32_t word = (std::uint32_t{in[0]} << 16) | (left > 1 ? std::uint32_t{in[1]} << 8 : 0);
    at[0] = alphabet[word >> 18];
    at[1] = alphabet[(word >> 12) & 63];
    if (left > 1) at[2] = alphabet[(word >> 6) & 63];
  }
  return out;
}

std::optional<std::string> decode(std::string_view text) {
  if (!ready() || text.size() % 4 != 0) return std::nullopt;
  // libsodium takes some bytes above 0x7F for alphabet characters, so the alphabet is checked here.
  std::size_t padding = 0;
  while (padding < 2 && padding < text.size() && text[text.size() - 1 - padding] == '=') ++padding;
  for (std::size_t i = 0; i + padding < text.size(); ++i)
    if (!in_alphabet(static_cast<unsigned char>(text[i]))) return std::nullopt;
  std::string out(text.size() / 4 * 3, '\0');
  std::size_t length = 0;
  const char* end = nullptr;
  if (sodium_base642bin(reinterpret_cast<unsigned char*>(out.data()), out.size(), text.data(), text.size(), nullptr,
                        &length, &end, sodium_base64_VARIANT_ORIGINAL) != 0 ||
      end != text.data() + text.size())
    return std::nullopt;
  out.resize(length);
  // Bits left over in the last character would let another text decode to the same content.
  if (encode(out) != text) return std::nullopt;
  return out;
}

}  // namespace base64
