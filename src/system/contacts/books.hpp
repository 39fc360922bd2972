#pragma once
// The address books the Contacts store reads: each enabled book's connection (stores::Connection),
// kept in slots whose indexes stay while the store runs. A book whose client cannot be opened,
// read or watched is lost (named by every answer) until it is connected again; a book whose data
// server process ended is connected again at the next look. Also the calls the store makes to one
// book.

#include "eds/eds.hpp"
#include "lazy_library/lazy_library.hpp"
#include "system/stores/connection.hpp"

#include <libebook/libebook.h>

#include <chrono>
#include <expected>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace system_requests::contacts {

// clang-format off
#define EDS_BOOK_FUNCTIONS(X)                                                                                   \
  X(e_book_client_connect_sync) X(e_book_client_get_contacts_sync) X(e_book_client_get_contact_sync)           \
  X(e_book_client_add_contacts_sync) X(e_book_client_modify_contacts_sync) X(e_book_client_remove_contacts_sync) \
  X(e_book_client_get_view_sync) X(e_book_client_view_set_flags) X(e_book_client_view_start)                     \
  X(e_book_client_error_quark) X(e_book_client_get_contacts_uids_sync) X(e_book_client_connect_direct_sync)
// clang-format on

// The address-book client functions, from libebook: opened at the first use.
struct BookCalls {
  EDS_BOOK_FUNCTIONS(TOVRA_LAZY_MEMBER)
};
const std::expected<BookCalls, std::string>& book_calls();

// The query of every card.
inline constexpr const char* everyone = "(contains \"x-evolution-any-field\" \"\")";

// A failed call's text, told apart from one that ran out of time.
std::string call_error(const eds::Deadline& deadline, GError* error, std::string_view what);

class Books {
 public:
  using Clock = std::chrono::steady_clock;

  // A slot: an open book, a book that could not be read (`lost` says why), or, with no uid, a slot
  // a book that went left free.
  struct Book : stores::ConnectionOf<EBookClient, EBookClientView> {
    std::string name;
    bool direct = false;  // read straight from the book's files
  };

  // What a view tells: cards added or changed, and ids removed. `data` is handed to both.
  struct Watcher {
    gpointer data = nullptr;
    void (*cards)(EBookClientView* view, const GSList* contacts, gpointer data) = nullptr;
    void (*removed)(EBookClientView* view, const GSList* uids, gpointer data) = nullptr;
  };

  explicit Books(Watcher watcher) : watcher_(watcher) {}
  // No view is stopped: that waits on the data server, which may hang; letting go ends it there.
  ~Books();
  Books(const Books&) = delete;
  Books& operator=(const Books&) = delete;

  // Connects to every enabled book (one that cannot be opened stays, lost). `absent` is set when
  // there is no data server at all.
  std::expected<void, std::string> open(bool& absent);
  ESourceRegistry* registry() const { return registry_.get(); }

  std::size_t size() const { return books_.size(); }
  Book& operator[](std::size_t i) { return books_[i]; }
  const Book& operator[](std::size_t i) const { return books_[i]; }
  // The slot of the book of this uid.
  std::optional<std::size_t> index_of(std::string_view uid) const;
  // The book whose view this is.
  std::optional<std::size_t> of_view(EBookClientView* view) const;
  // New people go to the registry's default book when it can be written, else the first that can.
  std::optional<std::size_t> default_book() const { return default_book_; }

  // A book that cannot be read now: its client let go of, the reason kept for every answer.
  void lose(std::size_t index, std::string why);
  // Why the store cannot answer now: the books that could not be read, each named.
  std::optional<std::string> lost_problem() const;
  // Starts the view of an open book.
  std::expected<void, std::string> watch(std::size_t index);

  // The books whose data server process ended, and those lost whose pause is over, connected and
  // watched again; the indexes of those now open. The earlier view and client are let go of.
  std::vector<std::size_t> reconnect();
  // Brings the slots to the enabled books: `close` is told the index and uid of each slot freed,
  // and the indexes of the books added are returned, each open and watched or lost.
  template <class Close>
  std::vector<std::size_t> follow_sources(Close&& close) {
    auto enabled = enabled_now();
    for (std::size_t i = 0; i < books_.size(); ++i)
      if (!books_[i].uid.empty() && !enabled.uids.contains(books_[i].uid)) {
        const std::string uid = books_[i].uid;
        free(i);
        close(i, uid);
      }
    std::vector<std::size_t> added;
    added.reserve(enabled.added.size());
    for (const auto& source : enabled.added) added.push_back(add(source.get()));
    choose_default();
    return added;
  }
  // How long until a lost book's pause is over, of the soonest one.
  std::optional<Clock::duration> next_retry() const;

  // The cards of a book, or why it cannot be read.
  std::expected<std::vector<EContact*>, std::string> read_cards(std::size_t i, const char* query = everyone);
  // The ids of every card of a book.
  std::expected<std::vector<std::string>, std::string> uids_in(std::size_t i);
  // The card of a person in this book, or none when the book has none.
  std::expected<eds::Ref<EContact>, std::string> fetch_from(std::size_t i, const std::string& id);

 private:
  struct Enabled {
    std::set<std::string> uids;
    std::vector<eds::Ref<ESource>> added;  // not in a slot yet
  };
  Enabled enabled_now() const;
  // A slot for this source, connected.
  Book connected(ESource* source) const;
  // Connects a book's client, its reads straight from the book's files where the backend allows
  // it; a book that cannot be opened is lost.
  void connect(Book& book) const;
  // Into a free slot (so the indexes of the others stay), watched when it opened.
  std::size_t add(ESource* source);
  void free(std::size_t i);
  void choose_default();

  Watcher watcher_;
  eds::Ref<ESourceRegistry> registry_;
  std::vector<Book> books_;
  std::optional<std::size_t> default_book_;
};

}  // namespace system_requests::contacts
