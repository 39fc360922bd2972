#include "system/contacts/book_store.hpp"

#include "eds/calls.hpp"
#include "system/contacts/book_copy.hpp"
#include "system/contacts/book_groups.hpp"
#include "system/contacts/book_writer.hpp"
#include "system/contacts/books.hpp"
#include "system/contacts/first_load.hpp"
#include "system/contacts/kept_groups.hpp"
#include "system/contacts/owed_cards.hpp"
#include "system/contacts/people.hpp"
#include "system/contacts/vcard_reading.hpp"
#include "system/stores/retired_stores.hpp"

#include <atomic>
#include <cstdio>

namespace system_requests::contacts {

namespace {

using stores::Access;
using stores::Change;
using stores::Record;

std::atomic<bool> opened_once{false};

const std::string service_name = "Contacts";

// The books, their copy and its groups, the writer of saves and what failed saves owe, put
// together behind the record store's calls. Every query but a person's picture is answered from
// the copy; every one is refused with the names of the books that cannot be read while there are.
class BookStore final : public stores::RecordStore {
 public:
  BookStore(stores::ChangeFeed& feed, std::filesystem::path access_file)
      : access_file_(std::move(access_file)),
        groups_(access_file_.parent_path() / kept_groups::file_name),
        copy_(feed, groups_),
        books_(copy_.watcher()),
        owed_(books_, access_file_.parent_path() / "take-back-contacts.json"),
        writer_(books_, copy_, groups_, owed_) {
    copy_.read_from(books_);
  }

  ~BookStore() override {
    if (books_.registry()) g_signal_handlers_disconnect_by_data(books_.registry(), this);
  }

  // Connects to every enabled book, copies an old private file in, and loads the copy.
  std::expected<void, std::string> open(const std::filesystem::path& old_file) {
    if (auto made = copy_.make(); !made) return made;
    const auto& cards_api = vcards::cards();
    if (!cards_api) return std::unexpected(cards_api.error());
    if (auto opened = books_.open(absent_); !opened) return opened;
    // What an earlier run left owed is taken back before anything is read.
    owed_.read_earlier();
    owed_.pay();

    if (auto retired = stores::retire(old_file, access_file_, {"contacts"},
                                      [this](stores::RecordStore& old) { return writer_.copy_in(old); });
        !retired)
      std::fprintf(stderr, "%s\n", retired.error().c_str());

    for (std::size_t i = 0; i < books_.size(); ++i)
      if (books_[i].open())
        if (auto watched = books_.watch(i); !watched) books_.lose(i, watched.error());
    auto loaded = load_books(books_, copy_, groups_);
    if (!loaded) return loaded;
    groups_.bring_back(copy_.store());
    // A book added, removed, turned on or off while the app runs (an online account, say).
    for (const char* signal : {"source-added", "source-removed", "source-enabled", "source-disabled"})
      g_signal_connect(books_.registry(), signal, G_CALLBACK(&BookStore::on_source), this);
    return {};
  }

  std::expected<std::vector<Record>, std::string> find(const stores::Query& query) override {
    if (auto lost = books_.lost_problem()) return std::unexpected(*lost);
    return copy_.store().find(query);
  }
  std::expected<void, std::string> each_stored(const stores::Query& query,
                                               const std::function<bool(const stores::StoredView&)>& visit) override {
    if (auto lost = books_.lost_problem()) return std::unexpected(*lost);
    return copy_.store().each_stored(query, visit);
  }
  std::expected<std::optional<Record>, std::string> get(const std::string& kind, const std::string& id) override {
    if (auto lost = books_.lost_problem()) return std::unexpected(*lost);
    return copy_.store().get(kind, id);
  }
  std::expected<std::vector<std::string>, std::string> ids_after(const std::string& kind, const std::string& after,
                                                                 std::size_t limit) override {
    if (auto lost = books_.lost_problem()) return std::unexpected(*lost);
    return copy_.store().ids_after(kind, after, limit);
  }
  std::expected<std::vector<std::string>, std::string> search(const std::string& kind, const std::string& match,
                                                              std::size_t limit) override {
    if (auto lost = books_.lost_problem()) return std::unexpected(*lost);
    return copy_.store().search(kind, match, limit);
  }
  // A person's picture, read from the card as its book has it now.
  std::expected<std::optional<std::string>, std::string> picture(const std::string& kind,
                                                                 const std::string& id) override {
    if (auto lost = books_.lost_problem()) return std::unexpected(*lost);
    if (kind != person_kind) return copy_.store().picture(kind, id);
    auto card = copy_.fetch(id);
    if (!card) return std::unexpected(card.error());
    std::optional<std::string> photo;
    if (*card) vcards::read(book_cards::as_card(card->get()), &photo);
    return photo;
  }
  std::expected<std::vector<std::string>, std::string> unworded(const std::string& kind) override {
    if (auto lost = books_.lost_problem()) return std::unexpected(*lost);
    return copy_.store().unworded(kind);
  }
  std::expected<void, std::string> set_words(const std::string& kind, const std::string& id,
                                             const std::string& words) override {
    if (auto lost = books_.lost_problem()) return std::unexpected(*lost);
    return copy_.store().set_words(kind, id, words);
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

  std::expected<void, std::string> apply(const std::vector<Change>& changes) override {
    // A read answered beside a save that waits on the data server never writes itself.
    if (eds::serving_beside()) return std::unexpected("another change is still waiting for the address book");
    if (auto lost = books_.lost_problem()) return std::unexpected(*lost);
    return writer_.apply(changes);
  }

  std::string id_given(const std::string&, const std::string& id) override { return writer_.id_given(id); }

  // Books whose data server process ended are connected and read again, books that could not be
  // read are tried again once a pause is over, and what failed saves owe is put back.
  std::expected<bool, std::string> changed_elsewhere() override {
    // The registry's signals tell of books added after it was made, but not of one it found when
    // made being turned off: its books are compared at each look, in memory.
    if (books_.registry()) follow_sources();
    const bool revived = revive();
    // What failed saves owe is put back by looks and by saves, never by a read: a book that does not
    // answer would hold the read.
    if (!eds::RequestTime::due()) owed_.pay();
    return revived;
  }
  // While a book could not be read, until its pause is over; while a failed save owes a book its
  // undoing, soon. Otherwise the views' signals and the registry's are the only news.
  std::optional<std::chrono::milliseconds> next_look() override {
    std::optional<std::chrono::milliseconds> next;
    const auto sooner = [&](Books::Clock::duration after) {
      const auto ms = std::chrono::ceil<std::chrono::milliseconds>(std::max(after, Books::Clock::duration::zero()));
      if (!next || ms < *next) next = ms;
    };
    if (owed_.owes()) sooner(std::chrono::seconds(1));
    if (auto retry = books_.next_retry()) sooner(*retry);
    return next;
  }

  bool absent_ = false;  // no data server on this bus

 private:
  std::expected<stores::SqliteRecordStore*, std::string> access_store() {
    if (!access_) {
      auto opened = stores::SqliteRecordStore::open(access_file_);
      if (!opened) return std::unexpected(opened.error());
      access_.emplace(std::move(*opened));
    }
    return &*access_;
  }

  // Books connected again are read whole; either that or a book lost now is a change.
  bool revive() {
    bool again = false;
    for (const auto i : books_.reconnect()) {
      if (auto read = copy_.read_whole(i); !read) {
        books_.lose(i, read.error());
        continue;
      }
      again = true;
    }
    if (again) copy_.publish();
    return again;
  }

  static void on_source(ESourceRegistry*, ESource*, gpointer self) { static_cast<BookStore*>(self)->follow_sources(); }

  // Brings the open books to the enabled ones: a book gone or turned off takes its people out of
  // the copy (or shows them from another book that keeps them), a new one brings its people in;
  // either is reported as a change.
  void follow_sources() {
    const auto added = books_.follow_sources([&](std::size_t index, const std::string& uid) {
      owed_.drop_book(uid);
      std::vector<std::string> gone;
      for (const auto& [id, at] : copy_.where())
        if (at == index) gone.push_back(id);
      copy_.fall_back(gone, index);
    });
    for (const auto index : added) {
      if (!books_[index].open()) continue;
      if (auto read = copy_.read_new_book(index); !read) {
        books_.lose(index, read.error());
        copy_.publish();
      }
    }
  }

  std::filesystem::path access_file_;
  std::optional<stores::SqliteRecordStore> access_;
  BookGroups groups_;
  PeopleCopy copy_;
  Books books_;  // after the copy, whose views it lets go of first
  OwedCards owed_;
  BookWriter writer_;
};

}  // namespace

bool books_opened() { return opened_once; }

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
  return std::make_unique<stores::ReopenedStore>(std::move(open), std::move(unopened), stores::reconnect_pause);
}

std::unique_ptr<stores::RecordStore> open_books(stores::StoreSite site) {
  return open_book_store(site.feed, site.file, site.folder / stores::access_file_name, std::move(site.unopened));
}

}  // namespace system_requests::contacts
