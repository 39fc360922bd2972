/*
 * Finds out from the address books who has a birthday or an anniversary, and keeps count of those
 * a calendar still lacks. DayBooks connects to the enabled books marked as included; their views
 * pass changes to the Watcher, while people asks the books directly for everyone. Filling touches
 * no book: it is given people, events and times, and from them works out who is missing, when to
 * ask again and when to stop waiting. The first follow starts the views without telling who is
 * already there, so a caller pairs it with people to get the starting set.
 */
#include "system/calendar/birthdays.hpp"

#include "eds/calls.hpp"
#include "eds/eds.hpp"

#include <libebook/libebook.h>

namespace system_requests::calendar::birthdays {

namespace {

// clang-format off
#define BIRTHDAY_BOOK_FUNCTIONS(X)                                                                         \
  X(e_book_client_connect_sync) X(e_book_client_get_contacts_uids_sync) X(e_book_client_get_view_sync)     \
  X(e_book_client_view_set_flags) X(e_book_client_view_set_fields_of_interest) X(e_book_client_view_start)
// clang-format on

struct Books {
  BIRTHDAY_BOOK_FUNCTIONS(TOVRA_LAZY_MEMBER)
};

// Loaded at the first call and kept for the process, a failure as well, so callers test the result
// before using a function from it.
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

#define BIRTHDAY_CARD_FUNCTIONS(X) X(e_contact_get_const)

struct Cards {
  BIRTHDAY_CARD_FUNCTIONS(TOVRA_LAZY_MEMBER)
};

const std::expected<Cards, std::string>& cards() {
  static const auto loaded =
      TOVRA_LAZY_LOAD(Cards, BIRTHDAY_CARD_FUNCTIONS, "libebook-contacts-1.2.so.4", "the contacts library");
  return loaded;
}

constexpr std::string_view birthday_end = "-birthday";
constexpr std::string_view anniversary_end = "-anniversary";

// The people the data server's birthdays calendar takes from a book: a name it can show and a day.
constexpr const char* with_days =
    "(and (or (exists \"file_as\") (exists \"full_name\") (exists \"given_name\") (exists \"nickname\"))"
    " (or (exists \"birth_date\") (exists \"anniversary\")))";

// Whether the birthdays calendar takes its people from this address book.
bool included_book(const eds::Sources& api, const Included& contacts, ESource* source) {
  // Asked first, since getting an extension that a source lacks would create it.
  if (!api.e_source_has_extension(source, E_SOURCE_EXTENSION_CONTACTS_BACKEND)) return false;
  auto* extension =
      static_cast<ESourceContacts*>(api.e_source_get_extension(source, E_SOURCE_EXTENSION_CONTACTS_BACKEND));
  return contacts.e_source_contacts_get_include_me(extension);
}

}  // namespace

bool is_birthdays(ESource* source) {
  const auto& api = eds::sources();
  // A null source, one that is no calendar, or a library that did not load all count as not being
  // the birthdays calendar.
  if (!api || !source || !api->e_source_has_extension(source, E_SOURCE_EXTENSION_CALENDAR)) return false;
  auto* backend = static_cast<ESourceBackend*>(api->e_source_get_extension(source, E_SOURCE_EXTENSION_CALENDAR));
  const char* name = api->e_source_backend_get_backend_name(backend);
  return name && std::string_view(name) == "contacts";
}

std::optional<std::string_view> person_of(std::string_view event_uid) {
  // Something must be left before the ending: ab12-birthday gives ab12, while -birthday alone
  // gives nothing. The result points into event_uid and must not outlive its text.
  for (auto end : {birthday_end, anniversary_end})
    if (event_uid.size() > end.size() && event_uid.ends_with(end))
      return event_uid.substr(0, event_uid.size() - end.size());
  return std::nullopt;
}

// Serves added and changed cards alike, since a change may concern someone already told; the
// receiver has to sort out who is new. Cards without an id are passed over, and the watcher is not
// called for an empty list.
void DayBooks::on_came(EBookClientView*, const GSList* contacts, gpointer self) {
  auto& books = *static_cast<DayBooks*>(self);
  const auto& card = cards();
  if (!card || !books.watcher_.came) return;
  std::vector<std::string> people;
  for (const GSList* at = contacts; at; at = at->next)
    if (const char* uid =
            static_cast<const char*>(card->e_contact_get_const(static_cast<EContact*>(at->data), E_CONTACT_UID));
        uid && *uid)
      people.emplace_back(uid);
  if (!people.empty()) books.watcher_.came(books.watcher_.data, people);
}

// A contact leaves the view when it is deleted or stops matching with_days, so someone whose last
// day is cleared is told as gone although the card remains.
void DayBooks::on_went(EBookClientView*, const GSList* uids, gpointer self) {
  auto& books = *static_cast<DayBooks*>(self);
  if (!books.watcher_.went) return;
  std::vector<std::string> people;
  for (const GSList* at = uids; at; at = at->next)
    if (at->data) people.emplace_back(static_cast<const char*>(at->data));
  if (!people.empty()) books.watcher_.went(books.watcher_.data, people);
}

bool DayBooks::watch(Book& book, bool initial) {
  const auto& calls = *books();
  book.begin();
  // One deadline covers both connecting and making the view, so a slow connection leaves less time
  // for the view.
  eds::Deadline deadline;
  GError* error = nullptr;
  EClient* client =
      calls.e_book_client_connect_sync(book.source.get(), static_cast<guint32>(-1), deadline.cancellable(), &error);
  if (!client) {
    book.lost = "an address book could not be opened: " + eds::take_error(error);
    return false;
  }
  book.connected(client);
  EBookClientView* view = nullptr;
  if (!calls.e_book_client_get_view_sync(book.client(), with_days, &view, deadline.cancellable(), &error)) {
    book.lose("an address book could not be watched: " + eds::take_error(error));
    return false;
  }
  book.watched(view, this);
  // Without the initial flag the view tells of later changes only, and the people already in the
  // book are learned through people.
  calls.e_book_client_view_set_flags(
      view, initial ? E_BOOK_CLIENT_VIEW_FLAGS_NOTIFY_INITIAL : E_BOOK_CLIENT_VIEW_FLAGS_NONE, nullptr);
  // Only who they are: the server may leave the rest of each card out.
  GSList uid_field{const_cast<char*>("id"), nullptr};
  calls.e_book_client_view_set_fields_of_interest(view, &uid_field, nullptr);
  // Connected before the view starts, or the first people it tells of could be missed.
  g_signal_connect(view, "objects-added", G_CALLBACK(on_came), this);
  g_signal_connect(view, "objects-modified", G_CALLBACK(on_came), this);
  g_signal_connect(view, "objects-removed", G_CALLBACK(on_went), this);
  calls.e_book_client_view_start(view, &error);
  if (error) {
    book.lose("an address book could not be watched: " + eds::take_error(error));
    return false;
  }
  return true;
}

void DayBooks::follow(ESourceRegistry* registry) {
  const auto& api = eds::sources();
  const auto& book = books();
  const auto& contacts = included();
  // Returning here leaves followed_ false, so a later call that gets through still counts as the
  // first follow.
  if (!api || !book || !contacts || !cards()) return;
  // The extension's type is known to the library only once asked for.
  (void)contacts->e_source_contacts_get_type();
  const auto now = Clock::now();
  std::set<std::string> now_included;
  GList* enabled = api->e_source_registry_list_enabled(registry, E_SOURCE_EXTENSION_ADDRESS_BOOK);
  for (GList* at = enabled; at; at = at->next) {
    auto* source = static_cast<ESource*>(at->data);
    if (!included_book(*api, *contacts, source)) continue;
    const std::string uid = api->e_source_get_uid(source);
    now_included.insert(uid);
    auto it = std::find_if(books_.begin(), books_.end(), [&](const auto& b) { return b->uid == uid; });
    if (it == books_.end()) {
      auto added = std::make_unique<Book>();
      added->uid = uid;
      // The book takes a reference of its own, as freeing the list below gives up the one the list
      // holds.
      added->source.reset(static_cast<ESource*>(g_object_ref(source)));
      it = books_.insert(books_.end(), std::move(added));
    } else if (!(*it)->due(now)) {
      continue;
    }
    // Watched for the first time (or again, its process having ended) after the first follow: what
    // it holds is news to the calendar.
    (void)watch(**it, followed_);
  }
  g_list_free_full(enabled, g_object_unref);
  // Only enabled books were listed, so a book that was turned off is let go here just as one no
  // longer included.
  std::erase_if(books_, [&](const auto& b) { return !now_included.contains(b->uid); });
  // Set after the loop, so the books of the first pass are all started without telling who they
  // hold. One that failed in that pass is tried later with the flag set, and then tells everyone
  // in it.
  followed_ = true;
}

std::expected<std::set<std::string>, std::string> DayBooks::people() {
  const auto& book = books();
  if (!book) return std::unexpected(book.error());
  std::set<std::string> people;
  for (const auto& watched : books_) {
    // One closed book fails the whole answer: a set lacking its people would make a calendar look
    // whole too early.
    if (!watched->open()) return std::unexpected(watched->lost);
    // Each book gets a deadline of its own, so the total wait grows with the number of books.
    eds::Deadline deadline;
    GError* error = nullptr;
    GSList* uids = nullptr;
    const bool read = eds::blocking([&] {
      return book->e_book_client_get_contacts_uids_sync(watched->client(), with_days, &uids, deadline.cancellable(),
                                                        &error);
    });
    if (!read) return std::unexpected("an address book could not be read: " + eds::take_error(error));
    for (GSList* uid = uids; uid; uid = uid->next)
      if (uid->data) people.emplace(static_cast<const char*>(uid->data));
    g_slist_free_full(uids, g_free);
  }
  return people;
}

// moved_ is set here because asked moves it only when fewer are missing than before, which cannot
// happen from an empty start; the waits then count from now.
Filling::Filling(const std::set<std::string>& people, const Held& held, Clock::time_point now) : moved_(now) {
  asked(people, held, now);
}

// No one is missing yet, so this is whole until came adds someone.
Filling Filling::catching_up(std::size_t held, Clock::time_point now) {
  Filling filling;
  filling.people_ = held;
  filling.asked_ = now;
  filling.moved_ = now;
  return filling;
}

void Filling::came(const std::string& person, Clock::time_point now) {
  // Someone already waited for is not counted twice and does not restart the wait, so repeated
  // changes to one card cannot hold off giving up.
  if (!missing_.insert(person).second) return;
  ++people_;
  moved_ = now;
}

void Filling::went(const std::string& person) {
  missing_.erase(person);
  // Keeps people_ from falling below the number missing, which the unsigned subtraction in why
  // relies on. With 10 people and 2 missing, one of the missing going leaves 9 and 1; with 1
  // person who is missing, a stranger going changes nothing.
  if (people_ > missing_.size()) --people_;
}

void Filling::heard(std::string_view event_uid, Clock::time_point now) {
  auto person = person_of(event_uid);
  if (!person) return;
  // The first event of a person settles them: after ab12-birthday, ab12-anniversary finds no one
  // to erase and leaves moved_ as it was.
  if (auto it = missing_.find(std::string(*person)); it != missing_.end()) {
    missing_.erase(it);
    moved_ = now;
  }
}

// The new answer replaces the missing set and the count outright, correcting what came and went
// had added up. Going from 4 missing to 3 restarts the wait; 4 others in place of the first 4 do
// not, as only the sizes are compared.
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

// Both pauses must be over: asked at 0 s with someone arriving at 3 s, the next question is due at
// 8 s, not at 5 s.
bool Filling::due(Clock::time_point now) const { return now - asked_ >= ask_pause && now - moved_ >= ask_pause; }

// Asking does not by itself put this off: with the last arrival at 3 s it holds from 63 s on,
// however often the books were asked.
bool Filling::stalled(Clock::time_point now) const { return now - moved_ >= give_up; }

std::string Filling::why() const {
  // Counts people, not events: 300 people with 180 missing reads as 120 of 300.
  return "the data server is still filling it from the address books (" + std::to_string(people_ - missing_.size()) +
         " of " + std::to_string(people_) + " people so far); ask again in a moment";
}

}  // namespace system_requests::calendar::birthdays
