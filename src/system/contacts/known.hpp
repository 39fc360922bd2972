#pragma once
// The known-contacts cache: the groups of every person and the address book, built at most once
// per generation. A value built while the cache was forgotten is used but never stored.

#include "system/contacts/finding.hpp"
#include "system/contacts/people.hpp"

#include <cstdint>
#include <memory>

namespace system_requests::contacts {

// Any thread: drops what is cached and starts a new generation.
void forget_known();
std::uint64_t known_generation();

Read<std::shared_ptr<const GroupsByPerson>> known_groups(RecordStore& store);
Read<std::shared_ptr<const rules::AddressBook>> known_book(RecordStore& store);

// A find's answer for the asked texts (rules::found_text of the book's owners, read by
// people_by_ids), each person written straight from the stored body where it can be.
Read<JsonText> found_text(RecordStore& store, const std::vector<std::string>& asked);

}  // namespace system_requests::contacts
