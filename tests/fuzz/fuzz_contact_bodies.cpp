// A person's stored body, which another program may have written: the straight reader takes and
// refuses exactly what the bounded JSON reader does, and reads the same person from it; the person
// written as text is byte for byte the dump of its value, and the person written straight from any
// readable body is byte for byte the person read and then written. Any text as an address (the input, and
// each stored address) is what ICU's trimming and lower-casing make of it, ASCII or not.

#include "../support/address_model.hpp"
#include "fuzz_check.hpp"
#include "json_bounds/json_bounds.hpp"
#include "rpc/protocol.hpp"
#include "system/contacts/bodies.hpp"
#include "system/contacts/known.hpp"
#include "system/contacts/people.hpp"
#include "unicode/text.hpp"

#include <string>
#include <string_view>

namespace contacts = system_requests::contacts;
namespace stores = system_requests::stores;

namespace {

void check_address(std::string_view text) {
  FUZZ_CHECK(contacts::rules::address_of(text) == test_support::plain_address_of(text));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view body(reinterpret_cast<const char*>(data), size);
  auto straight = contacts::read_person_body(body);
  auto document = json_bounds::read(body);
  FUZZ_CHECK(straight.has_value() == document.has_value());
  check_address(body.substr(0, 256));
  if (straight) {
    for (const auto* list : {&straight->emails, &straight->phones})
      for (const auto& entry : *list) check_address(entry.value);
    stores::Record record{contacts::person_kind, "", "", std::nullopt, std::nullopt, *document};
    FUZZ_CHECK(*straight == contacts::person_of(record, {}));
    auto person = std::move(*straight);
    person.id = std::string(body.substr(0, 64));  // any bytes: ids are not read from the body
    person.groups = {std::string(body.substr(0, 3)), "Friends"};
    system_requests::JsonWriter text;
    contacts::rules::write_contact(text, person);
    const auto written = std::move(text).done();
    FUZZ_CHECK(written.text() == rpc::dump(contacts::rules::contact_json(person)));
    system_requests::JsonWriter direct;
    contacts::ContactBodyWriter writer;
    FUZZ_CHECK(writer.write(direct, body, person.id, person.groups));
    FUZZ_CHECK(std::move(direct).done().text() == written.text());
  } else {
    system_requests::JsonWriter direct;
    contacts::ContactBodyWriter writer;
    FUZZ_CHECK(!writer.write(direct, body, "", {}));
  }

  auto name = contacts::read_top_text(body, "name");
  FUZZ_CHECK(name.has_value() == document.has_value());
  if (name && document->is_object()) {
    auto it = document->find("name");
    FUZZ_CHECK(*name == (it != document->end() && it->is_string() ? it->get<std::string>() : std::string()));
  }
  return 0;
}
