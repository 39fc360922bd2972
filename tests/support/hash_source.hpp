#pragma once
// The policy's hash source for a script, computed here apart from the asset generator, so a
// mistake in the generator cannot hide in its own test.

#include <sodium.h>

#include <string>

namespace testsupport {

inline std::string hash_source(const std::string& data) {
  unsigned char digest[crypto_hash_sha256_BYTES];
  crypto_hash_sha256(digest, reinterpret_cast<const unsigned char*>(data.data()), data.size());
  char text[sodium_base64_ENCODED_LEN(crypto_hash_sha256_BYTES, sodium_base64_VARIANT_ORIGINAL)];
  sodium_bin2base64(text, sizeof text, digest, sizeof digest, sodium_base64_VARIANT_ORIGINAL);
  return "'sha256-" + std::string(text) + "'";
}

}  // namespace testsupport
