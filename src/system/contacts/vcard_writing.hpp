#pragma once
// Writing a person into a card (see vcards.hpp): only the parts whose reading differs from what is
// wanted change, so what another program wrote stays as it left it.

#include "system/contacts/vcards.hpp"

#include <string>

namespace system_requests::contacts::vcards {

// What a write does to the picture: leave it, remove it, or set these bytes.
struct PhotoChange {
  enum class Kind { keep, remove, set } kind = Kind::keep;
  std::string bytes;
};

// Brings the card to `wanted`; the parts that already read as wanted are left untouched. The full
// name (`wanted.full_name` is not read) stays as the card has it unless a name part changes: then
// it is made from the card's name parts, its additional names and titles kept. One the card made
// from its other parts (a person without names, named by an address) follows those parts. The name
// a person is filed under (X-EVOLUTION-FILE-AS) follows a new name or organization when it was
// one of the forms the desktop's contact editor makes of the old ones; one of another form stays.
// `wanted.additional_names` is not read either: the card's stay.
void write(EVCard* card, const Person& wanted, const PhotoChange& photo = {});

}  // namespace system_requests::contacts::vcards
