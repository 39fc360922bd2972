#include "system/contacts/book_store.hpp"

#include "platform/eds/calls.hpp"
#include "platform/eds/life.hpp"
#include "platform/eds/seams.hpp"
#include "system/contacts/finding.hpp"
#include "system/contacts/kept_groups.hpp"
#include "system/contacts/people.hpp"
#include "system/contacts/vcards.hpp"
#include "system/processors.hpp"
#include "system/stores/retired_stores.hpp"

#include <libebook/libebook.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstdio>
#include <deque>
#include <iterator>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <span>
#include <thread>
#include <unordered_map>

namespace system_requests::contacts {

namespace {

using stores::Access;
using stores::Change;
using stores::Record;

#define EDS_BOOK_FUNCTIONS(X)                                                                                   \
  X(e_book_client_connect_sync) X(e_book_client_get_contacts_sync) X(e_book_client_get_contact_sync)           \
  X(e_book_client_add_contacts_sync) X(e_book_client_modify_contacts_sync) X(e_book_client_remove_contacts_sync) \
  X(e_book_client_get_view_sync) X(e_book_client_view_set_flags) X(e_book_client_view_start)                     \
  X(e_book_client_error_quark) X(e_book_client_get_contacts_uids_sync) X(e_book_client_connect_direct_sync)

struct Books {
  EDS_BOOK_FUNCTIONS(TOVRA_LAZY_MEMBER)
};

const std::expected<Books, std::string>& books_api() {
  static const auto loaded =
      TOVRA_LAZY_LOAD(Books, EDS_BOOK_FUNCTIONS, "libebook-1.2.so.21", "the address book library");
  return loaded;
}

std::atomic<bool> opened_once{false};

constexpr const char* everyone = "(contains \"x-evolution-any-field\" \"\")";
const std::string service_name = "Contacts";

EVCard* as_card(EContact* contact) { return reinterpret_cast<EVCard*>(contact); }

// The card's UID, and whether it is a contact list (a card of addresses, not a person).
std::string uid_of(EVCard* card) {
  for (GList* at = vcards::cards()->e_vcard_get_attributes(card); at; at = at->next) {
    auto* attr = static_cast<EVCardAttribute*>(at->data);
    const char* name = vcards::cards()->e_vcard_attribute_get_name(attr);
    if (!name || g_ascii_strcasecmp(name, "UID") != 0) continue;
    GList* values = vcards::cards()->e_vcard_attribute_get_values(attr);
    return values && values->data ? static_cast<const char*>(values->data) : "";
  }
  return {};
}

bool is_list(EVCard* card) {
  for (GList* at = vcards::cards()->e_vcard_get_attributes(card); at; at = at->next) {
    auto* attr = static_cast<EVCardAttribute*>(at->data);
    const char* name = vcards::cards()->e_vcard_attribute_get_name(attr);
    if (!name || g_ascii_strcasecmp(name, "X-EVOLUTION-LIST") != 0) continue;
    GList* values = vcards::cards()->e_vcard_attribute_get_values(attr);
    return values && values->data && g_ascii_strcasecmp(static_cast<const char*>(values->data), "TRUE") == 0;
  }
  return false;
}

// Gives a card another UID: the one its address book gave it.
void set_uid(EVCard* card, const std::string& uid) {
  const auto& api = *vcards::cards();
  std::vector<EVCardAttribute*> old;
  for (GList* at = api.e_vcard_get_attributes(card); at; at = at->next) {
    auto* attr = static_cast<EVCardAttribute*>(at->data);
    const char* name = api.e_vcard_attribute_get_name(attr);
    if (name && g_ascii_strcasecmp(name, "UID") == 0) old.push_back(attr);
  }
  for (auto* attr : old) api.e_vcard_remove_attribute(card, attr);
  auto* attr = api.e_vcard_attribute_new(nullptr, "UID");
  api.e_vcard_attribute_add_value(attr, uid.c_str());
  api.e_vcard_append_attribute(card, attr);
}

// A card's text, for putting it back as it was.
std::string text_of_card(EVCard* card) {
  gchar* text = vcards::cards()->e_vcard_to_string(card, EVC_FORMAT_VCARD_30);
  std::string out = text ? text : "";
  g_free(text);
  return out;
}

using Clock = std::chrono::steady_clock;

// How long a book that could not be read waits before it is tried again.
constexpr std::chrono::seconds retry_pause{5};

// Threads that make the first load's rows beside the one reading the book and the one writing
// the rows: one for each processor this program may run on but two, at least two, at most seven.
// Making rows is the longest of the three: with one such thread on two processors the writer
// waits for it most of the load while the reader is done early.
std::size_t loading_threads() {
  return static_cast<std::size_t>(std::clamp(static_cast<int>(processors_allowed()) - 2, 2, 7));
}

// A failed call's text, told apart from one that ran out of time.
std::string call_error(const eds::Deadline& deadline, GError* error, std::string_view what) {
  if (deadline.passed()) {
    if (error) g_error_free(error);
    return "the address book did not answer in time (" + std::string(what) + ")";
  }
  return "the address book could not " + std::string(what) + ": " + eds::take_error(error);
}

// What a card is in the copy: the person and its groups by name. Of its picture the copy keeps
// only whether there is one (the body's has_photo): the bytes are read from the card when asked.
struct Card {
  std::string id;
  vcards::Person person;
};

Card card_of(EVCard* card, vcards::PictureListing* listing = nullptr) {
  Card read;
  read.id = uid_of(card);
  read.person = listing ? vcards::read(card, *listing) : vcards::read(card);
  return read;
}

// The words a person is found by: the names the body holds, as the service reads them back.
std::string words_of(const vcards::Person& person) {
  rules::PersonRecord names;
  names.given_name = person.given_name;
  names.family_name = person.family_name;
  names.nickname = person.nickname;
  names.organization = person.organization;
  return rules::name_words(names);
}

Record person_record(const Card& card) {
  Record record{person_kind, card.id};
  record.body = vcards::body_of(card.person);
  record.words = words_of(card.person);
  return record;
}

class BookStore final : public stores::RecordStore {
 public:
  BookStore(stores::ChangeFeed& feed, std::filesystem::path access_file)
      : feed_(&feed),
        access_file_(std::move(access_file)),
        groups_file_(access_file_.parent_path() / kept_groups::file_name) {}

  // No view is stopped: that waits on the data server, which may hang; letting go ends it there.
  ~BookStore() override {
    if (registry_) g_signal_handlers_disconnect_by_data(registry_.get(), this);
    for (auto& book : books_) let_go_of(book);
  }

  // Connects to every enabled book, copies an old private file in, and loads the copy.
  std::expected<void, std::string> open(const std::filesystem::path& old_file) {
    auto copy = stores::SqliteRecordStore::in_memory(quiet_);
    if (!copy) return std::unexpected(copy.error());
    copy_.emplace(std::move(*copy));
    const auto& cards_api = vcards::cards();
    if (!cards_api) return std::unexpected(cards_api.error());
    const auto& api = books_api();
    if (!api) return std::unexpected(api.error());
    auto registry = eds::open_registry();
    if (!registry) {
      absent_ = true;
      return std::unexpected(registry.error());
    }
    registry_ = std::move(*registry);
    const auto& sources = *eds::sources();
    eds::Ref<ESource> fallback(sources.e_source_registry_ref_default_address_book(registry_.get()));
    const std::string default_uid = fallback ? sources.e_source_get_uid(fallback.get()) : "";
    GList* enabled = sources.e_source_registry_list_enabled(registry_.get(), E_SOURCE_EXTENSION_ADDRESS_BOOK);
    for (GList* at = enabled; at; at = at->next) {
      // A book that cannot be opened stays, lost: every answer names it until it can be read.
      books_.push_back(connect_book(static_cast<ESource*>(at->data)));
      if (books_.back().uid == default_uid) default_book_ = books_.size() - 1;
    }
    g_list_free_full(enabled, g_object_unref);
    if (books_.empty()) return std::unexpected("there is no address book");
    choose_default();

    if (auto retired = stores::retire(old_file, access_file_, {"contacts"},
                                      [this](stores::RecordStore& old) { return copy_in(old); });
        !retired)
      std::fprintf(stderr, "%s\n", retired.error().c_str());

    for (std::size_t i = 0; i < books_.size(); ++i)
      if (books_[i].client)
        if (auto watched = watch(i); !watched) lose(i, watched.error());
    auto loaded = load();
    if (!loaded) return loaded;
    bring_back_groups();
    // A book added, removed, turned on or off while the app runs (an online account, say).
    for (const char* signal : {"source-added", "source-removed", "source-enabled", "source-disabled"})
      g_signal_connect(registry_.get(), signal, G_CALLBACK(&BookStore::on_source), this);
    return {};
  }

  std::expected<std::vector<Record>, std::string> find(const stores::Query& query) override {
    if (auto lost = lost_problem()) return std::unexpected(*lost);
    return copy_->find(query);
  }
  std::expected<void, std::string> each_stored(const stores::Query& query,
                                               const std::function<bool(const stores::StoredView&)>& visit) override {
    if (auto lost = lost_problem()) return std::unexpected(*lost);
    return copy_->each_stored(query, visit);
  }
  std::expected<std::optional<Record>, std::string> get(const std::string& kind, const std::string& id) override {
    if (auto lost = lost_problem()) return std::unexpected(*lost);
    return copy_->get(kind, id);
  }
  std::expected<std::vector<std::string>, std::string> ids_after(const std::string& kind, const std::string& after,
                                                                 std::size_t limit) override {
    if (auto lost = lost_problem()) return std::unexpected(*lost);
    return copy_->ids_after(kind, after, limit);
  }
  std::expected<std::vector<std::string>, std::string> search(const std::string& kind, const std::string& match,
                                                              std::size_t limit) override {
    if (auto lost = lost_problem()) return std::unexpected(*lost);
    return copy_->search(kind, match, limit);
  }
  // A person's picture, read from the card as its book has it now.
  std::expected<std::optional<std::string>, std::string> picture(const std::string& kind,
                                                                 const std::string& id) override {
    if (auto lost = lost_problem()) return std::unexpected(*lost);
    if (kind != person_kind) return copy_->picture(kind, id);
    auto card = fetch(id);
    if (!card) return std::unexpected(card.error());
    std::optional<std::string> photo;
    if (*card) vcards::read(as_card(card->get()), &photo);
    return photo;
  }
  std::expected<std::vector<std::string>, std::string> unworded(const std::string& kind) override {
    if (auto lost = lost_problem()) return std::unexpected(*lost);
    return copy_->unworded(kind);
  }
  std::expected<void, std::string> set_words(const std::string& kind, const std::string& id,
                                             const std::string& words) override {
    if (auto lost = lost_problem()) return std::unexpected(*lost);
    return copy_->set_words(kind, id, words);
  }

  std::expected<Access, std::string> access(const std::string& service) override {
    auto kept = access_store();
    if (!kept) return std::unexpected(kept.error());
    return (*kept)->access(service);
  }
  std::expected<void, std::string> set_access(const std::string& service, Access access) override {
    auto kept = access_store();
    if (!kept) return std::unexpected(kept.error());
    return (*kept)->set_access(service, access);
  }

  std::expected<void, std::string> apply(const std::vector<Change>& changes) override;

  std::string id_given(const std::string&, const std::string& id) override {
    auto given = given_.find(id);
    return given == given_.end() ? id : given->second;
  }

  // Books whose data server process ended are connected and read again, books that could not be
  // read are tried again once a pause is over, and what failed saves owe is put back.
  std::expected<bool, std::string> changed_elsewhere() override {
    // The registry's signals tell of books added after it was made, but not of one it found when
    // made being turned off: its books are compared at each look, in memory.
    if (registry_) follow_sources();
    const bool revived = revive();
    // What failed saves owe is put back by looks and by saves, never by a read: a book that does not
    // answer would hold the read.
    if (!eds::RequestTime::due()) pay_owed();
    return revived;
  }

 private:
  // A slot of `books_`: an open book, a book that could not be read (`lost` says why), or, with no
  // uid, a slot a book that went left free.
  struct Book {
    std::string uid;
    std::string name;
    eds::Ref<ESource> source;
    eds::Ref<EBookClient> client;
    std::unique_ptr<eds::Lifeline> life;  // before the client, which it must not outlive
    EBookClientView* view = nullptr;      // let go of by the store
    bool writable = false;
    bool direct = false;  // read straight from the book's files
    std::string lost;
    Clock::time_point tried;
  };
  // A card as it was before a save that failed, owed to its book until it is put back there.
  struct Undo {
    std::string book;  // its uid
    std::string id;
    std::optional<std::string> card;  // none: it was not there
    std::optional<std::string> sent;  // what the save would have made of it there
    // The book did not answer the call in time: it may take it still, after anything read now.
    bool unknown = false;
  };
  // What one save does to a person.
  struct Edit {
    std::optional<json> body;
    bool removed = false;
    vcards::PhotoChange photo;
    std::set<std::string> groups_added, groups_removed;  // group ids
  };

  std::expected<stores::SqliteRecordStore*, std::string> access_store() {
    if (!access_) {
      auto opened = stores::SqliteRecordStore::open(access_file_);
      if (!opened) return std::unexpected(opened.error());
      access_.emplace(std::move(*opened));
    }
    return &*access_;
  }

  // A book's client, its reads straight from the book's files where the backend allows it (writes
  // and views still go through the service); a book that cannot be opened so is opened the usual way.
  // One that cannot be opened at all comes back lost.
  Book connect_book(ESource* source) {
    const auto& sources = *eds::sources();
    Book book;
    book.uid = sources.e_source_get_uid(source);
    const char* name = sources.e_source_get_display_name(source);
    book.name = name && *name ? name : book.uid;
    book.source.reset(static_cast<ESource*>(g_object_ref(source)));
    book.tried = Clock::now();
    eds::Deadline deadline;
    GError* error = nullptr;
    // Any wait for "connected" waits its whole time on a local book, which never says it.
    EClient* client = books_api()->e_book_client_connect_direct_sync(registry_.get(), source, static_cast<guint32>(-1),
                                                                      deadline.cancellable(), &error);
    const bool direct = client != nullptr;
    if (!client && !deadline.passed()) {
      const auto why = eds::take_error(error);
      error = nullptr;
      client = books_api()->e_book_client_connect_sync(source, static_cast<guint32>(-1), deadline.cancellable(), &error);
      if (client) std::fprintf(stderr, "address book %s: %s; opened through the service\n", book.uid.c_str(), why.c_str());
    }
    if (!client) {
      book.lost = call_error(deadline, error, "be opened");
      return book;
    }
    book.client.reset(reinterpret_cast<EBookClient*>(client));
    book.life = std::make_unique<eds::Lifeline>(client);
    book.direct = direct;
    book.writable = !sources.e_client_is_readonly(client);
    return book;
  }

  // Lets go of a book's view and client.
  void let_go_of(Book& book) {
    eds::let_go(book.view, this);
    book.view = nullptr;
    book.life.reset();
    book.client.reset();
    book.writable = false;
  }

  // A book that cannot be read now: its client let go of, the reason kept for every answer.
  void lose(std::size_t index, std::string why) {
    let_go_of(books_[index]);
    books_[index].lost = std::move(why);
    choose_default();
  }

  // Why the store cannot answer now: the books that could not be read, each named.
  std::optional<std::string> lost_problem() const {
    std::string out;
    for (const auto& book : books_) {
      if (book.lost.empty()) continue;
      std::string why = book.lost;
      while (!why.empty() && (why.back() == '.' || why.back() == ' ')) why.pop_back();
      if (!out.empty()) out += ' ';
      out += "The address book \"" + book.name + "\" could not be read: " + why + ".";
    }
    if (out.empty()) return std::nullopt;
    return out;
  }

  // Books whose data server process ended are connected and read again at once; those that could
  // not be read, once a pause is over. Either is reported as a change. True when one was read.
  bool revive() {
    bool again = false;
    const auto now = Clock::now();
    for (std::size_t i = 0; i < books_.size(); ++i) {
      auto& book = books_[i];
      if (book.uid.empty()) continue;
      const bool died = book.life && book.life->died();
      if (!died && (book.lost.empty() || now - book.tried < retry_pause)) continue;
      auto fresh = connect_book(book.source.get());
      let_go_of(book);
      book.client = std::move(fresh.client);
      book.life = std::move(fresh.life);
      book.direct = fresh.direct;
      book.writable = fresh.writable;
      book.lost = std::move(fresh.lost);
      book.tried = fresh.tried;
      if (!book.client) continue;
      if (auto watched = watch(i); !watched) {
        lose(i, watched.error());
        continue;
      }
      if (auto read = read_whole(i); !read) {
        lose(i, read.error());
        continue;
      }
      again = true;
    }
    choose_default();
    if (again) feed_->publish();
    return again;
  }

  // A book read again whole into the copy: its people as it has them now, those it lost taken out
  // (or shown from another book that has them).
  std::expected<void, std::string> read_whole(std::size_t index) {
    auto cards = read_cards(index);
    if (!cards) return std::unexpected(cards.error());
    std::set<std::string> there;
    std::vector<Card> read;
    for (auto* contact : *cards) {
      auto* card = as_card(contact);
      if (!is_list(card)) {
        auto one = card_of(card);
        if (!one.id.empty()) {
          there.insert(one.id);
          auto where = where_.find(one.id);
          if (where == where_.end() || where->second == index || !books_[where->second].client) {
            where_[one.id] = index;
            read.push_back(std::move(one));
          }
        }
      }
      g_object_unref(contact);
    }
    std::vector<std::string> gone;
    for (const auto& [id, at] : where_)
      if (at == index && !there.contains(id)) gone.push_back(id);
    take(read);
    fall_back(gone, index);
    return {};
  }

  // A card as the copy reads it (its person and picture), from the book or from a card's text:
  // whether a card is as the app left it, whatever the book added.
  static std::optional<std::pair<json, std::optional<std::string>>> seen_as(EVCard* card) {
    if (!card) return std::nullopt;
    std::optional<std::string> photo;
    auto person = vcards::read(card, &photo);
    return std::pair{vcards::body_of(person), std::move(photo)};
  }
  static std::optional<std::pair<json, std::optional<std::string>>> seen_as(const std::optional<std::string>& text) {
    if (!text) return std::nullopt;
    eds::Ref<EContact> card(vcards::cards()->e_contact_new_from_vcard(text->c_str()));
    return seen_as(as_card(card.get()));
  }

  // Puts a card back in its book as it was before a save; false when the book did not take it now.
  // A card the book answered for is looked at first: as it was, it needs nothing; one another
  // program changed since (or that this one never wrote: an id that was taken) is theirs to keep.
  // A call the book did not answer in time may still be taken after anything read now (a book
  // read straight from its files is read past the data server's queue), so that card is put back
  // unread, by calls that queue behind it.
  bool restore(const Undo& undo) {
    auto book = std::find_if(books_.begin(), books_.end(), [&](const Book& b) { return b.uid == undo.book; });
    if (book == books_.end()) return true;  // the book went: nothing is left there to put back
    if (!book->client) return false;
    if (!undo.unknown) {
      auto now = fetch_from(static_cast<std::size_t>(book - books_.begin()), undo.id);
      if (!now) return false;
      const auto held = seen_as(now->get() ? as_card(now->get()) : nullptr);
      if (held == seen_as(undo.card) || held != seen_as(undo.sent)) return true;
    }
    const auto& api = *books_api();
    {
      GSList* ids = g_slist_prepend(nullptr, const_cast<char*>(undo.id.c_str()));
      eds::Deadline deadline;
      GError* error = nullptr;
      const bool removed = eds::blocking([&] {
        return api.e_book_client_remove_contacts_sync(book->client.get(), ids, E_BOOK_OPERATION_FLAG_NONE,
                                                      deadline.cancellable(), &error);
      });
      g_slist_free(ids);
      if (!removed) {
        const bool gone = error && g_error_matches(error, api.e_book_client_error_quark(),
                                                   E_BOOK_CLIENT_ERROR_CONTACT_NOT_FOUND);
        g_clear_error(&error);
        if (!gone) return false;
      }
    }
    if (!undo.card) return true;
    eds::Ref<EContact> contact(vcards::cards()->e_contact_new_from_vcard(undo.card->c_str()));
    if (!contact) return true;
    GSList* cards = g_slist_prepend(nullptr, contact.get());
    eds::Deadline deadline;
    GError* error = nullptr;
    const bool added = eds::blocking([&] {
      return api.e_book_client_add_contacts_sync(book->client.get(), cards, E_BOOK_OPERATION_FLAG_NONE, nullptr,
                                                 deadline.cancellable(), &error);
    });
    g_slist_free(cards);
    g_clear_error(&error);
    return added;
  }

  // What failed saves owe, put back where the book takes it now; the rest waits.
  void pay_owed() {
    std::erase_if(owed_, [&](const Undo& undo) { return restore(undo); });
  }

  // New people go to the registry's default book when it can be written, else the first that can.
  void choose_default() {
    if (default_book_ && (!books_[*default_book_].client || !books_[*default_book_].writable)) default_book_.reset();
    for (std::size_t i = 0; i < books_.size() && !default_book_; ++i)
      if (books_[i].client && books_[i].writable) default_book_ = i;
  }

  static void on_source(ESourceRegistry*, ESource*, gpointer self) { static_cast<BookStore*>(self)->follow_sources(); }

  // Brings the open books to the enabled ones: a book gone or turned off takes its people out of
  // the copy, a new one brings its people in; either is reported as a change.
  void follow_sources() {
    const auto& sources = *eds::sources();
    std::set<std::string> enabled_uids;
    std::vector<eds::Ref<ESource>> added;
    GList* enabled = sources.e_source_registry_list_enabled(registry_.get(), E_SOURCE_EXTENSION_ADDRESS_BOOK);
    for (GList* at = enabled; at; at = at->next) {
      auto* source = static_cast<ESource*>(at->data);
      const std::string uid = sources.e_source_get_uid(source);
      enabled_uids.insert(uid);
      if (std::none_of(books_.begin(), books_.end(), [&](const Book& book) { return book.uid == uid; }))
        added.emplace_back(static_cast<ESource*>(g_object_ref(source)));
    }
    g_list_free_full(enabled, g_object_unref);
    for (std::size_t i = 0; i < books_.size(); ++i)
      if (!books_[i].uid.empty() && !enabled_uids.contains(books_[i].uid)) close_book(i);
    for (const auto& source : added) {
      // A slot of a book closed before is taken again, so the indexes of the others stay.
      auto slot = std::find_if(books_.begin(), books_.end(), [](const Book& b) { return b.uid.empty(); });
      if (slot == books_.end()) slot = books_.insert(books_.end(), Book{});
      *slot = connect_book(source.get());
      const auto index = static_cast<std::size_t>(slot - books_.begin());
      if (!books_[index].client) continue;
      if (auto watched = watch(index); !watched) {
        lose(index, watched.error());
        continue;
      }
      std::vector<Change> changes;
      if (auto read = read_book(index, changes); !read) {
        lose(index, read.error());
        feed_->publish();
        continue;
      }
      if (changes.empty()) continue;
      if (auto applied = copy_->apply(changes); !applied)
        std::fprintf(stderr, "the contacts copy could not take a book: %s\n", applied.error().c_str());
      keep_groups();
      feed_->publish();
    }
    choose_default();
  }

  // A book no longer there: its view let go of, its people out of the copy, its slot free.
  void close_book(std::size_t index) {
    auto& book = books_[index];
    let_go_of(book);
    const std::string uid = book.uid;
    book = Book{};
    std::erase_if(owed_, [&](const Undo& undo) { return undo.book == uid; });
    std::vector<std::string> gone;
    for (const auto& [id, at] : where_)
      if (at == index) gone.push_back(id);
    fall_back(gone, index);
  }

  // People whose shown card went from book `gone_from`: each read again from another open book
  // that keeps the same person (the first in the books' order), and only the rest taken out of
  // the copy.
  void fall_back(std::vector<std::string> ids, std::optional<std::size_t> gone_from) {
    std::vector<Card> found;
    for (std::size_t i = 0; i < books_.size() && !ids.empty(); ++i) {
      if (!books_[i].client || i == gone_from) continue;
      // Many people: the book's ids first, so only the cards it has are asked for.
      std::optional<std::set<std::string>> held;
      if (ids.size() > 16) {
        auto uids = uids_in(i);
        if (!uids) {
          lose(i, uids.error());
          continue;
        }
        held.emplace(std::make_move_iterator(uids->begin()), std::make_move_iterator(uids->end()));
      }
      std::erase_if(ids, [&](const std::string& id) {
        if (held && !held->contains(id)) return false;
        auto card = fetch_from(i, id);
        if (!card || !*card || is_list(as_card(card->get()))) return false;
        found.push_back(card_of(as_card(card->get())));
        where_[id] = i;
        return true;
      });
    }
    forget(ids);
    take(found);
  }

  std::expected<void, std::string> watch(std::size_t index) {
    auto& book = books_[index];
    eds::Deadline deadline;
    GError* error = nullptr;
    EBookClientView* view = nullptr;
    if (!books_api()->e_book_client_get_view_sync(book.client.get(), everyone, &view, deadline.cancellable(), &error))
      return std::unexpected(call_error(deadline, error, "be watched"));
    book.view = view;
    books_api()->e_book_client_view_set_flags(view, E_BOOK_CLIENT_VIEW_FLAGS_NONE, nullptr);
    g_signal_connect(view, "objects-added", G_CALLBACK(&BookStore::on_cards), this);
    g_signal_connect(view, "objects-modified", G_CALLBACK(&BookStore::on_cards), this);
    g_signal_connect(view, "objects-removed", G_CALLBACK(&BookStore::on_removed), this);
    GError* started = nullptr;
    books_api()->e_book_client_view_start(view, &started);
    if (started) return std::unexpected(eds::take_error(started));
    return {};
  }

  std::optional<std::size_t> book_of_view(EBookClientView* view) const {
    for (std::size_t i = 0; i < books_.size(); ++i)
      if (books_[i].view == view) return i;
    return std::nullopt;
  }

  // Whether a card of this book is the one the copy shows: a person kept in another open book too
  // is shown from that book's card, and this one's changes are not theirs.
  bool shown_from(std::optional<std::size_t> book, const std::string& id) const {
    if (!book) return true;
    auto where = where_.find(id);
    return where == where_.end() || where->second == *book || !books_[where->second].client;
  }

  static void on_cards(EBookClientView* view, const GSList* contacts, gpointer self) {
    auto* store = static_cast<BookStore*>(self);
    const auto book = store->book_of_view(view);
    std::vector<Card> read;
    for (const GSList* at = contacts; at; at = at->next) {
      auto* card = as_card(static_cast<EContact*>(at->data));
      if (is_list(card) || !store->shown_from(book, uid_of(card))) continue;
      read.push_back(card_of(card));
      if (book && !read.back().id.empty()) store->where_[read.back().id] = *book;
    }
    store->take(read);
  }

  static void on_removed(EBookClientView* view, const GSList* uids, gpointer self) {
    auto* store = static_cast<BookStore*>(self);
    const auto book = store->book_of_view(view);
    // Only a card the copy shows from this book takes the person away (our own removals have left
    // the copy already).
    std::vector<std::string> gone;
    for (const GSList* at = uids; at; at = at->next) {
      if (!at->data) continue;
      auto where = store->where_.find(static_cast<const char*>(at->data));
      if (where != store->where_.end() && (!book || where->second == *book)) gone.push_back(where->first);
    }
    store->fall_back(gone, book);
  }

  // Reports a change made elsewhere once the copy has it; a card that reads as the copy already
  // holds it (our own write coming back) is no change.
  void take(const std::vector<Card>& cards) {
    std::vector<Change> changes;
    for (const auto& card : cards)
      if (!card.id.empty()) sync(card, changes);
    if (changes.empty()) return;
    if (auto applied = copy_->apply(changes); !applied)
      std::fprintf(stderr, "the contacts copy could not take a change: %s\n", applied.error().c_str());
    keep_groups();
    feed_->publish();
  }

  // A group the copy has from now on; true when it had not. One the app's file does not hold yet is
  // written there at the next keep_groups.
  bool know_group(const std::string& id, const std::string& name) {
    if (!known_groups_.emplace(id, name).second) return false;
    if (!name.empty() && !kept_.contains(name)) unkept_ = true;
    return true;
  }

  // Once the copy has a group the app's file does not hold: every group of the copy written there,
  // beside what it holds now (another store of this process may have written it since). Groups
  // outlast their cards so: the books keep a group only as its members' categories.
  void keep_groups() {
    if (!unkept_) return;
    auto names = kept_groups::read(groups_file_);
    for (const auto& [id, name] : known_groups_)
      if (!name.empty()) names.push_back(name);
    if (auto written = kept_groups::write(groups_file_, names); !written) {
      std::fprintf(stderr, "%s\n", written.error().c_str());
      return;
    }
    kept_.insert(names.begin(), names.end());
    unkept_ = false;
  }

  // After the first load: the groups the app's file keeps (which no card may name any more) and
  // those of an old private file, in the copy with the ids of their names.
  void bring_back_groups() {
    auto names = kept_groups::read(groups_file_);
    kept_.insert(names.begin(), names.end());
    names.insert(names.end(), old_groups_.begin(), old_groups_.end());
    std::vector<Change> lasting;
    for (const auto& name : names)
      if (auto id = group_id_of(name); know_group(id, name))
        lasting.push_back(Record{group_kind, id, "", std::nullopt, std::nullopt, json{{"name", name}}});
    // Groups are no reason to refuse the books: one the copy cannot take is only not listed.
    if (!lasting.empty())
      if (auto applied = copy_->apply(lasting); !applied)
        std::fprintf(stderr, "the contacts copy could not take the kept groups: %s\n", applied.error().c_str());
    keep_groups();
  }

  void forget(const std::vector<std::string>& ids) {
    std::vector<Change> changes;
    for (const auto& id : ids) {
      where_.erase(id);
      auto had = copy_->get(person_kind, id);
      if (!had || !*had) continue;
      changes.push_back(stores::Removal{person_kind, id});
      if (auto members = memberships_of(*copy_, id))
        for (const auto& member : *members) changes.push_back(stores::Removal{member_kind, member.id});
    }
    if (changes.empty()) return;
    if (auto applied = copy_->apply(changes); !applied)
      std::fprintf(stderr, "the contacts copy could not take a removal: %s\n", applied.error().c_str());
    feed_->publish();
  }

  // The changes that bring the copy to this card: the person (whether it has a picture with it),
  // the groups its categories name and its memberships. Only what differs from the copy is changed.
  void sync(const Card& card, std::vector<Change>& changes) {
    auto record = person_record(card);
    std::optional<Record> had;
    if (auto got = copy_->get(person_kind, card.id); got) had = std::move(*got);
    // Words are made from the body, and a read gives none back.
    if (!had || had->body != record.body) changes.push_back(record);
    std::set<std::string> wanted;
    for (const auto& name : card.person.groups) {
      const auto id = group_id_of(name);
      wanted.insert(id);
      if (!known_groups_.contains(id)) {
        auto got = copy_->get(group_kind, id);
        if (!got || !*got) changes.push_back(Record{group_kind, id, "", std::nullopt, std::nullopt, json{{"name", name}}});
        know_group(id, name);
      }
    }
    std::set<std::string> current;
    if (auto members = memberships_of(*copy_, card.id); members)
      for (const auto& member : *members) {
        const auto group = member.body.value("group", std::string());
        current.insert(group);
        if (!wanted.contains(group)) changes.push_back(stores::Removal{member_kind, member.id});
      }
    for (const auto& group : wanted)
      if (!current.contains(group)) changes.push_back(membership(card.id, group));
  }

  // The cards of a book, or why it cannot be read.
  std::expected<std::vector<EContact*>, std::string> read_cards(std::size_t i, const char* query = everyone) {
    eds::Deadline deadline;
    GError* error = nullptr;
    GSList* contacts = nullptr;
    EBookClient* client = books_[i].client.get();
    if (!eds::blocking([&] {
          return books_api()->e_book_client_get_contacts_sync(client, query, &contacts, deadline.cancellable(), &error);
        }))
      return std::unexpected(call_error(deadline, error, "be read"));
    std::vector<EContact*> cards;
    for (GSList* at = contacts; at; at = at->next) cards.push_back(static_cast<EContact*>(at->data));
    g_slist_free(contacts);
    return cards;
  }

  // The ids of every card of a book.
  std::expected<std::vector<std::string>, std::string> uids_in(std::size_t i) {
    eds::Deadline deadline;
    GError* error = nullptr;
    GSList* uids = nullptr;
    EBookClient* client = books_[i].client.get();
    if (!eds::blocking([&] {
          return books_api()->e_book_client_get_contacts_uids_sync(client, everyone, &uids, deadline.cancellable(),
                                                                  &error);
        }))
      return std::unexpected(call_error(deadline, error, "be read"));
    std::vector<std::string> ids;
    for (GSList* at = uids; at; at = at->next) ids.emplace_back(static_cast<const char*>(at->data));
    g_slist_free_full(uids, g_free);
    return ids;
  }

  // The changes that bring a book's people into the copy; a person the copy shows from another
  // book stays that book's.
  std::expected<void, std::string> read_book(std::size_t i, std::vector<Change>& changes) {
    auto cards = read_cards(i);
    if (!cards) return std::unexpected(cards.error());
    for (auto* contact : *cards) {
      auto* card = as_card(contact);
      if (!is_list(card)) {
        auto read = card_of(card);
        if (!read.id.empty() && where_.try_emplace(read.id, i).second) sync(read, changes);
      }
      g_object_unref(contact);
    }
    return {};
  }

  // The first load: every book's people into the empty copy. Cards are read and made into rows on
  // a few threads, a chunk each at a time, while this one writes the chunks done, in the books'
  // order; a person kept in two books is the first one's.
  std::expected<void, std::string> load() {
    known_groups_.clear();
    return copy_->fill([&](stores::Filling& into) -> std::expected<void, std::string> {
      for (std::size_t i = 0; i < books_.size(); ++i)
        if (books_[i].client)
          if (auto filled = fill_book(i, into, i + 1 == books_.size()); !filled) return filled;
      return {};
    });
  }

  // A card as the first load writes it: the person, its groups and memberships.
  struct Row {
    stores::RecordText person;
    std::vector<std::pair<std::string, std::string>> groups;  // id, name, in the card's order
    std::vector<stores::RecordText> members;
  };

  // Only people are searched by words; groups and memberships are given none.
  static stores::RecordText text_of(const Record& record) {
    return {record.kind, record.id, record.parent, record.body.dump(-1, ' ', false, json::error_handler_t::replace),
            record.kind == person_kind ? std::optional(record.words) : std::nullopt};
  }

  // Makes the rows of some cards and lets go of the cards. Runs on a loading thread: it touches
  // nothing of the store.
  static void make_rows(std::span<EContact* const> cards, std::vector<std::optional<Row>>& rows,
                        vcards::PictureListing& pictures) {
    rows.resize(cards.size());
    // Most cards of a book name the same few groups: each name's id is worked out once a chunk.
    std::unordered_map<std::string, std::string> ids_by_name;
    for (std::size_t k = 0; k < cards.size(); ++k) {
      auto* card = as_card(cards[k]);
      if (!is_list(card)) {
        auto read = card_of(card, &pictures);
        if (!read.id.empty()) {
          Row row{{person_kind, read.id, "", vcards::body_text_of(read.person), words_of(read.person)}, {}, {}};
          std::set<std::string> wanted;
          for (const auto& name : read.person.groups) {
            auto known = ids_by_name.find(name);
            if (known == ids_by_name.end()) known = ids_by_name.emplace(name, group_id_of(name)).first;
            wanted.insert(known->second);
            row.groups.emplace_back(known->second, name);
          }
          for (const auto& group : wanted) row.members.push_back(membership_text(read.id, group));
          rows[k] = std::move(row);
        }
      }
      g_object_unref(cards[k]);
    }
  }

  // The queries that together read every card of a book, and how many cards it had when asked: one
  // query for a small book; for a large one, one for each start of its ids after the part all of
  // them share, long enough that no part holds more than a few thousand cards. So no read is larger
  // than that, whatever the book's size, and later parts are read while the first are made into
  // rows. A book whose ids do not part so is read whole.
  std::vector<std::string> parts_of(std::size_t i, std::size_t& count) {
    constexpr std::size_t parted_from = 2000;
    constexpr std::size_t part_size = 5000;
    count = 0;
    auto read = uids_in(i);
    if (!read) return {everyone};  // the whole read that follows says what fails
    const auto& ids = *read;
    count = ids.size();
    if (ids.size() < parted_from) return {everyone};
    const auto [low, high] = std::minmax_element(ids.begin(), ids.end());
    const auto shared = static_cast<std::size_t>(
        std::mismatch(low->begin(), low->end(), high->begin(), high->end()).first - low->begin());
    const auto plain = [](char c) { return g_ascii_isalnum(c) || c == '-' || c == '_' || c == '.' || c == '@' || c == ':'; };
    if (!std::all_of(low->begin(), low->begin() + static_cast<std::ptrdiff_t>(shared), plain)) return {everyone};
    // The ids' starts `depth` characters past the shared part, with how many ids each has.
    const auto starts = [&](std::size_t depth) -> std::optional<std::map<std::string, std::size_t>> {
      std::map<std::string, std::size_t> out;
      for (const auto& id : ids) {
        if (id.size() < shared + depth) return std::nullopt;
        auto start = id.substr(shared, depth);
        if (!std::all_of(start.begin(), start.end(), plain)) return std::nullopt;
        ++out[std::move(start)];
      }
      return out;
    };
    const auto largest = [](const std::map<std::string, std::size_t>& parts) {
      std::size_t most = 0;
      for (const auto& [start, n] : parts) most = std::max(most, n);
      return most;
    };
    auto chosen = starts(1);
    if (!chosen) return {everyone};
    for (std::size_t depth = 2; depth <= 4 && largest(*chosen) > part_size; ++depth) {
      auto deeper = starts(depth);
      if (!deeper) break;
      chosen = std::move(deeper);
    }
    std::vector<std::string> parts;
    for (const auto& [start, n] : *chosen)
      parts.push_back("(beginswith \"id\" \"" + low->substr(0, shared) + start + "\")");
    return parts;
  }

  // One book into the copy: its parts read on a thread of their own, their cards made into rows
  // on a few threads, a chunk each at a time, while this one writes the chunks done, in order.
  std::expected<void, std::string> fill_book(std::size_t book, stores::Filling& into, bool last) {
    std::size_t count = 0;
    const auto parts = parts_of(book, count);
    // Small, so the cards of the last part read are soon made into rows.
    constexpr std::size_t chunk_size = 125;
    struct Chunk {
      std::vector<EContact*> cards;
      std::vector<std::optional<Row>> rows;
      bool built = false;
    };
    std::deque<Chunk> chunks;  // grows as parts are read; what it holds stays in place
    std::mutex lock;
    std::condition_variable moved;
    bool read_all = false;
    std::size_t next = 0, cards_read = 0;
    std::string unread;  // why a part could not be read
    vcards::PictureListing pictures;
    // Cards read and not yet taken to be made into rows: a read waits while there are more, so
    // the memory of cards let go is taken again by the next part's, not fresh memory, which costs
    // more to touch the first time than the reading saves by running ahead.
    constexpr std::size_t read_ahead = 2000 / chunk_size;
    const auto read = [&] {
      for (const auto& part : parts) {
        if (parts.size() > 1) {
          std::unique_lock held(lock);
          moved.wait(held, [&] { return chunks.size() - next <= read_ahead; });
        }
        auto cards = read_cards(book, part.c_str());
        std::lock_guard held(lock);
        if (!cards) unread = cards.error();
        if (cards) {
          cards_read += cards->size();
          for (std::size_t first = 0; first < cards->size(); first += chunk_size)
            chunks.push_back({std::vector<EContact*>(cards->begin() + static_cast<std::ptrdiff_t>(first),
                                                     cards->begin() + static_cast<std::ptrdiff_t>(
                                                                          std::min(cards->size(), first + chunk_size))),
                              {},
                              false});
        }
        moved.notify_all();
      }
      std::lock_guard held(lock);
      read_all = true;
      moved.notify_all();
    };
    const auto build = [&] {
      std::unique_lock held(lock);
      for (;;) {
        moved.wait(held, [&] { return next < chunks.size() || read_all; });
        if (next >= chunks.size()) return;
        auto& chunk = chunks[next++];
        held.unlock();
        std::vector<std::optional<Row>> rows;
        make_rows(chunk.cards, rows, pictures);
        held.lock();
        chunk.rows = std::move(rows);
        chunk.built = true;
        moved.notify_all();
      }
    };
    // One read is made on this thread, as every other call to the book is; parts of a book read
    // straight from its files are read beside the writing.
    const bool parted = parts.size() > 1;
    if (!parted) read();
    std::expected<void, std::string> written;
    where_.reserve(where_.size() + count);
    {
      // Joined before the chunks go, however the writing ends: every card is let go either way.
      std::vector<std::jthread> threads;
      if (parted) threads.emplace_back(read);
      for (std::size_t t = 0, wanted = loading_threads(); t < wanted; ++t) threads.emplace_back(build);
      // Once the last book's parts are all read, its last rows may be a few chunks away: the
      // indexes are made while they are, not after.
      bool index_early = last && parted;
      for (std::size_t c = 0; written;) {
        std::vector<std::optional<Row>> rows;
        bool index_now = false;
        {
          std::unique_lock held(lock);
          moved.wait(held, [&] {
            return (c < chunks.size() && chunks[c].built) || (read_all && (index_early || c >= chunks.size()));
          });
          if (c >= chunks.size()) break;
          if (chunks[c].built)
            rows = std::move(chunks[c++].rows);
          else
            index_now = true;  // woken by the end of the reads while the indexes wait
        }
        if (index_now) {
          index_early = false;
          written = into.index_now();
        } else {
          written = write_rows(book, rows, into);
        }
      }
    }
    // Parts that missed cards (a part that could not be read, say): the book read whole, and the
    // people not written yet written now. A book that cannot be read is lost, and named by every
    // answer until it can be: the others are still read.
    if (written && parted && cards_read < count) {
      if (auto cards = read_cards(book)) {
        std::vector<std::optional<Row>> rows;
        make_rows(*cards, rows, pictures);
        written = write_rows(book, rows, into);
      } else {
        lose(book, cards.error());
      }
    } else if (written && !unread.empty() && !parted) {
      lose(book, unread);
    }
    return written;
  }

  std::expected<void, std::string> write_rows(std::size_t book, std::vector<std::optional<Row>>& rows,
                                              stores::Filling& into) {
    texts_.clear();
    for (auto& row : rows) {
      if (!row || !where_.try_emplace(row->person.id, book).second) continue;
      for (const auto& [id, name] : row->groups)
        if (know_group(id, name))
          texts_.push_back(text_of(Record{group_kind, id, "", std::nullopt, std::nullopt, json{{"name", name}}}));
      texts_.push_back(std::move(row->person));
      std::move(row->members.begin(), row->members.end(), std::back_inserter(texts_));
    }
    return into.records(texts_);
  }

  // The card of a person in its book, or none when no book has it.
  std::expected<eds::Ref<EContact>, std::string> fetch(const std::string& id) {
    auto where = where_.find(id);
    if (where == where_.end()) return eds::Ref<EContact>();
    return fetch_from(where->second, id);
  }

  // The card of a person in this book, or none when the book has none.
  std::expected<eds::Ref<EContact>, std::string> fetch_from(std::size_t book, const std::string& id) {
    eds::Deadline deadline;
    GError* error = nullptr;
    EContact* contact = nullptr;
    EBookClient* client = books_[book].client.get();
    if (!client) return std::unexpected(books_[book].lost.empty() ? "the address book is closed" : books_[book].lost);
    if (!eds::blocking([&] {
          return books_api()->e_book_client_get_contact_sync(client, id.c_str(), &contact, deadline.cancellable(),
                                                             &error);
        })) {
      if (error && g_error_matches(error, books_api()->e_book_client_error_quark(), E_BOOK_CLIENT_ERROR_CONTACT_NOT_FOUND)) {
        g_error_free(error);
        return eds::Ref<EContact>();
      }
      return std::unexpected(call_error(deadline, error, "read a contact"));
    }
    return eds::Ref<EContact>(contact);
  }

  eds::Ref<EContact> new_card(const std::string& id) {
    eds::Ref<EContact> contact(vcards::cards()->e_contact_new());
    auto* attr = vcards::cards()->e_vcard_attribute_new(nullptr, "UID");
    vcards::cards()->e_vcard_attribute_add_value(attr, id.c_str());
    vcards::cards()->e_vcard_append_attribute(as_card(contact.get()), attr);
    return contact;
  }

  // Writes cards to their books: new ones to `book`, the rest where they are. Each book takes its
  // adds, its changes and its removals each in one call, which it takes whole or not at all.
  struct Writes {
    std::map<std::size_t, std::vector<EContact*>> added, modified;
    std::map<std::size_t, std::vector<std::string>> removed;
  };
  // The cards whose calls went out, by book and id, each with whether the book's answer is unknown
  // (the call ran out of time: it may still be taken).
  using Sent = std::map<std::pair<std::size_t, std::string>, bool>;
  // `sent` gains each card whose call went out; a new card the book gave an id of its own is known
  // by that id from then on (given_).
  std::expected<void, std::string> send(const Writes& writes, Sent& sent) {
    const auto& api = *books_api();
    const auto listed = [](const auto& items) {
      GSList* list = nullptr;
      for (auto it = items.rbegin(); it != items.rend(); ++it) list = g_slist_prepend(list, (gpointer)(*it));
      return list;
    };
    // One call for the cards of `ids` in `book`.
    const auto call = [&](std::string_view what, std::size_t book, const std::vector<std::string>& ids,
                          auto&& send_it) -> std::expected<void, std::string> {
      for (const auto& id : ids) sent[{book, id}] = false;
      if (auto refused = eds::refused(what)) return std::unexpected("the address book could not " + std::string(what) +
                                                                    " a contact: " + *refused);
      eds::Deadline deadline;
      GError* error = nullptr;
      EBookClient* client = books_[book].client.get();
      if (eds::blocking([&] { return send_it(client, deadline.cancellable(), &error); })) return {};
      if (deadline.passed())
        for (const auto& id : ids) sent[{book, id}] = true;
      return std::unexpected(call_error(deadline, error, std::string(what) + " a contact"));
    };
    for (const auto& [book, cards] : writes.added) {
      std::vector<std::string> ids;
      for (auto* card : cards) {
        ids.push_back(uid_of(as_card(card)));
        // Where a book gives new cards ids of its own.
        if (auto id = eds::given_id(ids.back()); id != ids.back()) set_uid(as_card(card), id);
      }
      GSList* list = listed(cards);
      GSList* uids = nullptr;
      auto added = call("add", book, ids, [&](EBookClient* client, GCancellable* cancellable, GError** error) {
        return api.e_book_client_add_contacts_sync(client, list, E_BOOK_OPERATION_FLAG_NONE, &uids, cancellable, error);
      });
      g_slist_free(list);
      // The ids the book answers are the people's ids from now on.
      std::size_t k = 0;
      for (GSList* at = uids; at && k < cards.size(); at = at->next, ++k) {
        const char* id = static_cast<const char*>(at->data);
        if (!id || ids[k] == id) continue;
        given_[ids[k]] = id;
        set_uid(as_card(cards[k]), id);
        sent[{book, id}] = false;
      }
      g_slist_free_full(uids, g_free);
      if (!added) return added;
    }
    for (const auto& [book, cards] : writes.modified) {
      std::vector<std::string> ids;
      for (auto* card : cards) ids.push_back(uid_of(as_card(card)));
      GSList* list = listed(cards);
      auto changed = call("modify", book, ids, [&](EBookClient* client, GCancellable* cancellable, GError** error) {
        return api.e_book_client_modify_contacts_sync(client, list, E_BOOK_OPERATION_FLAG_NONE, cancellable, error);
      });
      g_slist_free(list);
      if (!changed) return changed;
    }
    for (const auto& [book, ids] : writes.removed) {
      std::vector<const char*> texts;
      for (const auto& id : ids) texts.push_back(id.c_str());
      GSList* list = listed(texts);
      auto removed = call("remove", book, ids, [&](EBookClient* client, GCancellable* cancellable, GError** error) {
        return api.e_book_client_remove_contacts_sync(client, list, E_BOOK_OPERATION_FLAG_NONE, cancellable, error);
      });
      g_slist_free(list);
      if (!removed) return removed;
    }
    return {};
  }

  // After a save that failed: each card a call went out for put back in its book as it was before
  // (`before`, by book and id; none: it was not there), or owed to the book when it does not answer
  // now.
  // `after` holds what the save sent, by book and id (as given).
  void put_back(const std::map<std::pair<std::size_t, std::string>, std::optional<std::string>>& before,
                const std::map<std::pair<std::size_t, std::string>, std::string>& after,
                const Sent& sent) {
    std::map<std::string, std::string> sent_as;  // the id given -> the id it was sent with
    for (const auto& [from, to] : given_) sent_as[to] = from;
    for (const auto& [at, unknown] : sent) {
      const auto& [book, id] = at;
      const auto original = sent_as.contains(id) ? sent_as[id] : id;
      Undo undo{books_[book].uid, id, std::nullopt, std::nullopt, unknown};
      // A card the book gave another id was not there under that id before.
      if (original == id)
        if (auto it = before.find({book, id}); it != before.end()) undo.card = it->second;
      if (auto it = after.find({book, id}); it != after.end()) undo.sent = it->second;
      if (!restore(undo)) owed_.push_back(std::move(undo));
    }
    given_.clear();
  }

  // After a failed write: the touched people read again from their books, so the copy says what
  // the books hold.
  void reread(const std::vector<std::string>& ids) {
    std::vector<Card> cards;
    std::vector<std::string> gone;
    for (const auto& id : ids) {
      auto card = fetch(id);
      if (!card) continue;
      if (*card)
        cards.push_back(card_of(as_card(card->get())));
      else
        gone.push_back(id);
    }
    take(cards);
    forget(gone);
  }

  std::expected<void, std::string> copy_in(stores::RecordStore& old);

 public:
  bool absent_ = false;  // no data server on this bus

 private:
  stores::ChangeFeed* feed_;
  stores::ChangeFeed quiet_;  // the copy's own: the store tells `feed_` itself, once per change
  std::filesystem::path access_file_;
  std::optional<stores::SqliteRecordStore> copy_;
  std::optional<stores::SqliteRecordStore> access_;
  eds::Ref<ESourceRegistry> registry_;
  std::vector<Book> books_;
  std::optional<std::size_t> default_book_;
  std::unordered_map<std::string, std::size_t> where_;  // person id -> book
  std::filesystem::path groups_file_;                   // the groups the app keeps (kept_groups)
  std::map<std::string, std::string> known_groups_;     // id -> name of the groups the copy has
  std::set<std::string> kept_;                          // names of the groups the file holds
  bool unkept_ = false;                                 // the copy has a group the file does not
  std::vector<std::string> old_groups_;                 // names of the groups of an old private file
  std::vector<stores::RecordText> texts_;               // the rows of a chunk of the first load
  std::map<std::string, std::string> given_;            // ids the books gave the last save's new people
  std::vector<Undo> owed_;                              // what failed saves left, to put back
};

// The group id and the person id of a membership's id.
std::optional<std::pair<std::string, std::string>> membership_ids(const std::string& id) {
  auto pair = json::parse(id, nullptr, false);
  if (!pair.is_array() || pair.size() != 2 || !pair[0].is_string() || !pair[1].is_string()) return std::nullopt;
  return std::pair{pair[0].get<std::string>(), pair[1].get<std::string>()};
}

std::expected<void, std::string> BookStore::apply(const std::vector<Change>& changes) {
  // A read answered beside a save that waits on the data server never writes itself.
  if (eds::serving_beside()) return std::unexpected("another change is still waiting for the address book");
  if (auto lost = lost_problem()) return std::unexpected(*lost);
  pay_owed();
  given_.clear();
  // Groups the save makes get the id of their name, so they are the same group at the next start.
  std::map<std::string, std::string> renamed;   // the service's new id -> the name's id
  std::map<std::string, std::string> names;     // group id -> name, of the groups this save makes
  for (const auto& change : changes)
    if (const auto* record = std::get_if<Record>(&change); record && record->kind == group_kind) {
      const auto name = record->body.is_object() ? record->body.value("name", std::string()) : std::string();
      const auto id = group_id_of(name);
      renamed[record->id] = id;
      names[id] = name;
    }
  const auto group_of = [&](const std::string& id) {
    auto found = renamed.find(id);
    return found == renamed.end() ? id : found->second;
  };
  const auto name_of = [&](const std::string& id) -> std::optional<std::string> {
    if (auto found = names.find(id); found != names.end()) return found->second;
    auto got = copy_->get(group_kind, id);
    if (!got || !*got || !(*got)->body.is_object()) return std::nullopt;
    return (*got)->body.value("name", std::string());
  };

  std::map<std::string, Edit> edits;  // by person id, in id order
  std::vector<Change> rest;           // groups and anything else: the copy's only
  for (const auto& change : changes) {
    if (const auto* record = std::get_if<Record>(&change)) {
      if (record->kind == person_kind) {
        edits[record->id].body = record->body;
        edits[record->id].removed = false;
      } else if (record->kind == member_kind) {
        const auto group = group_of(record->body.is_object() ? record->body.value("group", std::string()) : "");
        auto& edit = edits[record->parent];
        edit.groups_removed.erase(group);
        edit.groups_added.insert(group);
      } else if (record->kind == group_kind) {
        auto kept = *record;
        kept.id = group_of(record->id);
        rest.push_back(std::move(kept));
      } else {
        rest.push_back(change);
      }
    } else if (const auto* removal = std::get_if<stores::Removal>(&change)) {
      if (removal->kind == person_kind) {
        edits[removal->id].removed = true;
      } else if (removal->kind == member_kind) {
        auto ids = membership_ids(removal->id);
        if (!ids) continue;
        auto& edit = edits[ids->second];
        const auto group = group_of(ids->first);
        edit.groups_added.erase(group);
        edit.groups_removed.insert(group);
      } else {
        rest.push_back(change);
      }
    } else if (const auto* picture = std::get_if<stores::Picture>(&change)) {
      if (picture->kind != person_kind) {
        rest.push_back(change);
        continue;
      }
      if (picture->bytes && picture->bytes->size() > vcards::photo_limit)
        return std::unexpected("the picture is too large for the address book");
      auto& edit = edits[picture->id];
      edit.photo = picture->bytes ? vcards::PhotoChange{vcards::PhotoChange::Kind::set, *picture->bytes}
                                  : vcards::PhotoChange{vcards::PhotoChange::Kind::remove, {}};
    }
  }

  Writes writes;
  std::vector<eds::Ref<EContact>> held;
  std::vector<std::string> touched;
  // Each card the save touches as it was (none: not there), to put back if the save fails.
  std::map<std::pair<std::size_t, std::string>, std::optional<std::string>> before;
  for (auto& [id, edit] : edits) {
    touched.push_back(id);
    auto card = fetch(id);
    if (!card) return std::unexpected(card.error());
    if (edit.removed) {
      if (*card) {
        writes.removed[where_.at(id)].push_back(id);
        before[{where_.at(id), id}] = text_of_card(as_card(card->get()));
      }
      // The same person kept in another book too goes from there as well, or the person would be
      // back, read from that book, at the next start. A book that may only be read keeps its card.
      for (std::size_t i = 0; *card && i < books_.size(); ++i) {
        if (i == where_.at(id) || !books_[i].client || !books_[i].writable) continue;
        auto copy = fetch_from(i, id);
        if (!copy) return std::unexpected(copy.error());
        if (*copy) {
          writes.removed[i].push_back(id);
          before[{i, id}] = text_of_card(as_card(copy->get()));
        }
      }
      continue;
    }
    const bool is_new = !*card;
    if (is_new && where_.contains(id)) {
      // Removed by another program since the copy last heard: not made again.
      reread(touched);
      return std::unexpected("another program removed this person from the address book");
    }
    if (is_new) {
      if (!edit.body) continue;  // a membership of someone no book has: nothing to write
      if (!default_book_) return std::unexpected("there is no address book that can be written to");
      *card = new_card(id);
      before[{*default_book_, id}] = std::nullopt;
    } else {
      before[{where_.at(id), id}] = text_of_card(as_card(card->get()));
    }
    auto* evcard = as_card(card->get());
    auto wanted = edit.body ? vcards::person_of_body(*edit.body) : vcards::read(evcard);
    wanted.groups = vcards::read(evcard).groups;
    for (const auto& group : edit.groups_removed)
      if (auto name = name_of(group))
        std::erase(wanted.groups, *name);
    for (const auto& group : edit.groups_added)
      if (auto name = name_of(group); name && std::find(wanted.groups.begin(), wanted.groups.end(), *name) == wanted.groups.end())
        wanted.groups.push_back(*name);
    vcards::write(evcard, wanted, edit.photo);
    if (is_new)
      writes.added[*default_book_].push_back(card->get());
    else
      writes.modified[where_.at(id)].push_back(card->get());
    held.push_back(std::move(*card));
  }

  Sent sent;
  auto written = send(writes, sent);
  if (!written) {
    // What the save sent, as each card went (a new card under the id its book gave it).
    std::map<std::pair<std::size_t, std::string>, std::string> after;
    for (const auto& by : {&writes.added, &writes.modified})
      for (const auto& [book, cards] : *by)
        for (auto* card : cards) after[{book, uid_of(as_card(card))}] = text_of_card(as_card(card));
    // All or nothing: what went in is taken out again, and the copy says what the books hold.
    put_back(before, after, sent);
    reread(touched);
    return written;
  }
  // New people under the ids their book gave them.
  for (const auto& [book, cards] : writes.added)
    for (auto* card : cards) where_[uid_of(as_card(card))] = book;

  // The copy takes the cards as written, as it would read them from the books.
  std::vector<Change> copied = std::move(rest);
  for (const auto& change : copied)
    if (const auto* record = std::get_if<Record>(&change); record && record->kind == group_kind)
      know_group(record->id, record->body.is_object() ? record->body.value("name", std::string()) : std::string());
  for (const auto& card : held) sync(card_of(as_card(card.get())), copied);
  std::set<std::string> removed;  // a person kept in two books is one removal of the copy
  for (const auto& [book, ids] : writes.removed) removed.insert(ids.begin(), ids.end());
  for (const auto& id : removed) {
    where_.erase(id);
    copied.push_back(stores::Removal{person_kind, id});
    if (auto members = memberships_of(*copy_, id))
      for (const auto& member : *members) copied.push_back(stores::Removal{member_kind, member.id});
  }
  // A group the save made that no card names (its person could not be written) is still made, as
  // the service asked.
  if (copied.empty()) return {};
  if (auto applied = copy_->apply(copied); !applied) return applied;
  keep_groups();
  feed_->publish();
  return {};
}

std::expected<void, std::string> BookStore::copy_in(stores::RecordStore& old) {
  if (!default_book_) return std::unexpected("there is no address book that can be written to");
  auto people = old.find({.kind = person_kind});
  if (!people) return std::unexpected(people.error());
  std::map<std::string, std::string> group_names;
  if (auto groups = all_groups(old); groups)
    for (const auto& group : *groups) {
      group_names[group.id] = group.name;
      old_groups_.push_back(group.name);  // kept, with or without members
    }
  std::map<std::string, std::vector<std::string>> groups_of;
  if (auto members = old.find({.kind = member_kind}); members)
    for (const auto& member : *members) {
      auto name = group_names.find(member.body.is_object() ? member.body.value("group", std::string()) : "");
      if (name != group_names.end()) groups_of[member.parent].push_back(name->second);
    }
  // The ids the book has already: a copy that failed part-way left them, and they are replaced.
  auto uids = uids_in(*default_book_);
  if (!uids) return std::unexpected(uids.error());
  const std::set<std::string> there(std::make_move_iterator(uids->begin()), std::make_move_iterator(uids->end()));
  // In batches, each new or replacing the card of the same id: a second copy replaces.
  constexpr std::size_t batch = 200;
  for (std::size_t first = 0; first < people->size(); first += batch) {
    Writes writes;
    std::vector<eds::Ref<EContact>> held;
    for (std::size_t i = first; i < std::min(people->size(), first + batch); ++i) {
      const auto& record = (*people)[i];
      eds::Ref<EContact> card;
      const bool replaced = there.contains(record.id);
      if (replaced) {
        where_[record.id] = *default_book_;
        auto fetched = fetch(record.id);
        if (!fetched) return std::unexpected(fetched.error());
        card = std::move(*fetched);
      }
      if (!card) card = new_card(record.id);
      auto person = vcards::person_of_body(record.body);
      person.groups = groups_of[record.id];
      vcards::PhotoChange photo;
      if (auto bytes = old.picture(person_kind, record.id); bytes && *bytes)
        photo = {vcards::PhotoChange::Kind::set, **bytes};
      vcards::write(as_card(card.get()), person, photo);
      (replaced ? writes.modified : writes.added)[*default_book_].push_back(card.get());
      held.push_back(std::move(card));
    }
    Sent sent;
    if (auto written = send(writes, sent); !written) return written;
  }
  return {};
}

}  // namespace

bool books_opened() { return opened_once; }

std::string group_id_of(std::string_view name) {
  gchar* sum = g_compute_checksum_for_data(G_CHECKSUM_MD5, reinterpret_cast<const guchar*>(name.data()), name.size());
  std::string id = sum;
  g_free(sum);
  return id;
}

std::unique_ptr<stores::RecordStore> open_book_store(stores::ChangeFeed& feed, const std::filesystem::path& old_file,
                                                     const std::filesystem::path& access_file,
                                                     stores::ReopenedStore::Unopened unopened) {
  auto open = [&feed, old_file, access_file]() -> std::expected<std::unique_ptr<stores::RecordStore>, std::string> {
    auto store = std::make_unique<BookStore>(feed, access_file);
    auto opened = store->open(old_file);
    if (!opened)
      return std::unexpected(store->absent_ ? eds::missing_text(service_name)
                                            : service_name + " could not be opened: " + opened.error());
    opened_once = true;
    return store;
  };
  return std::make_unique<stores::ReopenedStore>(std::move(open), std::move(unopened), retry_pause);
}

}  // namespace system_requests::contacts
