// The update host's manifest and version order: reading never crashes, the order is an order
// (antisymmetric, reflexive), and the check address keeps the endpoint's text around the version.

#include "fuzz_check.hpp"
#include "json_bounds/json_bounds.hpp"
#include "updates/manifest.hpp"

#include <fuzzer/FuzzedDataProvider.h>

#include <string>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  FuzzedDataProvider input(data, size);
  const std::string a = input.ConsumeRandomLengthString(64);
  const std::string b = input.ConsumeRandomLengthString(64);
  const std::string text = input.ConsumeRemainingBytesAsString();

  auto ab = updates::compare_versions(a, b);
  auto ba = updates::compare_versions(b, a);
  FUZZ_CHECK(ab.has_value() == ba.has_value());
  if (ab) FUZZ_CHECK(*ab == -*ba);
  if (auto aa = updates::compare_versions(a, a)) FUZZ_CHECK(*aa == 0);

  auto address = updates::check_address(text, a);
  if (text.find("{{current_version}}") == std::string::npos &&
      text.find("%7B%7Bcurrent_version%7D%7D") == std::string::npos)
    FUZZ_CHECK(address == text);

  auto manifest = json_bounds::read(text);
  if (!manifest) return 0;
  for (const char* platform : {"linux-x86_64", "linux-aarch64", ""}) {
    auto release = updates::read_manifest(*manifest, platform);
    if (release) {
      FUZZ_CHECK(updates::compare_versions(release->version, release->version).has_value());
      FUZZ_CHECK(!release->url.empty() && !release->signature.empty());
    } else {
      FUZZ_CHECK(!release.error().empty());
    }
  }
  return 0;
}
