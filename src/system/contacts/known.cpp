#include "system/contacts/known.hpp"

#include "system/contacts/bodies.hpp"

#include <algorithm>
#include <condition_variable>
#include <mutex>
#include <stop_token>
#include <thread>
#include <utility>
#include <vector>

namespace system_requests::contacts {

namespace {

struct Known {
  std::shared_ptr<const GroupsByPerson> groups_by_person;
  std::shared_ptr<const rules::AddressBook> book;
  std::uint64_t generation = 0;
};

std::mutex known_mutex;
Known known;

// Forgotten caches are let go on a thread of their own: a large book takes milliseconds to free,
// which the save that forgot it need not wait for. Whatever is left goes when the program ends.
class LetGo {
 public:
  void take(std::shared_ptr<const void> old) {
    {
      std::lock_guard lock(mutex_);
      pending_.push_back(std::move(old));
    }
    more_.notify_one();
  }

 private:
  void run(const std::stop_token& stop) {
    std::unique_lock lock(mutex_);
    while (more_.wait(lock, stop, [&] { return !pending_.empty(); })) {
      auto taken = std::move(pending_);
      pending_.clear();
      lock.unlock();
      taken.clear();
      lock.lock();
    }
  }

  std::mutex mutex_;
  std::condition_variable_any more_;
  std::vector<std::shared_ptr<const void>> pending_;
  std::jthread thread_{[this](const std::stop_token& stop) { run(stop); }};  // last: made after what it uses
};

LetGo& let_go() {
  static LetGo instance;
  return instance;
}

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
  std::shared_ptr<const GroupsByPerson> groups;
  std::shared_ptr<const rules::AddressBook> book;
  {
    std::lock_guard lock(known_mutex);
    groups = std::exchange(known.groups_by_person, nullptr);
    book = std::exchange(known.book, nullptr);
    ++known.generation;
  }
  if (groups) let_go().take(std::move(groups));
  if (book) let_go().take(std::move(book));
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
    // Only the addresses are read, straight into the book, each body once and with no document
    // built: the few people found are read when a find answers.
    rules::AddressBook::Builder builder;
    PersonView view;
    auto read = store.each_stored({.kind = person_kind}, [&](const stores::StoredView& record) {
      if (read_person_view(record.body, view))
        for (const auto* list : {&view.emails, &view.phones})
          for (const auto& entry : *list) builder.add(record.id, entry.value);
      return true;
    });
    if (!read) return std::unexpected(read.error());
    return std::move(builder).build();
  });
}

Read<JsonText> found_text(RecordStore& store, const std::vector<std::string>& asked) {
  auto book = known_book(store);
  if (!book) return std::unexpected(book.error());
  const auto owners = (*book)->owners(asked);
  const auto ids = rules::AddressBook::ids_of(owners);
  const auto by_people = [&]() -> Read<JsonText> {
    auto people = people_by_ids(store, ids);
    if (!people) return std::unexpected(people.error());
    return rules::found_text(asked, owners, *people);
  };
  // Each person found is written once, as its record comes, and put in every place that names it;
  // any failure (whose answer that path gives) goes the way of people_by_ids.
  if (ids.empty()) return by_people();
  auto groups = known_groups(store);
  if (!groups) return by_people();
  std::vector<std::optional<JsonText>> texts(ids.size());
  std::size_t written = 0;
  ContactBodyWriter writer;
  bool straight = true;
  auto read = store.each_stored({.kind = person_kind, .ids = ids}, [&](const stores::StoredView& record) {
    const auto at = std::lower_bound(ids.begin(), ids.end(), record.id);
    if (at == ids.end() || *at != record.id || texts[at - ids.begin()]) return straight = false;
    JsonWriter out(rules::contact_text_size);
    if (!writer.write(out, record.body, record.id, (*groups)->of(record.id))) return straight = false;
    texts[at - ids.begin()] = std::move(out).done();
    written += texts[at - ids.begin()]->text().size();
    return true;
  });
  if (!read || !straight) return by_people();
  return rules::write_found(asked, written * 2, [&](JsonWriter& out, std::size_t i) {
    if (!owners[i]) return false;
    const auto at = std::lower_bound(ids.begin(), ids.end(), *owners[i]);
    if (!texts[at - ids.begin()]) return false;
    out.text(*texts[at - ids.begin()]);
    return true;
  });
}

}  // namespace system_requests::contacts
