#include "base64/base64.hpp"

#include <sodium.h>

#include <array>
#include <cstdint>
#include <cstring>

#if defined(__x86_64__)
#include <immintrin.h>
#endif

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

// Three bytes at a time through a table of two characters per 12 bits: what is encoded here (file
// content, pictures) is no secret, so this beats libsodium's constant-time encoder several times
// over on large chunks.
char* encode_scalar(const unsigned char* in, std::size_t size, char* at) {
  static const auto pairs = [] {
    std::array<std::array<char, 2>, 4096> table{};
    for (std::size_t i = 0; i < table.size(); ++i) table[i] = {alphabet[i >> 6], alphabet[i & 63]};
    return table;
  }();
  const std::size_t whole = size / 3;
  for (std::size_t i = 0; i < whole; ++i, in += 3, at += 4) {
    const std::uint32_t word = (std::uint32_t{in[0]} << 16) | (std::uint32_t{in[1]} << 8) | in[2];
    std::memcpy(at, pairs[word >> 12].data(), 2);
    std::memcpy(at + 2, pairs[word & 0xFFF].data(), 2);
  }
  const std::size_t left = size - whole * 3;
  if (left > 0) {
    const std::uint32_t word = (std::uint32_t{in[0]} << 16) | (left > 1 ? std::uint32_t{in[1]} << 8 : 0);
    at[0] = alphabet[word >> 18];
    at[1] = alphabet[(word >> 12) & 63];
    at[2] = left > 1 ? alphabet[(word >> 6) & 63] : '=';
    at[3] = '=';
    at += 4;
  }
  return at;
}

#if defined(__x86_64__)
// 24 bytes to 32 characters a step with AVX2, several times the table's speed, so a 4 MiB chunk
// costs about what reading it does. Each 128-bit lane takes 12 bytes (four 3-byte groups): the
// groups are spread to 32-bit words, each word's four 6-bit values moved to its four bytes by
// multiplies, and each value turned into its character by adding the offset of its alphabet range
// (A-Z, a-z, 0-9, "+", "/"), found by a byte shuffle. Gives how many bytes it took, a multiple of 24;
// it reads 4 bytes past the last group it takes, so it stops 8 bytes early.
__attribute__((target("avx2"))) std::size_t encode_avx2(const unsigned char* in, std::size_t size, char* out) {
  const __m256i spread = _mm256_setr_epi8(1, 0, 2, 1, 4, 3, 5, 4, 7, 6, 8, 7, 10, 9, 11, 10,  //
                                          1, 0, 2, 1, 4, 3, 5, 4, 7, 6, 8, 7, 10, 9, 11, 10);
  const __m256i high_bits = _mm256_set1_epi32(0x0fc0fc00), high_shift = _mm256_set1_epi32(0x04000040);
  const __m256i low_bits = _mm256_set1_epi32(0x003f03f0), low_shift = _mm256_set1_epi32(0x01000010);
  // Offsets by range: 0 for a-z, 1-10 for 0-9, 11 "+", 12 "/", 13 for A-Z.
  const __m256i offsets = _mm256_setr_epi8('a' - 26, '0' - 52, '0' - 52, '0' - 52, '0' - 52, '0' - 52, '0' - 52,
                                           '0' - 52, '0' - 52, '0' - 52, '0' - 52, '+' - 62, '/' - 63, 'A', 0, 0,
                                           'a' - 26, '0' - 52, '0' - 52, '0' - 52, '0' - 52, '0' - 52, '0' - 52,
                                           '0' - 52, '0' - 52, '0' - 52, '0' - 52, '+' - 62, '/' - 63, 'A', 0, 0);
  const __m256i fifty_one = _mm256_set1_epi8(51), twenty_six = _mm256_set1_epi8(26), thirteen = _mm256_set1_epi8(13);
  std::size_t done = 0;
  for (; done + 32 <= size; done += 24, out += 32) {
    const auto* at = reinterpret_cast<const __m128i*>(in + done);
    const __m256i loaded =
        _mm256_inserti128_si256(_mm256_castsi128_si256(_mm_loadu_si128(at)),
                                _mm_loadu_si128(reinterpret_cast<const __m128i*>(in + done + 12)), 1);
    const __m256i words = _mm256_shuffle_epi8(loaded, spread);
    const __m256i values = _mm256_or_si256(_mm256_mulhi_epu16(_mm256_and_si256(words, high_bits), high_shift),
                                           _mm256_mullo_epi16(_mm256_and_si256(words, low_bits), low_shift));
    __m256i range = _mm256_subs_epu8(values, fifty_one);
    range = _mm256_or_si256(range, _mm256_and_si256(_mm256_cmpgt_epi8(twenty_six, values), thirteen));
    const __m256i text = _mm256_add_epi8(values, _mm256_shuffle_epi8(offsets, range));
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(out), text);
  }
  return done;
}

bool has_avx2() {
  static const bool has = __builtin_cpu_supports("avx2");
  return has;
}
#endif

}  // namespace

std::size_t encode_into(std::string_view bytes, char* out) {
  const auto* in = reinterpret_cast<const unsigned char*>(bytes.data());
  std::size_t done = 0;
#if defined(__x86_64__)
  if (has_avx2()) done = encode_avx2(in, bytes.size(), out);
#endif
  return static_cast<std::size_t>(encode_scalar(in + done, bytes.size() - done, out + done / 3 * 4) - out);
}

std::string encode(std::string_view bytes) {
  std::string out;
  out.resize_and_overwrite(encoded_size(bytes.size()), [&](char* at, std::size_t) { return encode_into(bytes, at); });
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
