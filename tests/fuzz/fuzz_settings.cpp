// The app home's small files: settings.json (open at login), the start marks and the kept contact
// groups. Reading never crashes; anything but a boolean false for "openAtLogin" keeps the default;
// the start marks kept are in the window that ends now; kept groups read back as written.

#include "fuzz_check.hpp"
#include "json_bounds/json_bounds.hpp"
#include "launch/launch.hpp"
#include "system/contacts/kept_groups.hpp"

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

  // Names read from contact-groups.json are written back within its bound and read the same.
  namespace kept_groups = system_requests::contacts::kept_groups;
  if (auto names = kept_groups::parse(text)) {
    std::size_t left_out = 0;
    const auto written = kept_groups::text_of(*names, &left_out);
    FUZZ_CHECK(written.size() <= kept_groups::file_bytes);
    if (left_out == 0) FUZZ_CHECK(kept_groups::parse(written) == names);
  }
  return 0;
}
