// Update signatures: the key and signature readers never crash, nothing but the real signature
// passes for the real message, and the Base64 helpers agree and round-trip.

#include "base64/base64.hpp"
#include "fuzz_check.hpp"
#include "updates/minisign.hpp"

#include <fstream>
#include <iterator>
#include <string>

namespace {

std::string data_file(const char* name) {
  std::ifstream in(std::string(TOVRA_FUZZ_DATA) + "/" + name, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const std::string message = data_file("message.txt");
  static const auto key = updates::minisign::read_public_key(updates::minisign::to_base64(data_file("vector.pub")));
  FUZZ_CHECK(key.has_value());

  const std::string bytes(reinterpret_cast<const char*>(data), size);
  const std::string encoded = updates::minisign::to_base64(bytes);

  // The bytes as a signature file (as the manifest carries it, Base64) and as a key file.
  if (auto trusted = updates::minisign::verify(encoded, message, *key)) {
    // The untrusted comment may change; what is signed may not.
    FUZZ_CHECK(*trusted == "timestamp:1700000000 file:message.txt legacy" ||
               *trusted == "timestamp:1700000000 file:message.txt prehashed");
  }
  (void)updates::minisign::verify(encoded, bytes, *key);
  (void)updates::minisign::read_public_key(encoded);
  (void)updates::minisign::verify(bytes, message, *key);
  (void)updates::minisign::read_public_key(bytes);

  // Base64 both ways, and the two decoders agree on what they both take.
  FUZZ_CHECK(base64::encode(bytes) == encoded);
  auto back = updates::minisign::from_base64(encoded);
  FUZZ_CHECK(back && *back == bytes);
  FUZZ_CHECK(base64::decode(encoded) == bytes);
  auto decoded = base64::decode(bytes);
  auto decoded_here = updates::minisign::from_base64(bytes);
  if (decoded && decoded_here) FUZZ_CHECK(*decoded == *decoded_here);
  if (decoded) FUZZ_CHECK(base64::encode(*decoded) == bytes);
  return 0;
}
