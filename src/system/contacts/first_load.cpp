#include "system/contacts/first_load.hpp"

#include "system/contacts/book_store.hpp"
#include "system/contacts/people.hpp"
#include "system/contacts/person_body.hpp"
#include "system/contacts/vcard_pictures.hpp"
#include "system/processors.hpp"

#include <malloc.h>
#include <algorithm>
#include <condition_variable>
#include <deque>
#include <iterator>
#include <map>
#include <mutex>
#include <set>
#include <span>
#include <thread>
#include <unordered_map>

namespace system_requests::contacts {

namespace {

using book_cards::as_card;

// Threads that make the rows beside the one reading the book and the one writing the rows: one
// for each processor this program may run on but two, at least two, at most seven. Making rows is
// the longest of the three: with one such thread on two processors the writer waits for it most
// of the load while the reader is done early.
std::size_t loading_threads() {
  return static_cast<std::size_t>(std::clamp(static_cast<int>(processors_allowed()) - 2, 2, 7));
}

// A card as the first load writes it: the person, its groups and memberships.
struct Row {
  stores::RecordText person;
  std::vector<std::pair<std::string, std::string>> groups;  // id, name, in the card's order
  std::vector<stores::RecordText> members;
};

// Only people are searched by words; groups and memberships are given none.
stores::RecordText text_of(const stores::Record& record) {
  return {record.kind, record.id, record.parent,
          record.body.dump(-1, ' ', false, stores::json::error_handler_t::replace),
          record.kind == person_kind ? std::optional(record.words) : std::nullopt};
}

// Makes the rows of some cards and lets go of the cards. Runs on a loading thread: it touches
// nothing of the store.
void make_rows(std::span<EContact* const> cards, std::vector<std::optional<Row>>& rows,
               vcards::PictureListing& pictures) {
  rows.resize(cards.size());
  // Most cards of a book name the same few groups: each name's id is worked out once a chunk.
  std::unordered_map<std::string, std::string> ids_by_name;
  for (std::size_t k = 0; k < cards.size(); ++k) {
    auto* card = as_card(cards[k]);
    if (!book_cards::is_list(card)) {
      auto read = book_cards::card_of(card, &pictures);
      if (!read.id.empty()) {
        Row row{
            {person_kind, read.id, "", vcards::body_text_of(read.person), book_cards::words_of(read.person)}, {}, {}};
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
std::vector<std::string> parts_of(Books& books, std::size_t i, std::size_t& count) {
  constexpr std::size_t parted_from = 2000;
  constexpr std::size_t part_size = 5000;
  count = 0;
  auto read = books.uids_in(i);
  if (!read) return {everyone};  // the whole read that follows says what fails
  const auto& ids = *read;
  count = ids.size();
  if (ids.size() < parted_from) return {everyone};
  const auto [low, high] = std::minmax_element(ids.begin(), ids.end());
  const auto shared = static_cast<std::size_t>(
      std::mismatch(low->begin(), low->end(), high->begin(), high->end()).first - low->begin());
  const auto plain = [](char c) {
    return g_ascii_isalnum(c) || c == '-' || c == '_' || c == '.' || c == '@' || c == ':';
  };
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

class Loader {
 public:
  Loader(Books& books, PeopleCopy& copy, BookGroups& groups) : books_(books), copy_(copy), groups_(groups) {}

  std::expected<void, std::string> fill_book(std::size_t book, stores::Filling& into, bool last);

 private:
  std::expected<void, std::string> write_rows(std::size_t book, std::vector<std::optional<Row>>& rows,
                                              stores::Filling& into);

  Books& books_;
  PeopleCopy& copy_;
  BookGroups& groups_;
  std::vector<stores::RecordText> texts_;  // the rows of a chunk, their room kept from chunk to chunk
};

// One book into the copy: its parts read on a thread of their own, their cards made into rows
// on a few threads, a chunk each at a time, while this one writes the chunks done, in order.
std::expected<void, std::string> Loader::fill_book(std::size_t book, stores::Filling& into, bool last) {
  std::size_t count = 0;
  const auto parts = parts_of(books_, book, count);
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
      auto cards = books_.read_cards(book, part.c_str());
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
  auto& where = copy_.where();
  where.reserve(where.size() + count);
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
    if (auto cards = books_.read_cards(book)) {
      std::vector<std::optional<Row>> rows;
      make_rows(*cards, rows, pictures);
      written = write_rows(book, rows, into);
    } else {
      books_.lose(book, cards.error());
    }
  } else if (written && !unread.empty() && !parted) {
    books_.lose(book, unread);
  }
  return written;
}

std::expected<void, std::string> Loader::write_rows(std::size_t book, std::vector<std::optional<Row>>& rows,
                                                    stores::Filling& into) {
  auto& where = copy_.where();
  texts_.clear();
  for (auto& row : rows) {
    if (!row || !where.try_emplace(row->person.id, book).second) continue;
    for (const auto& [id, name] : row->groups)
      if (groups_.know(id, name)) texts_.push_back(text_of(group_record(id, name)));
    texts_.push_back(std::move(row->person));
    std::move(row->members.begin(), row->members.end(), std::back_inserter(texts_));
  }
  return into.records(texts_);
}

}  // namespace

std::expected<void, std::string> load_books(Books& books, PeopleCopy& copy, BookGroups& groups) {
  groups.forget_all();
  std::expected<void, std::string> loaded;
  {
    Loader loader(books, copy, groups);
    loaded = copy.store().fill([&](stores::Filling& into) -> std::expected<void, std::string> {
      for (std::size_t i = 0; i < books.size(); ++i)
        if (books[i].open())
          if (auto filled = loader.fill_book(i, into, i + 1 == books.size()); !filled) return filled;
      return {};
    });
  }
  // The cards read and the rows made went back to the heaps of the loading threads, which keep
  // their free pages until those threads' heaps are used again: most never are. Handed back now,
  // so an opened book holds its copy and not the room its first load needed.
  ::malloc_trim(0);
  return loaded;
}

}  // namespace system_requests::contacts
