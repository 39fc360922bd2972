// The group photo guid from a chat's property list, and the bounds that keep hostile lists away
// from libplist's recursive readers.

#include "system/messages/properties.hpp"
#include "support/chat_db_fixture.hpp"

#include <gtest/gtest.h>

namespace {

using namespace system_requests::messages::properties;

std::string xml(const std::string& inner) {
  return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\">" + inner + "</plist>";
}

// A binary list of `count` objects, each given as its bytes; references are one byte wide.
std::string bplist(const std::vector<std::string>& objects, std::uint8_t top = 0) {
  std::string out = "bplist00";
  std::vector<std::size_t> offsets;
  for (const auto& object : objects) {
    offsets.push_back(out.size());
    out += object;
  }
  const std::size_t table = out.size();
  for (auto at : offsets) {
    out += static_cast<char>(at >> 8);
    out += static_cast<char>(at & 0xFF);
  }
  std::string trailer(32, '\0');
  trailer[6] = 2;  // offsets of two bytes
  trailer[7] = 1;  // references of one byte
  trailer[15] = static_cast<char>(objects.size());
  trailer[23] = static_cast<char>(top);
  trailer[30] = static_cast<char>(table >> 8);
  trailer[31] = static_cast<char>(table & 0xFF);
  return out + trailer;
}

TEST(MessagesProperties, ReadsTheGroupPhotoFromBothEncodings) {
  EXPECT_EQ(group_photo_guid(testsupport::xml_properties("at_0_ABC")), "at_0_ABC");
  EXPECT_EQ(group_photo_guid(testsupport::binary_properties("at_1_DEF")), "at_1_DEF");
  // A hand-made binary list: {"groupPhotoGuid": "G1"}.
  EXPECT_EQ(group_photo_guid(bplist({"\xD1\x01\x02", "\x5EgroupPhotoGuid", "\x52G1"})), "G1");
}

TEST(MessagesProperties, NoPhotoForOtherShapes) {
  const std::vector<std::string> none = {
      "",
      "not a property list",
      xml("<array><string>x</string></array>"),
      xml("<dict><key>groupPhotoGuid</key><integer>4</integer></dict>"),
      xml("<dict><key>other</key><string>x</string></dict>"),
      xml("<dict><key>groupPhotoGuid</key><string>x</string>"),  // cut short
      "bplist00",
      bplist({"\xD1\x01\x02", "\x5EgroupPhotoGuid", "\x52G1"}).substr(0, 30),
      bplist({"\xD1\x01\x05", "\x5EgroupPhotoGuid", "\x52G1"}),     // a reference past the objects
      bplist({"\xD1\x01\x02", "\x5EgroupPhotoGuid", "\x52G1"}, 9),  // a top object past the objects
      // A photo id holding NULs (found by fuzzing): the library's copying getter ended the process.
      std::string("\x62\x70\x6C\x69\x73\x74\x30\x30\xD2\x01\x02\x03\x04\x5E\x67\x72\x6F\x75\x70\x50\x68\x6F\x74\x6F\x47"
                  "\x75\x69\x64\x54\x6E\x61\x6D\x61\x65\x5B\x74\x5F\x59\x00\x00\x00\x43\x44\x45\x46\x56\x46\x61\x6D\x69"
                  "\x6C\x79\x08\x0D\x1C\x21\x2D\x00\x00\x00\x00\x00\x00\x01\x01\x00\x00\x00\x00\x00\x00\x00\x05\x00\x00"
                  "\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x34",
                  89),
  };
  for (const auto& bytes : none) EXPECT_EQ(group_photo_guid(bytes), std::nullopt) << bytes;
}

TEST(MessagesProperties, RefusesHostileNestingAndGraphs) {
  // Nesting far deeper than libplist's recursion survives.
  std::string deep;
  for (int i = 0; i < 200'000; ++i) deep += "<array>";
  for (int i = 0; i < 200'000; ++i) deep += "</array>";
  EXPECT_FALSE(within_bounds(xml(deep)));
  EXPECT_EQ(group_photo_guid(xml(deep)), std::nullopt);
  std::string shallow;
  for (int i = 0; i < 10; ++i) shallow += "<array>";
  for (int i = 0; i < 10; ++i) shallow += "</array>";
  EXPECT_TRUE(within_bounds(xml(shallow)));

  // An array holding itself.
  EXPECT_FALSE(within_bounds(bplist({"\xA1\x00"})));
  // A chain of arrays deeper than the bound.
  std::vector<std::string> chain;
  for (int i = 0; i < 100; ++i)
    chain.push_back(i == 99 ? std::string("\xA0") : std::string("\xA1") + static_cast<char>(i + 1));
  EXPECT_FALSE(within_bounds(bplist(chain)));
  // Each array holding the next one twice: few objects, but 2^40 nodes once expanded.
  std::vector<std::string> bomb;
  for (int i = 0; i < 40; ++i) {
    const char next = static_cast<char>(i + 1);
    bomb.push_back(std::string("\xA2") + next + next);
  }
  bomb.push_back("\xA0");
  EXPECT_FALSE(within_bounds(bplist(bomb)));
  EXPECT_EQ(group_photo_guid(bplist(bomb)), std::nullopt);
  // Shared objects within the bounds are fine.
  EXPECT_TRUE(within_bounds(bplist({"\xA2\x01\x01", "\xA0"})));
  EXPECT_FALSE(within_bounds(std::string(most_bytes + 1, '<')));
}

}  // namespace
