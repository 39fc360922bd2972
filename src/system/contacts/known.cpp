#include "system/contacts/known.hpp"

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
    // Only the addresses are read, straight into the book: the few people found are read when a
    // find answers.
    rules::AddressBook::Builder builder;
    const auto take = [&](std::string_view id, std::string_view value) { builder.add(id, value); };
    for (const char* list : {"emails", "phones"})
      if (auto read = store.each_value(person_kind, list, "value", take); !read) return std::unexpected(read.error());
    return std::move(builder).build();
  });
}

}  // namespace system_requests::contacts
