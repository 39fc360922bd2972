// The app home's small files read at launch: settings.json (open at login) and the start marks.
// Reading never crashes; anything but a boolean false for "openAtLogin" keeps the default; the
// start marks kept are in the window that ends now.

#include "fuzz_check.hpp"
#include "json_bounds/json_bounds.hpp"
#include "launch/launch.hpp"

#include <fuzzer/FuzzedDataProvider.h>

#include <string>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  FuzzedDataProvider input(data, size);
  const std::uint64_t now = input.ConsumeIntegral<std::uint64_t>();
  const std::uint64_t max = input.ConsumeIntegral<std::uint64_t>();
  const std::string text = input.ConsumeRemainingBytesAsString();

  // Only a readable object whose "openAtLogin" is false turns opening at login off.
  const bool opens = launch::open_at_login(text);
  auto read = json_bounds::read(text);
  const bool said_false = read && read->is_object() && read->contains("openAtLogin") &&
                          (*read)["openAtLogin"].is_boolean() && !(*read)["openAtLogin"].get<bool>();
  FUZZ_CHECK(opens == !said_false);

  for (auto mark : launch::recent_starts(text, now)) FUZZ_CHECK(mark <= now);

  if (auto value = launch::parse_decimal(text, max)) {
    FUZZ_CHECK(*value <= max);
    // The digits read back: no sign but an optional '+', leading zeros allowed.
    std::string digits = text.starts_with('+') ? text.substr(1) : text;
    auto first = digits.find_first_not_of('0');
    digits = first == std::string::npos ? "0" : digits.substr(first);
    FUZZ_CHECK(std::to_string(*value) == digits);
  }
  return 0;
}
