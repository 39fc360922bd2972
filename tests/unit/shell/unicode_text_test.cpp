#include "base64/base64.hpp"
#include "unicode/text.hpp"

#include <gtest/gtest.h>
#include <sodium.h>

#include <cstring>
#include <random>

namespace {

TEST(UnicodeText, LowerTrimComposeAndDecode) {
  EXPECT_EQ(unicode::lower("ÅSA STRASSE ΣΊΣΥΦΟΣ"), "åsa strasse σίσυφος");
  EXPECT_EQ(unicode::lower("İ"), "i\u0307");  // full lower-casing, not one code unit at a time
  EXPECT_EQ(unicode::nfc("Jose\u0301"), "Jos\u00e9");
  EXPECT_EQ(unicode::trim("\u00a0\u2003 a b\t\n\u3000"), "a b");
  EXPECT_EQ(unicode::trim(" \u200b "), "\u200b");  // a zero-width space is not White_Space
  EXPECT_TRUE(unicode::is_blank(" \u2028\t"));
  EXPECT_EQ(unicode::split_blank(" a\u00a0bc  d "), (std::vector<std::string_view>{"a", "bc", "d"}));
  EXPECT_EQ(unicode::decode_lossy("a\xff"
                                  "b\xe2\x82"),
            "a\uFFFD"
            "b\uFFFD");
  EXPECT_EQ(unicode::lower("A\xff"), "a\uFFFD");
}

TEST(UnicodeText, BaseDirectionIsTheFirstStrongCharacters) {
  using unicode::Direction;
  const std::pair<const char*, Direction> cases[] = {
      {"Let The Tovra App use your Calendar?", Direction::left_to_right},
      {"12: \u0647\u0644 \u062a\u0633\u0645\u062d", Direction::right_to_left},  // digits are weak
      {"\u05e9\u05dc\u05d5\u05dd abc", Direction::right_to_left},
      {"\xff 42 ?! abc", Direction::left_to_right},  // an invalid byte is passed over
      {"42 ?!", Direction::neutral},
      {"", Direction::neutral},
  };
  for (const auto& [text, direction] : cases) EXPECT_EQ(unicode::base_direction(text), direction) << text;
}

// The one check of UTF-8 and its variant for texts that must hold no NUL: they differ there alone.
TEST(UnicodeText, UTF8IsCheckedOneWayANulRefusedOnlyWhereAsked) {
  using namespace std::string_literals;
  struct Case {
    std::string bytes;
    bool valid;
    bool valid_without_nul;
  };
  const Case cases[] = {
      {"", true, true},
      {"plain", true, true},
      {"\0"s, true, false},
      {"a\0b"s, true, false},
      {"Åsa\0"s, true, false},
      {"\0\xff"s, false, false},
      {"\xc0\x80", false, false},    // an overlong NUL is no NUL but no UTF-8 either
      {"\xef\xbf\xbe", true, true},  // a noncharacter is still a character
      {"\xed\xa0\x80", false, false},
      {"\xf4\x90\x80\x80", false, false},
      {"ok\xe2\x82", false, false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(unicode::valid_utf8(c.bytes), c.valid) << testing::PrintToString(c.bytes);
    EXPECT_EQ(unicode::valid_utf8_without_nul(c.bytes), c.valid_without_nul) << testing::PrintToString(c.bytes);
  }
}

TEST(Base64, StandardAlphabetWithCanonicalPadding) {
  EXPECT_EQ(base64::encode(std::string("\xfb\xff\x00", 3)), "+/8A");
  EXPECT_EQ(base64::encode("hi"), "aGk=");
  EXPECT_EQ(base64::decode("aGk="), "hi");
  EXPECT_EQ(base64::decode(""), "");
  for (const char* bad : {"aGk", "aGl=", "aG k=", "aGk=\n", "aGk==", "-_8A", "aGk=aGk=", "====", "a===", "a=Gk",
                          // libsodium alone takes these high bytes for alphabet characters
                          "\xf6\xff\xff\xcf", "aGk\xc1"})
    EXPECT_EQ(base64::decode(bad), std::nullopt) << bad;
  // Every length's tail comes back.
  std::string bytes;
  for (int n = 0; n < 70; ++n) {
    EXPECT_EQ(base64::decode(base64::encode(bytes)), bytes) << n;
    bytes += static_cast<char>(n * 37 + 11);
  }
}

// Long texts are encoded many bytes a step: every byte value at every place of a step, every
// length around the steps' ends, and a text made of pieces, against libsodium's own encoder.
TEST(Base64, LongTextsAsTheReferenceEncodesThem) {
  const auto reference = [](std::string_view bytes) {
    std::string text(sodium_base64_ENCODED_LEN(bytes.size(), sodium_base64_VARIANT_ORIGINAL), '\0');
    sodium_bin2base64(text.data(), text.size(), reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(),
                      sodium_base64_VARIANT_ORIGINAL);
    text.pop_back();  // its terminating zero
    return text;
  };
  std::string bytes;
  for (int shift = 0; shift < 48; ++shift)
    for (int value = 0; value < 256; ++value) bytes += static_cast<char>(value + shift);
  std::mt19937 random(7);
  for (int i = 0; i < 1000; ++i) bytes += static_cast<char>(random());
  for (std::size_t length = 0; length < 200; ++length)
    EXPECT_EQ(base64::encode(std::string_view(bytes).substr(0, length)), reference(bytes.substr(0, length))) << length;
  for (std::size_t from : {0, 1, 5, 23})
    EXPECT_EQ(base64::encode(std::string_view(bytes).substr(from)), reference(bytes.substr(from))) << from;
  // Pieces of whole 3-byte groups, of lengths that end inside a step, join into the whole's text.
  std::string joined(base64::encoded_size(bytes.size()), '?');
  std::size_t read = 0, written = 0;
  for (std::size_t piece : {3, 27, 30, 99, 24, 3000}) {
    const auto part = std::string_view(bytes).substr(read, piece);
    written += base64::encode_into(part, joined.data() + written);
    read += part.size();
  }
  written += base64::encode_into(std::string_view(bytes).substr(read), joined.data() + written);
  EXPECT_EQ(written, joined.size());
  EXPECT_EQ(joined, reference(bytes));
  // In place: the bytes at the end of the room their text takes.
  for (std::size_t length : {0, 1, 2, 3, 31, 32, 33, 55, 56, 57, 200, 3001, 12288}) {
    const auto part = std::string_view(bytes).substr(0, length);
    std::string room(base64::encoded_size(length), '?');
    std::memcpy(room.data() + room.size() - length, part.data(), length);
    EXPECT_EQ(base64::encode_into({room.data() + room.size() - length, length}, room.data()), room.size());
    EXPECT_EQ(room, reference(part)) << length;
  }
}

}  // namespace
