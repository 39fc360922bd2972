#pragma once
// The address-book store's first load: every open book's people into the empty copy, in the
// books' order (a person kept in two books is the first one's). A large book is read in parts, on
// a thread of its own, while a few threads make the cards into rows, a chunk each at a time, and
// the calling thread writes the chunks done, in order. A book that cannot be read is lost.

#include "system/contacts/book_copy.hpp"
#include "system/contacts/book_groups.hpp"
#include "system/contacts/books.hpp"

#include <expected>
#include <string>

namespace system_requests::contacts {

std::expected<void, std::string> load_books(Books& books, PeopleCopy& copy, BookGroups& groups);

}  // namespace system_requests::contacts
