#include "system/contacts/known.hpp"

#include <algorithm>
#include <iterator>
#include <mutex>

namespace system_requests::contacts {

namespace {

struct Known {
  std::shared_ptr<const GroupsByPerson> groups_by_person;
  std::shared_ptr<const rules::AddressBook> book;
  std::uint64_t generation = 0;
};

std::mutex known_mutex;
Known known;

// Takes what is cached; otherwise builds it outside the lock and keeps it only when the cache was
// not forgotten meanwhile, so a possibly stale value is never stored.
template <class T, class Build>
Read<std::shared_ptr<const T>> cached(std::shared_ptr<const T> Known::*member, Build&& build) {
  std::uint64_t noted = 0;
  {
    std::lock_guard lock(known_mutex);
    if (known.*member) return known.*member;
    noted = known.generation;
  }
  auto built = build();
  if (!built) return std::unexpected(built.error());
  auto value = std::make_shared<const T>(std::move(*built));
  std::lock_guard lock(known_mutex);
  if (known.generation == noted) known.*member = value;
  return value;
}

}  // namespace

void forget_known() {
  std::lock_guard lock(known_mutex);
  known.groups_by_person.reset();
  known.book.reset();
  ++known.generation;
}

std::uint64_t known_generation() {
  std::lock_guard lock(known_mutex);
  return known.generation;
}

Read<std::shared_ptr<const GroupsByPerson>> known_groups(RecordStore& store) {
  return cached(&Known::groups_by_person, [&] { return fetch_groups_by_person(store); });
}

Read<std::shared_ptr<const rules::AddressBook>> known_book(RecordStore& store) {
  return cached(&Known::book, [&]() -> Read<rules::AddressBook> {
    // Only the addresses are read: the few people found are read when a find answers.
    auto emails = store.list_values(person_kind, "emails", "value");
    if (!emails) return std::unexpected(emails.error());
    auto phones = store.list_values(person_kind, "phones", "value");
    if (!phones) return std::unexpected(phones.error());
    // Both come by id; merged, they stay so and the book takes them in one pass.
    std::vector<std::pair<std::string, std::string>> addresses;
    addresses.reserve(emails->size() + phones->size());
    std::merge(std::make_move_iterator(emails->begin()), std::make_move_iterator(emails->end()),
               std::make_move_iterator(phones->begin()), std::make_move_iterator(phones->end()),
               std::back_inserter(addresses), [](const auto& a, const auto& b) { return a.first < b.first; });
    return rules::AddressBook::of_addresses(addresses);
  });
}

}  // namespace system_requests::contacts
