/*
 * Holds a client connection for each enabled address book in a vector of slots and makes the
 * blocking libebook calls on them. Books::open comes first: it finds the registry that later
 * connections use, then fills the slots through connected and connect. A book's failure is stored
 * in its slot as text, and reconnect and next_retry work from that to bring it back. After open,
 * watch attaches a view to a connected book, and reconnect and add call it themselves. Methods
 * that change which books are open end with choose_default or leave it to their caller. The calls
 * that wait on the data server run under an eds::Deadline, and call_error tells a timeout from
 * another failure.
 */
#include "system/contacts/books.hpp"

#include "eds/calls.hpp"
#include "system/stores/sqlite.hpp"

#include <algorithm>
#include <cstdio>

namespace system_requests::contacts {

const std::expected<BookCalls, std::string>& book_calls() {
  // The static is filled at the first call and kept, so a failed load is not tried again: later
  // calls get the same error. Code past Books::open dereferences the result unchecked, because
  // open returns early without the library.
  static const auto loaded =
      TOVRA_LAZY_LOAD(BookCalls, EDS_BOOK_FUNCTIONS, "libebook-1.2.so.21", "the address book library");
  return loaded;
}

// Takes over `error`, so callers must not use or free it afterwards. `what` has to read on from
// "could not": "be read" gives "the address book could not be read: ..." and the error's text. The
// deadline is asked first, so a call that was cut off is reported as a timeout whatever error it
// left.
std::string call_error(const eds::Deadline& deadline, GError* error, std::string_view what) {
  if (deadline.passed()) {
    if (error) g_error_free(error);
    return "the address book did not answer in time (" + std::string(what) + ")";
  }
  return "the address book could not " + std::string(what) + ": " + eds::take_error(error);
}

Books::~Books() {
  for (auto& book : books_) book.let_go();
}

std::expected<void, std::string> Books::open(bool& absent) {
  const auto& api = book_calls();
  if (!api) return std::unexpected(api.error());
  auto registry = eds::open_registry();
  if (!registry) {
    // Set for a missing registry alone; a library that does not load is an error with `absent`
    // untouched.
    absent = true;
    return std::unexpected(registry.error());
  }
  registry_ = std::move(*registry);
  const auto& sources = *eds::sources();
  eds::Ref<ESource> fallback(sources.e_source_registry_ref_default_address_book(registry_.get()));
  const std::string default_uid = fallback ? sources.e_source_get_uid(fallback.get()) : "";
  GList* enabled = sources.e_source_registry_list_enabled(registry_.get(), E_SOURCE_EXTENSION_ADDRESS_BOOK);
  for (GList* at = enabled; at; at = at->next) {
    // A book that cannot be opened stays, lost: every answer names it until it can be read.
    books_.push_back(connected(static_cast<ESource*>(at->data)));
    // Noted even when this book is lost or read-only; choose_default below then replaces it.
    if (books_.back().uid == default_uid) default_book_ = books_.size() - 1;
  }
  // Drops the list's references; the slots live on because connected took its own.
  g_list_free_full(enabled, g_object_unref);
  // Only an empty list fails here. With books that are all lost, open succeeds and lost_problem
  // gives the reasons.
  if (books_.empty()) return std::unexpected("there is no address book");
  choose_default();
  return {};
}

std::optional<std::size_t> Books::index_of(std::string_view uid) const {
  for (std::size_t i = 0; i < books_.size(); ++i)
    if (books_[i].uid == uid) return i;
  return std::nullopt;
}

// Compares pointers, so a view that its slot has since replaced gives none.
std::optional<std::size_t> Books::of_view(EBookClientView* view) const {
  for (std::size_t i = 0; i < books_.size(); ++i)
    if (books_[i].view() == view) return i;
  return std::nullopt;
}

Books::Book Books::connected(ESource* source) const {
  const auto& sources = *eds::sources();
  Book book;
  book.uid = sources.e_source_get_uid(source);
  const char* name = sources.e_source_get_display_name(source);
  // A missing or empty display name falls back to the uid, so messages about the book can still
  // name it.
  book.name = name && *name ? name : book.uid;
  book.source.reset(static_cast<ESource*>(g_object_ref(source)));
  connect(book);
  return book;
}

// Writes and views still go through the service when reads go straight to the book's files.
void Books::connect(Book& book) const {
  book.begin();
  // One deadline spans both attempts, so the service gets the time that the direct attempt left.
  // Once it has passed, the second attempt is skipped and the first error goes to call_error.
  eds::Deadline deadline;
  GError* error = nullptr;
  // Reading straight from the book's files, the data server's library opens SQLite here.
  stores::set_up_sqlite();
  // Any wait for "connected" waits its whole time on a local book, which never says it.
  EClient* client = book_calls()->e_book_client_connect_direct_sync(
      registry_.get(), book.source.get(), static_cast<guint32>(-1), deadline.cancellable(), &error);
  const bool direct = client != nullptr;
  if (!client && !deadline.passed()) {
    const auto why = eds::take_error(error);
    // GLib wants the error pointer null before it is handed to another call.
    error = nullptr;
    client = book_calls()->e_book_client_connect_sync(book.source.get(), static_cast<guint32>(-1),
                                                      deadline.cancellable(), &error);
    if (client)
      std::fprintf(stderr, "address book %s: %s; opened through the service\n", book.uid.c_str(), why.c_str());
  }
  if (!client) {
    book.lose(call_error(deadline, error, "be opened"));
    return;
  }
  book.connected(client);
  book.direct = direct;
}

void Books::lose(std::size_t index, std::string why) {
  books_[index].lose(std::move(why));
  // The lost book may have been the default, which must be open to take new people.
  choose_default();
}

std::optional<std::string> Books::lost_problem() const {
  std::string out;
  for (const auto& book : books_)
    if (!book.lost.empty()) stores::name_lost(out, "The address book", book.name, book.lost);
  if (out.empty()) return std::nullopt;
  return out;
}

// Keeps the present default while it is open and writable, else takes the first slot that is both,
// or none. With slot 0 read-only, 1 writable and 2 the default, losing 2 makes 1 the default.
void Books::choose_default() {
  if (default_book_ && (!books_[*default_book_].open() || !books_[*default_book_].writable)) default_book_.reset();
  for (std::size_t i = 0; i < books_.size() && !default_book_; ++i)
    if (books_[i].open() && books_[i].writable) default_book_ = i;
}

// Needs an open book. On an error the book is left as it is, so the callers reconnect and add pass
// the text to lose.
std::expected<void, std::string> Books::watch(std::size_t index) {
  auto& book = books_[index];
  eds::Deadline deadline;
  GError* error = nullptr;
  EBookClientView* view = nullptr;
  if (!book_calls()->e_book_client_get_view_sync(book.client(), everyone, &view, deadline.cancellable(), &error))
    return std::unexpected(call_error(deadline, error, "be watched"));
  book.watched(view, watcher_.data);
  // Without the initial-notify flag the view tells of later changes and does not first send the
  // cards already in the book.
  book_calls()->e_book_client_view_set_flags(view, E_BOOK_CLIENT_VIEW_FLAGS_NONE, nullptr);
  // The handlers are connected before the start, so that no change sent after it goes unheard.
  g_signal_connect(view, "objects-added", G_CALLBACK(watcher_.cards), watcher_.data);
  g_signal_connect(view, "objects-modified", G_CALLBACK(watcher_.cards), watcher_.data);
  g_signal_connect(view, "objects-removed", G_CALLBACK(watcher_.removed), watcher_.data);
  // The start call returns nothing, so this error is the one sign that it failed.
  GError* started = nullptr;
  book_calls()->e_book_client_view_start(view, &started);
  if (started) return std::unexpected(eds::take_error(started));
  return {};
}

std::vector<std::size_t> Books::reconnect() {
  std::vector<std::size_t> open;
  // One time serves the whole pass, so slow connections early on do not make later books due
  // within it.
  const auto now = Clock::now();
  for (std::size_t i = 0; i < books_.size(); ++i) {
    auto& book = books_[i];
    if (book.uid.empty() || !book.due(now)) continue;
    connect(book);
    if (!book.open()) continue;
    // A book that connects but cannot be watched is lost again and left out of the result, since
    // its changes would go unnoticed.
    if (auto watched = watch(i); !watched) {
      lose(i, watched.error());
      continue;
    }
    open.push_back(i);
  }
  choose_default();
  return open;
}

Books::Enabled Books::enabled_now() const {
  const auto& sources = *eds::sources();
  Enabled out;
  GList* enabled = sources.e_source_registry_list_enabled(registry_.get(), E_SOURCE_EXTENSION_ADDRESS_BOOK);
  for (GList* at = enabled; at; at = at->next) {
    auto* source = static_cast<ESource*>(at->data);
    const std::string uid = sources.e_source_get_uid(source);
    out.uids.insert(uid);
    // Takes a reference of its own, as the list's references are dropped below.
    if (!index_of(uid)) out.added.emplace_back(static_cast<ESource*>(g_object_ref(source)));
  }
  g_list_free_full(enabled, g_object_unref);
  return out;
}

// Reuses the first free slot, else appends: with slots A, free, C the new book gets index 1 and C
// keeps 2. Appending can move the books in memory, so hold indexes across this call, not
// references.
std::size_t Books::add(ESource* source) {
  auto slot = std::find_if(books_.begin(), books_.end(), [](const Book& b) { return b.uid.empty(); });
  if (slot == books_.end()) slot = books_.insert(books_.end(), Book{});
  *slot = connected(source);
  const auto index = static_cast<std::size_t>(slot - books_.begin());
  if (books_[index].open())
    if (auto watched = watch(index); !watched) lose(index, watched.error());
  return index;
}

// Leaves an empty uid, the mark add looks for. The default is not chosen again here;
// follow_sources does so after its additions.
void Books::free(std::size_t i) { books_[i] = Book{}; }

// None when no book is lost. The time is zero or negative when a pause is already over: a book
// tried 4 seconds ago under a 10 second pause would give 6, one tried 12 seconds ago -2.
std::optional<Books::Clock::duration> Books::next_retry() const {
  std::optional<Clock::duration> next;
  const auto now = Clock::now();
  for (const auto& book : books_)
    if (!book.uid.empty() && !book.lost.empty()) {
      const auto left = book.tried + stores::reconnect_pause - now;
      if (!next || left < *next) next = left;
    }
  return next;
}

std::expected<std::vector<EContact*>, std::string> Books::read_cards(std::size_t i, const char* query) {
  eds::Deadline deadline;
  GError* error = nullptr;
  GSList* contacts = nullptr;
  EBookClient* client = books_[i].client();
  if (!eds::blocking([&] {
        return book_calls()->e_book_client_get_contacts_sync(client, query, &contacts, deadline.cancellable(), &error);
      }))
    return std::unexpected(call_error(deadline, error, "be read"));
  std::vector<EContact*> cards;
  for (GSList* at = contacts; at; at = at->next) cards.push_back(static_cast<EContact*>(at->data));
  // Frees the list cells alone: the reference to each card passes to the caller, who must drop it.
  g_slist_free(contacts);
  return cards;
}

std::expected<std::vector<std::string>, std::string> Books::uids_in(std::size_t i) {
  eds::Deadline deadline;
  GError* error = nullptr;
  GSList* uids = nullptr;
  EBookClient* client = books_[i].client();
  if (!eds::blocking([&] {
        return book_calls()->e_book_client_get_contacts_uids_sync(client, everyone, &uids, deadline.cancellable(),
                                                                  &error);
      }))
    return std::unexpected(call_error(deadline, error, "be read"));
  std::vector<std::string> ids;
  for (GSList* at = uids; at; at = at->next) ids.emplace_back(static_cast<const char*>(at->data));
  // The ids were copied above, so the list goes together with its texts.
  g_slist_free_full(uids, g_free);
  return ids;
}

// Has three outcomes: the card, an empty Ref when the book answered that it has no such id, and an
// error when it could not answer. Callers must test the Ref before using it.
std::expected<eds::Ref<EContact>, std::string> Books::fetch_from(std::size_t i, const std::string& id) {
  eds::Deadline deadline;
  GError* error = nullptr;
  EContact* contact = nullptr;
  EBookClient* client = books_[i].client();
  if (!client) return std::unexpected(books_[i].lost.empty() ? "the address book is closed" : books_[i].lost);
  if (!eds::blocking([&] {
        return book_calls()->e_book_client_get_contact_sync(client, id.c_str(), &contact, deadline.cancellable(),
                                                            &error);
      })) {
    if (error &&
        g_error_matches(error, book_calls()->e_book_client_error_quark(), E_BOOK_CLIENT_ERROR_CONTACT_NOT_FOUND)) {
      // call_error is not reached on this path, so the error is freed here.
      g_error_free(error);
      return eds::Ref<EContact>();
    }
    return std::unexpected(call_error(deadline, error, "read a contact"));
  }
  return eds::Ref<EContact>(contact);
}

}  // namespace system_requests::contacts
