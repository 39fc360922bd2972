#include "system/calendar/birthdays.hpp"

#include "platform/eds/calls.hpp"
#include "platform/eds/eds.hpp"

#include <libebook/libebook.h>

namespace system_requests::calendar::birthdays {

namespace {

#define BIRTHDAY_BOOK_FUNCTIONS(X) X(e_book_client_connect_sync) X(e_book_client_get_contacts_uids_sync)

struct Books {
  BIRTHDAY_BOOK_FUNCTIONS(TOVRA_LAZY_MEMBER)
};

const std::expected<Books, std::string>& books() {
  static const auto loaded =
      TOVRA_LAZY_LOAD(Books, BIRTHDAY_BOOK_FUNCTIONS, "libebook-1.2.so.21", "the address book library");
  return loaded;
}

#define BIRTHDAY_SOURCE_FUNCTIONS(X) X(e_source_contacts_get_include_me) X(e_source_contacts_get_type)

struct Included {
  BIRTHDAY_SOURCE_FUNCTIONS(TOVRA_LAZY_MEMBER)
};

const std::expected<Included, std::string>& included() {
  static const auto loaded = TOVRA_LAZY_LOAD(Included, BIRTHDAY_SOURCE_FUNCTIONS, "libedataserver-1.2.so.27",
                                             "the calendar and contacts library");
  return loaded;
}

constexpr std::string_view birthday_end = "-birthday";
constexpr std::string_view anniversary_end = "-anniversary";

// The people the data server's birthdays calendar takes from a book: a name it can show and a day.
constexpr const char* with_days =
    "(and (or (exists \"file_as\") (exists \"full_name\") (exists \"given_name\") (exists \"nickname\"))"
    " (or (exists \"birth_date\") (exists \"anniversary\")))";

}  // namespace

bool is_birthdays(ESource* source) {
  const auto& api = eds::sources();
  if (!api || !source || !api->e_source_has_extension(source, E_SOURCE_EXTENSION_CALENDAR)) return false;
  auto* backend = static_cast<ESourceBackend*>(api->e_source_get_extension(source, E_SOURCE_EXTENSION_CALENDAR));
  const char* name = api->e_source_backend_get_backend_name(backend);
  return name && std::string_view(name) == "contacts";
}

std::optional<std::string_view> person_of(std::string_view event_uid) {
  for (auto end : {birthday_end, anniversary_end})
    if (event_uid.size() > end.size() && event_uid.ends_with(end)) return event_uid.substr(0, event_uid.size() - end.size());
  return std::nullopt;
}

std::expected<std::set<std::string>, std::string> people_with_days(ESourceRegistry* registry) {
  const auto& api = eds::sources();
  const auto& book = books();
  const auto& contacts = included();
  if (!api) return std::unexpected(api.error());
  if (!book) return std::unexpected(book.error());
  if (!contacts) return std::unexpected(contacts.error());
  // The extension's type is known to the library only once asked for.
  (void)contacts->e_source_contacts_get_type();
  std::set<std::string> people;
  std::string failed;
  GList* enabled = api->e_source_registry_list_enabled(registry, E_SOURCE_EXTENSION_ADDRESS_BOOK);
  for (GList* at = enabled; at && failed.empty(); at = at->next) {
    auto* source = static_cast<ESource*>(at->data);
    if (!api->e_source_has_extension(source, E_SOURCE_EXTENSION_CONTACTS_BACKEND)) continue;
    auto* extension = static_cast<ESourceContacts*>(api->e_source_get_extension(source, E_SOURCE_EXTENSION_CONTACTS_BACKEND));
    if (!contacts->e_source_contacts_get_include_me(extension)) continue;
    eds::Deadline deadline;
    GError* error = nullptr;
    eds::Ref<EClient> client(book->e_book_client_connect_sync(source, static_cast<guint32>(-1), deadline.cancellable(), &error));
    if (!client) {
      failed = "an address book could not be opened: " + eds::take_error(error);
      break;
    }
    GSList* uids = nullptr;
    const bool read = eds::blocking([&] {
      return book->e_book_client_get_contacts_uids_sync(reinterpret_cast<EBookClient*>(client.get()), with_days, &uids,
                                                        deadline.cancellable(), &error);
    });
    if (!read) {
      failed = "an address book could not be read: " + eds::take_error(error);
      break;
    }
    for (GSList* uid = uids; uid; uid = uid->next)
      if (uid->data) people.emplace(static_cast<const char*>(uid->data));
    g_slist_free_full(uids, g_free);
  }
  g_list_free_full(enabled, g_object_unref);
  if (!failed.empty()) return std::unexpected(failed);
  return people;
}

Filling::Filling(const std::set<std::string>& people, const Held& held, Clock::time_point now) : moved_(now) {
  asked(people, held, now);
}

void Filling::heard(std::string_view event_uid, Clock::time_point now) {
  auto person = person_of(event_uid);
  if (!person) return;
  if (auto it = missing_.find(std::string(*person)); it != missing_.end()) {
    missing_.erase(it);
    moved_ = now;
  }
}

void Filling::asked(const std::set<std::string>& people, const Held& held, Clock::time_point now) {
  std::set<std::string> missing;
  for (const auto& person : people)
    if (!held(person)) missing.insert(person);
  // Fewer missing than before (someone came, or went from the books): still moving.
  if (missing.size() < missing_.size()) moved_ = now;
  missing_ = std::move(missing);
  people_ = people.size();
  asked_ = now;
}

bool Filling::due(Clock::time_point now) const { return now - asked_ >= ask_pause && now - moved_ >= ask_pause; }

bool Filling::stalled(Clock::time_point now) const { return now - moved_ >= give_up; }

std::string Filling::why() const {
  return "the data server is still filling it from the address books (" + std::to_string(people_ - missing_.size()) +
         " of " + std::to_string(people_) + " people so far); ask again in a moment";
}

}  // namespace system_requests::calendar::birthdays
