#include "base64/base64.hpp"
#include "unicode/text.hpp"

#include <gtest/gtest.h>

namespace {

TEST(UnicodeText, LowerTrimComposeAndDecode) {
  EXPECT_EQ(unicode::lower("ÅSA STRASSE ΣΊΣΥΦΟΣ"), "åsa strasse σίσυφος");
  EXPECT_EQ(unicode::lower("İ"), "i\u0307");  // full lower-casing, not one code unit at a time
  EXPECT_EQ(unicode::nfc("Jose\u0301"), "Jos\u00e9");
  EXPECT_EQ(unicode::trim("\u00a0\u2003 a b\t\n\u3000"), "a b");
  EXPECT_EQ(unicode::trim(" \u200b "), "\u200b");  // a zero-width space is not White_Space
  EXPECT_TRUE(unicode::is_blank(" \u2028\t"));
  EXPECT_EQ(unicode::split_blank(" a\u00a0bc  d "), (std::vector<std::string_view>{"a", "bc", "d"}));
  EXPECT_EQ(unicode::decode_lossy("a\xff" "b\xe2\x82"), "a\uFFFD" "b\uFFFD");
  EXPECT_EQ(unicode::lower("A\xff"), "a\uFFFD");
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

}  // namespace
