#pragma once
// The Contacts service's records on the desktop's address books (the data server's address-book
// sources, shared with the desktop's contacts and mail programs and its online accounts).
//
// The books are the truth; every query but a person's picture (read from the card when asked: the
// copy keeps only whether there is one) is answered from a copy in memory, loaded once at open
// with a read of each enabled book (in parts, so no read is larger than a few thousand cards) and
// kept current by a view of each book, whose signals arrive on the store worker's context. A book
// whose data server process ended is connected and read again; one that cannot be read is named
// by every answer until it can. A save is all or nothing: what went in of a save that failed is
// taken out again, at once or once the book answers again. People are cards; a person's groups are the card's
// categories (a group's id is made from its name, so it is the same at every start and in every
// book, and a membership is a change of the person only; every group is also kept by name in the
// app's own file beside the access records, so one left with no member lasts); pictures are the
// card's photo.
// Access records are the app's own, in a file of the stores' folder.

#include "eds/eds.hpp"
#include "system/stores/record_store.hpp"
#include "system/stores/reopened_store.hpp"
#include "system/stores/stored_service.hpp"

#include <filesystem>
#include <memory>
#include <string>

namespace system_requests::contacts {

// The address books, opened on the calling thread (the Contacts worker) at the store's first use
// (see ReopenedStore, which `unopened` tells what is known before). Records of an old private
// store at `old_file` are copied into the default book once, and that file is moved aside.
// Without the data server the store answers every call with the problem text that says so, and
// looks for it again at a later call, so a data server that starts late is used without a restart.
std::unique_ptr<stores::RecordStore> open_book_store(stores::ChangeFeed& feed, const std::filesystem::path& old_file,
                                                     const std::filesystem::path& access_file,
                                                     stores::ReopenedStore::Unopened unopened = {});

// The book store as the Contacts worker opens it (see stores::StoredService): the service's own
// file is the old private store.
std::unique_ptr<stores::RecordStore> open_books(stores::StoreSite site);

// True once a book store of this process opened the books: from then on the access record can be
// read straight from its file, with no job on the Contacts worker (which may be waiting on the
// person's answer). Until then the worker's store says whether the data server is there.
bool books_opened();

// The id of the group of this name.
std::string group_id_of(std::string_view name);

}  // namespace system_requests::contacts
