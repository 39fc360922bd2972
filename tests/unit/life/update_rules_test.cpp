/*
 * Holds the rules of updating to fixed answers, without fetching anything. The Minisign tests read
 * a key, signatures and a message from the data folder and check that verify accepts the real ones
 * and names the reason when a part was changed. The manifest tests cover how versions are ordered,
 * which release is picked for a platform and how the check address is filled in. The last test
 * pins the exact JSON of the messages sent about an update.
 */
#include "updates/manifest.hpp"
#include "updates/minisign.hpp"
#include "updates/updates.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

using nlohmann::json;

namespace {

// Read in binary because a signature covers the exact bytes. A file that cannot be opened comes
// back as an empty text, so the failure shows up in the checks that use it.
std::string data(const std::string& name) {
  std::ifstream in(std::filesystem::path(TOVRA_TESTS_DIR) / "unit" / "life" / "data" / name, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// Signatures made by the minisign tool itself, so the checker is held to the real format.
TEST(Minisign, SignaturesOfTheMinisignToolVerifyInBothVariants) {
  // Keys and signatures are passed as base64 of the whole minisign file, comment lines included,
  // so the base64 lines inside the file are encoded a second time.
  auto key = updates::minisign::read_public_key(updates::minisign::to_base64(data("vector.pub")));
  ASSERT_TRUE(key) << key.error();
  const std::string message = data("message.txt");
  // A legacy signature is made over the message itself, a prehashed one over its BLAKE2b hash, so
  // verify has to tell them apart by the algorithm in the signature.
  for (const char* variant : {"legacy", "prehashed"}) {
    const auto signature = updates::minisign::to_base64(data(std::string(variant) + ".minisig"));
    auto trusted = updates::minisign::verify(signature, message, *key);
    ASSERT_TRUE(trusted) << variant << ": " << trusted.error();
    // On success verify returns the trusted comment without its "trusted comment: " label.
    EXPECT_EQ(*trusted, "timestamp:1700000000 file:message.txt " + std::string(variant));
    EXPECT_EQ(updates::minisign::verify(signature, message + "x", *key).error(),
              "the signature does not match the update")
        << variant;
  }
}

TEST(Minisign, ForgedPartsOfASignatureAreRefused) {
  auto key = *updates::minisign::read_public_key(updates::minisign::to_base64(data("vector.pub")));
  const std::string message = data("message.txt");
  const std::string file = data("prehashed.minisig");
  // A signature file has four lines: untrusted comment, signature, trusted comment, and the
  // signature over the two before it. Below, lines[1] and lines[2] are the parts that get changed.
  auto lines = [&] {
    std::vector<std::string> out;
    std::stringstream in(file);
    for (std::string line; std::getline(in, line);) out.push_back(line);
    return out;
  }();
  auto rebuild = [](std::vector<std::string> parts) {
    std::string out;
    for (auto& p : parts) out += p + "\n";
    return updates::minisign::to_base64(out);
  };
  auto other_key = key;
  // One bit of the id changes while the key itself stays right, so only the comparison of ids can
  // refuse it.
  other_key.key_id[0] ^= 1;
  EXPECT_EQ(updates::minisign::verify(rebuild(lines), message, other_key).error(),
            "the signature was made with another key");

  auto changed_comment = lines;
  // The timestamp is one second later. The message's own signature still holds, so the refusal
  // must come from the last line of the file.
  changed_comment[2] = "trusted comment: timestamp:1700000001 file:message.txt prehashed";
  EXPECT_EQ(updates::minisign::verify(rebuild(changed_comment), message, key).error(),
            "the trusted comment does not match its signature");

  auto unknown_algorithm = lines;
  auto raw = *updates::minisign::from_base64(lines[1]);
  // The first two bytes name the algorithm; with X as the second they match neither variant.
  raw[1] = 'X';
  unknown_algorithm[1] = updates::minisign::to_base64(raw);
  EXPECT_EQ(updates::minisign::verify(rebuild(unknown_algorithm), message, key).error(),
            "the signature uses an unknown algorithm");

  EXPECT_FALSE(updates::minisign::verify("not base64!", message, key));
  EXPECT_FALSE(updates::minisign::verify(updates::minisign::to_base64("two\nlines\n"), message, key));
  // The key line is valid base64 but far too short to hold a key.
  EXPECT_FALSE(updates::minisign::read_public_key(updates::minisign::to_base64("untrusted comment: x\nRWQ=\n")));
}

TEST(Minisign, TheCompiledInKeyIsAMinisignPublicKey) {
  EXPECT_EQ(std::string(updates::default_public_key).size(), 152u);
  EXPECT_TRUE(updates::minisign::read_public_key(updates::default_public_key));
  const std::string host = updates::default_host;
  EXPECT_TRUE(host.empty() || host.starts_with("https://"));
}

TEST(UpdateManifest, VersionsFollowSemanticVersionOrder) {
  struct Case {
    const char* a;
    const char* b;
    // 1, 0 or -1 as a is newer, equal or older; empty when either text is not a full semantic
    // version.
    std::optional<int> order;
  };
  // Numbers compare as numbers: 0.9.3 is older than 0.9.24 because 3 < 24, though as text it would
  // sort after it. Unlike the standard, which ignores build metadata, the order here counts it, so
  // +b is newer than +a.
  const Case cases[] = {
      {"1.0.0", "0.9.24", 1},
      {"0.9.24", "0.9.24", 0},
      {"0.9.3", "0.9.24", -1},
      {"0.10.0", "0.9.24", 1},
      {"1.0.0-beta", "1.0.0", -1},
      {"1.0.0-alpha.2", "1.0.0-alpha.10", -1},
      {"1.0.0-alpha", "1.0.0-alpha.1", -1},
      {"1.0.0-1", "1.0.0-a", -1},
      {"1.0.0+b", "1.0.0+a", 1},
      {"1.0", "1.0.0", std::nullopt},
      {"01.0.0", "1.0.0", std::nullopt},
      {"v1.0.0", "1.0.0", std::nullopt},
      {"1.0.0-", "1.0.0", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(updates::compare_versions(c.a, c.b), c.order) << c.a << " vs " << c.b;
}

TEST(UpdateManifest, TheReleaseIsReadForThisPlatform) {
  json platforms = {{"linux-x86_64-app", {{"url", "https://h/app.tar.gz"}, {"signature", "s1"}}},
                    {"linux-x86_64", {{"url", "https://h/plain.tar.gz"}, {"signature", "s2"}}},
                    {"linux-aarch64", {{"url", "https://h/arm.tar.gz"}, {"signature", "s3"}}}};
  json manifest = {{"version", "1.0.0"}, {"notes", "Fixes"}, {"platforms", platforms}};
  auto release = updates::read_manifest(manifest, "linux-x86_64");
  ASSERT_TRUE(release) << release.error();
  // The entry with -app after the platform wins over the plain one; aarch64 below has only the
  // plain one and gets that.
  EXPECT_EQ(release->url, "https://h/app.tar.gz");
  EXPECT_EQ(release->notes, "Fixes");
  EXPECT_EQ(updates::read_manifest(manifest, "linux-aarch64")->signature, "s3");
  EXPECT_EQ(updates::read_manifest(manifest, "linux-riscv64").error(),
            "the update manifest has no release for linux-riscv64");

  // Without platforms, the url and signature are read from the top of the manifest.
  json flat = {{"version", "1.0.0"}, {"url", "https://h/x"}};
  EXPECT_EQ(updates::read_manifest(flat, "linux-x86_64").error(),
            "the `signature` field was not set on the updater response");
  flat = {{"version", "1.0.0"}, {"signature", "s"}};
  EXPECT_EQ(updates::read_manifest(flat, "linux-x86_64").error(),
            "the `url` field was not set on the updater response");
  // Empty texts set nothing, in a platform's entry as at the top.
  flat = {{"version", "1.0.0"}, {"url", ""}, {"signature", "s"}};
  EXPECT_EQ(updates::read_manifest(flat, "linux-x86_64").error(),
            "the `url` field was not set on the updater response");
  json empty_signature = {{"version", "1.0.0"},
                          {"platforms", {{"linux-x86_64-app", {{"url", "https://h/app.tar.gz"}, {"signature", ""}}}}}};
  EXPECT_EQ(updates::read_manifest(empty_signature, "linux-x86_64").error(),
            "the `signature` field was not set on the updater response");
  EXPECT_FALSE(updates::read_manifest(json{{"version", "one"}, {"url", "u"}, {"signature", "s"}}, "linux-x86_64"));
}

TEST(UpdateManifest, TheCheckAddressCarriesTheEncodedVersion) {
  EXPECT_EQ(updates::check_address("https://h/download/latest.json?version={{current_version}}", "0.9.24"),
            "https://h/download/latest.json?version=0.9.24");
  // The placeholder is also found when its braces are percent-encoded. In the version + becomes
  // %2B, since a bare + in a query is often read as a space.
  EXPECT_EQ(updates::check_address("https://h/l?v=%7B%7Bcurrent_version%7D%7D", "1.0.0+b 1"),
            "https://h/l?v=1.0.0%2Bb%201");
}

TEST(UpdateMessages, ParamsAndAnswersHaveTheirShapes) {
  EXPECT_EQ(updates::ready_params("1.0.0", std::nullopt).dump(), R"({"notes":null,"version":"1.0.0"})");
  // Notes of nothing but white space count as none, while other notes keep their outer spaces. The
  // json type sorts its keys, which is why whole texts can be compared.
  EXPECT_EQ(updates::ready_params("1.0.0", " \n\t").dump(), R"({"notes":null,"version":"1.0.0"})");
  EXPECT_EQ(updates::ready_params("1.0.0", "  New things ").dump(), R"({"notes":"  New things ","version":"1.0.0"})");
  EXPECT_EQ(updates::showing_params(false).dump(), R"({"shown":false})");
  // The empty braces make an expected that holds success, answered as a null result.
  EXPECT_EQ(updates::install_answer(7, {}).dump(), R"({"id":7,"result":null})");
  EXPECT_EQ(updates::install_answer(7, std::unexpected(std::string("No update is downloaded."))).dump(),
            R"({"id":7,"problem":"No update is downloaded."})");
}

}  // namespace
