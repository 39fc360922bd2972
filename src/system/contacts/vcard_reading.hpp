#pragma once
// Reading the person a card holds (see vcards.hpp): names, e-mail addresses and phone numbers with
// their labels, profiles, the birthday, groups and whether it has a picture.

#include "system/contacts/vcard_pictures.hpp"
#include "system/contacts/vcards.hpp"

#include <optional>
#include <string>

namespace system_requests::contacts::vcards {

// The person a card holds, and the bytes of its picture when it has one that can be read (inline,
// or a file in the data server's own address-book folder, where its local books keep pictures).
Person read(EVCard* card, std::optional<std::string>* photo = nullptr);

// The person a card holds, its picture file looked up in `listing` first.
Person read(EVCard* card, PictureListing& listing);

}  // namespace system_requests::contacts::vcards
