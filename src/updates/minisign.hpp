#pragma once
// minisign signatures checked with libsodium: the key id, both the plain ("Ed") and the prehashed
// ("ED") variant, and the signature over the trusted comment.

#include <array>
#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

namespace updates::minisign {

struct PublicKey {
  std::array<unsigned char, 8> key_id{};
  std::array<unsigned char, 32> key{};
};

// `base64_file` is the Base64 text of a whole public-key file (a comment line and the key line).
std::expected<PublicKey, std::string> read_public_key(std::string_view base64_file);

// `base64_signature` is the Base64 text of a whole signature file. Gives the trusted comment.
std::expected<std::string, std::string> verify(std::string_view base64_signature, std::string_view message,
                                               const PublicKey& key);

// Base64 (the original alphabet, with padding); nothing for text that is not.
std::expected<std::string, std::string> from_base64(std::string_view text);
std::string to_base64(std::string_view bytes);

}  // namespace updates::minisign
