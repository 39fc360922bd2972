/*
 * Checks a minisign signature over a message held in memory, and reads the public key it is
 * checked against. Both inputs are wrapped twice: the whole file is Base64 text, and the key or
 * signature line inside it is Base64 again, so from_base64 runs once for the file and again for
 * such a line. verify tests the format, the algorithm and the key id, then the signature over the
 * message, then a second signature that ties the trusted comment to the first. The comment is
 * given back only when both signatures hold.
 */
#include "updates/minisign.hpp"

#include "base64/base64.hpp"

#include <sodium.h>

#include <cstring>
#include <vector>

namespace updates::minisign {

namespace {

// The static runs sodium_init once, even with several threads, and keeps its result, a failure
// included, for the life of the process.
bool sodium_ready() {
  static const bool ready = sodium_init() >= 0;
  return ready;
}

// The lines are views into `text`, so the caller's string must outlive them. A final newline adds
// no empty line: "a\r\nb\n" gives "a" and "b".
std::vector<std::string_view> lines_of(std::string_view text) {
  std::vector<std::string_view> lines;
  while (!text.empty()) {
    auto end = text.find('\n');
    auto line = text.substr(0, end);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    lines.push_back(line);
    if (end == std::string_view::npos) break;
    text.remove_prefix(end + 1);
  }
  return lines;
}

std::string_view trim(std::string_view text) {
  while (!text.empty() && std::strchr(" \t\r\n", text.front())) text.remove_prefix(1);
  while (!text.empty() && std::strchr(" \t\r\n", text.back())) text.remove_suffix(1);
  return text;
}

}  // namespace

std::expected<std::string, std::string> from_base64(std::string_view text) {
  auto bytes = base64::decode(trim(text));
  if (!bytes) return std::unexpected(std::string("not Base64 text"));
  return std::move(*bytes);
}

std::string to_base64(std::string_view bytes) { return base64::encode(bytes); }

std::expected<PublicKey, std::string> read_public_key(std::string_view base64_file) {
  auto file = from_base64(base64_file);
  if (!file) return std::unexpected("the update key is not readable: " + file.error());
  auto lines = lines_of(*file);
  if (lines.size() < 2 || !lines[0].starts_with("untrusted comment:"))
    return std::unexpected(std::string("the update key is not a minisign public key"));
  // The key line holds 42 bytes: "Ed", 8 bytes of key id, then the 32-byte key. The size is tested
  // first, so the copies from offsets 2 and 10 stay inside it.
  auto raw = from_base64(lines[1]);
  if (!raw || raw->size() != 42 || raw->compare(0, 2, "Ed") != 0)
    return std::unexpected(std::string("the update key is not a minisign public key"));
  PublicKey key;
  std::memcpy(key.key_id.data(), raw->data() + 2, 8);
  std::memcpy(key.key.data(), raw->data() + 10, 32);
  return key;
}

std::expected<std::string, std::string> verify(std::string_view base64_signature, std::string_view message,
                                               const PublicKey& key) {
  if (!sodium_ready()) return std::unexpected(std::string("the crypto library did not start"));
  auto file = from_base64(base64_signature);
  if (!file) return std::unexpected("the signature is not readable: " + file.error());
  auto lines = lines_of(*file);
  constexpr std::string_view trusted_prefix = "trusted comment: ";
  if (lines.size() < 4 || !lines[0].starts_with("untrusted comment:") || !lines[2].starts_with(trusted_prefix))
    return std::unexpected(std::string("the signature is not a minisign signature"));
  // 74 bytes are 2 of algorithm, 8 of key id and 64 of signature, which therefore starts at offset
  // 10.
  auto raw = from_base64(lines[1]);
  if (!raw || raw->size() != 74) return std::unexpected(std::string("the signature is not a minisign signature"));
  const std::string_view algorithm(raw->data(), 2);
  if (algorithm != "Ed" && algorithm != "ED")
    return std::unexpected(std::string("the signature uses an unknown algorithm"));
  // The id only tells a wrong key from changed content; the proof is the signature check below.
  if (std::memcmp(raw->data() + 2, key.key_id.data(), 8) != 0)
    return std::unexpected(std::string("the signature was made with another key"));
  const auto* signature = reinterpret_cast<const unsigned char*>(raw->data() + 10);

  bool good = false;
  if (algorithm == "ED") {
    // The prehashed variant signs the unkeyed 64-byte BLAKE2b hash of the message. The length goes
    // into the hash, so a shorter digest would not match.
    unsigned char digest[crypto_generichash_BYTES_MAX];
    crypto_generichash(digest, sizeof digest, reinterpret_cast<const unsigned char*>(message.data()), message.size(),
                       nullptr, 0);
    good = crypto_sign_verify_detached(signature, digest, sizeof digest, key.key.data()) == 0;
  } else {
    good = crypto_sign_verify_detached(signature, reinterpret_cast<const unsigned char*>(message.data()),
                                       message.size(), key.key.data()) == 0;
  }
  if (!good) return std::unexpected(std::string("the signature does not match the update"));

  const std::string_view trusted = lines[2].substr(trusted_prefix.size());
  auto global = from_base64(lines[3]);
  if (!global || global->size() != crypto_sign_BYTES)
    return std::unexpected(std::string("the trusted comment's signature is not readable"));
  // The second signature covers the 64 raw bytes of the first and then the comment without its
  // prefix: "trusted comment: v2" gives 66 bytes. A comment moved over from another signature
  // therefore fails.
  std::string signed_comment(reinterpret_cast<const char*>(signature), crypto_sign_BYTES);
  signed_comment.append(trusted);
  if (crypto_sign_verify_detached(reinterpret_cast<const unsigned char*>(global->data()),
                                  reinterpret_cast<const unsigned char*>(signed_comment.data()), signed_comment.size(),
                                  key.key.data()) != 0)
    return std::unexpected(std::string("the trusted comment does not match its signature"));
  return std::string(trusted);
}

}  // namespace updates::minisign
