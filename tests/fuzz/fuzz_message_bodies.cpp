// What the message database holds in its blobs and texts: the typedstream text of a message body,
// a chat's property list, attachment addresses, and what a send names and carries. Reading never
// crashes, what comes out is UTF-8, and the cheap checks agree with the full ones.

#include "base64/base64.hpp"
#include "fuzz_check.hpp"
#include "rpc/protocol.hpp"
#include "system/messages/attachment_rows.hpp"
#include "system/messages/properties.hpp"
#include "system/messages/rules.hpp"
#include "system/messages/sending.hpp"
#include "unicode/text.hpp"

#include <string>
#include <string_view>

namespace messages = system_requests::messages;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);

  if (auto text = messages::rules::text_of_attributed_body(bytes)) FUZZ_CHECK(unicode::valid_utf8(*text));

  // libplist only ever sees what passed the bounds.
  auto guid = messages::properties::group_photo_guid(bytes);
  if (!messages::properties::within_bounds(bytes)) FUZZ_CHECK(!guid);

  if (auto path = messages::attachment_rows::local_path_of_url(bytes)) FUZZ_CHECK(unicode::valid_utf8(*path));

  // The size worked out from the Base64 text is the decoded size, and only for texts that decode.
  auto decoded = base64::decode(bytes);
  auto size_of = messages::sending::decoded_size(bytes);
  FUZZ_CHECK(size_of.has_value() == decoded.has_value());
  if (decoded) FUZZ_CHECK(*size_of == decoded->size());

  // A staged name is one usable file name.
  auto name = messages::sending::staged_name(bytes);
  FUZZ_CHECK(!name.empty() && name.size() <= 255 && name != "." && name != "..");
  FUZZ_CHECK(name.find('/') == std::string::npos && name.find('\0') == std::string::npos);
  FUZZ_CHECK(unicode::valid_utf8(name));

  if (auto said = messages::rules::said(bytes)) FUZZ_CHECK(!said->empty());
  return 0;
}
