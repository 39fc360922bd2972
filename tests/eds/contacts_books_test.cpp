// The Contacts records on several address books of the data server: every enabled book read, a
// book added, turned off, on and removed while open followed, a person kept in two books, and a
// large book read in parts.

#include "support/contacts_books.hpp"
#include "support/default_source.hpp"
#include "support/other_address_book.hpp"
#include "system/contacts/book_store.hpp"
#include "system/contacts/people.hpp"
#include "system/stores/change_feed.hpp"

#include <libebook/libebook.h>

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

namespace {

using namespace system_requests;
using namespace testsupport::books;
using contacts::person_kind;
using testsupport::card;
using testsupport::OtherProgram;

// Each case below has a data server of its own: the source registry of this version can fail
// when a book is made just after others were removed.
void with_registry(const std::function<void(ESourceRegistry*)>& body) {
  auto [registry, source, problem] = testsupport::default_source(testsupport::DefaultKind::address_book);
  ASSERT_TRUE(source) << problem;
  g_object_unref(source);
  body(registry);
  g_object_unref(registry);
}

// A local book of its own, made through the registry as the desktop's contacts program makes one.
class LocalBook {
 public:
  LocalBook(ESourceRegistry* registry, const char* name) : registry_(registry) {
    GError* error = nullptr;
    ESource* made = e_source_new(nullptr, nullptr, &error);
    EXPECT_TRUE(made) << error->message;
    e_source_set_parent(made, "local-stub");
    e_source_set_display_name(made, name);
    e_source_backend_set_backend_name(
        static_cast<ESourceBackend*>(e_source_get_extension(made, E_SOURCE_EXTENSION_ADDRESS_BOOK)), "local");
    EXPECT_TRUE(e_source_registry_commit_source_sync(registry_, made, nullptr, &error)) << error->message;
    uid_ = e_source_get_uid(made);
    g_object_unref(made);
    EXPECT_TRUE(
        run_until([&] { return (source_ = e_source_registry_ref_source(registry_, uid_.c_str())) != nullptr; }));
    // The address-book service may hear of the new book a moment after this registry does.
    EXPECT_TRUE(run_until([&] {
      g_clear_error(&error);
      client_ = E_BOOK_CLIENT(e_book_client_connect_sync(source_, static_cast<guint32>(-1), nullptr, &error));
      return client_ != nullptr;
    })) << error->message;
  }
  ~LocalBook() {
    if (client_) g_object_unref(client_);
    if (source_) {
      if (!removed_) e_source_remove_sync(source_, nullptr, nullptr);
      g_object_unref(source_);
    }
  }
  void add(const std::string& vcard) {
    EContact* contact = e_contact_new_from_vcard(vcard.c_str());
    GError* error = nullptr;
    EXPECT_TRUE(e_book_client_add_contact_sync(client_, contact, E_BOOK_OPERATION_FLAG_NONE, nullptr, nullptr, &error))
        << error->message;
    g_object_unref(contact);
  }
  void remove_card(const std::string& uid) {
    GError* error = nullptr;
    EXPECT_TRUE(
        e_book_client_remove_contact_by_uid_sync(client_, uid.c_str(), E_BOOK_OPERATION_FLAG_NONE, nullptr, &error))
        << error->message;
  }
  void turn_off() { enable(false); }
  void enable(bool on) {
    GError* error = nullptr;
    e_source_set_enabled(source_, on);
    EXPECT_TRUE(e_source_write_sync(source_, nullptr, &error)) << error->message;
  }
  void remove() {
    GError* error = nullptr;
    EXPECT_TRUE(e_source_remove_sync(source_, nullptr, &error)) << error->message;
    removed_ = true;
  }
  EBookClient* client() const { return client_; }
  std::string nickname(const std::string& uid) {
    EContact* contact = nullptr;
    if (!e_book_client_get_contact_sync(client_, uid.c_str(), &contact, nullptr, nullptr)) return {};
    const auto* text = static_cast<const char*>(e_contact_get_const(contact, E_CONTACT_NICKNAME));
    std::string out = text ? text : "";
    g_object_unref(contact);
    return out;
  }

 private:
  ESourceRegistry* registry_;
  std::string uid_;
  ESource* source_ = nullptr;
  EBookClient* client_ = nullptr;
  bool removed_ = false;
};

// Every enabled book is read, and a person is changed in the book that holds them.
TEST(ContactsBook, PeopleOfEveryBookAndEachChangedWhereItIs) {
  if (data_server_absent()) GTEST_SKIP() << "this bus has no data server";
  with_registry([&](ESourceRegistry* registry) {
    LocalBook club(registry, "Club");
    club.add(card({"UID:club-1", "N:Curie;Marie;;;", "FN:Marie Curie"}));

    Folder folder;
    Counted counted;
    auto store = contacts::open_book_store(counted.feed, folder / "contacts.sqlite", folder / "access.sqlite");
    auto record = store->get(person_kind, "club-1").value();
    ASSERT_TRUE(record.has_value());
    EXPECT_EQ(record->body["family_name"], "Curie");
    record->body["nickname"] = "Madame";
    ASSERT_TRUE(store->apply({*record}));

    EXPECT_EQ(club.nickname("club-1"), "Madame");
    OtherProgram other;  // the default book
    EXPECT_EQ(other.text("club-1"), "");
  });
}

TEST(ContactsBook, ABookAddedTurnedOffOnAndRemovedWhileOpenIsFollowed) {
  if (data_server_absent()) GTEST_SKIP() << "this bus has no data server";
  Folder folder;
  Counted counted;
  auto store = contacts::open_book_store(counted.feed, folder / "contacts.sqlite", folder / "access.sqlite");
  ASSERT_TRUE(store->ids_after(person_kind, "", 1).has_value());
  int mark = counted.heard.load();

  with_registry([&](ESourceRegistry* registry) {
    LocalBook choir(registry, "Choir");
    choir.add(card({"UID:choir-1", "N:Lind;Jenny;;;", "FN:Jenny Lind"}));

    const auto present = [&] {
      auto got = store->get(person_kind, "choir-1");
      return got && got->has_value();
    };
    // Each step of the book is seen without a reopen, and reported.
    struct Step {
      const char* what;
      std::function<void()> act;
      bool there;
    };
    const std::vector<Step> steps{
        {"added", [] {}, true},
        {"turned off", [&] { choir.enable(false); }, false},
        {"turned on", [&] { choir.enable(true); }, true},
        {"removed", [&] { choir.remove(); }, false},
    };
    // The store also looks once a second, as the app's store worker has it do: the registry's
    // signals are its quick way of hearing, and under load a step has been seen not to come through
    // them; a look follows the registry, and tries again a book that could not be opened.
    auto looked = std::chrono::steady_clock::now();
    const auto look = [&] {
      if (std::chrono::steady_clock::now() - looked < std::chrono::seconds(1)) return;
      (void)store->changed_elsewhere();
      looked = std::chrono::steady_clock::now();
    };
    for (const auto& step : steps) {
      step.act();
      EXPECT_TRUE(run_until([&] {
        look();
        return present() == step.there && counted.heard > mark;
      })) << step.what;
      mark = counted.heard.load();
      if (step.there) {
        EXPECT_EQ(read_back(*store, "choir-1").family_name, "Lind") << step.what;
      }
    }
    // The other books are as they were, and a new person still goes to a book that stays.
    ASSERT_TRUE(store->apply({person("after-choir", {{"given_name", "Clara"}, {"family_name", "Schumann"}})}));
    EXPECT_FALSE(OtherProgram().text("after-choir").empty());
  });
}

// The same person in a "Work" and a "Home" book, each card with its book's nickname, and a store
// open on both, which shows the person from one of them.
struct TwoBooks {
  TwoBooks(ESourceRegistry* registry, std::string person_id)
      : id(std::move(person_id)), first(registry, "Work"), second(registry, "Home") {
    const std::string uid = "UID:" + id;
    first.add(card({uid.c_str(), "N:Meitner;Lise;;;", "FN:Lise Meitner", "NICKNAME:from work"}));
    second.add(card({uid.c_str(), "N:Meitner;Lise;;;", "FN:Lise Meitner", "NICKNAME:from home"}));
    store = contacts::open_book_store(counted.feed, folder / "contacts.sqlite", folder / "access.sqlite");
  }
  std::string nickname() {
    auto got = store->get(person_kind, id);
    return got && *got ? (**got).body.value("nickname", std::string("?")) : std::string();
  }
  bool shown_from_work() { return nickname() == "from work"; }
  LocalBook& shown_book() { return shown_from_work() ? first : second; }
  LocalBook& other_book() { return shown_from_work() ? second : first; }

  std::string id;
  LocalBook first, second;
  Folder folder;
  Counted counted;
  std::unique_ptr<stores::RecordStore> store;
};

// A person kept in two books is shown from one of them; when that copy goes (its book removed or
// turned off, or the card removed there) the person stays, read from the other book, and is
// changed there from then on.
void shown_copy_goes(const std::function<void(LocalBook&)>& take_away) {
  with_registry([&](ESourceRegistry* registry) {
    TwoBooks books(registry, "twice-1");
    const std::string shown = books.nickname();
    ASSERT_TRUE(shown == "from work" || shown == "from home") << shown;
    auto& shown_book = books.shown_book();
    auto& other_book = books.other_book();
    const std::string other = shown == "from work" ? "from home" : "from work";
    // Both books' views are heard from before anything is taken away.
    shown_book.add(card({"UID:shown-later", "FN:Shown Later"}));
    other_book.add(card({"UID:other-later", "FN:Other Later"}));
    ASSERT_TRUE(run_until([&] {
      return books.store->get(person_kind, "shown-later").value().has_value() &&
             books.store->get(person_kind, "other-later").value().has_value();
    }));

    const int mark = books.counted.heard.load();
    take_away(shown_book);
    EXPECT_TRUE(run_until([&] { return books.nickname() == other && books.counted.heard.load() > mark; }))
        << "shown: \"" << books.nickname() << "\"";
    // Still there after a while, not taken out by a late signal of the book that went.
    for (int i = 0; i < 50; ++i) g_main_context_iteration(nullptr, FALSE);
    EXPECT_EQ(books.nickname(), other);

    auto record = books.store->get(person_kind, "twice-1").value();
    ASSERT_TRUE(record.has_value());
    record->body["nickname"] = "changed";
    ASSERT_TRUE(books.store->apply({*record}));
    EXPECT_EQ(other_book.nickname("twice-1"), "changed");
    EXPECT_EQ(books.nickname(), "changed");
  });
}

TEST(ContactsBook, APersonInTwoBooksStaysFromTheOtherWhenTheShownBookIsRemoved) {
  if (data_server_absent()) GTEST_SKIP() << "this bus has no data server";
  shown_copy_goes([](LocalBook& book) { book.remove(); });
}

TEST(ContactsBook, APersonInTwoBooksStaysFromTheOtherWhenTheShownBookIsTurnedOff) {
  if (data_server_absent()) GTEST_SKIP() << "this bus has no data server";
  shown_copy_goes([](LocalBook& book) { book.turn_off(); });
}

TEST(ContactsBook, APersonInTwoBooksStaysFromTheOtherWhenTheShownCardIsRemoved) {
  if (data_server_absent()) GTEST_SKIP() << "this bus has no data server";
  shown_copy_goes([](LocalBook& book) { book.remove_card("twice-1"); });
}

// The other book's copy going leaves the shown one alone.
TEST(ContactsBook, APersonInTwoBooksKeepsTheShownCopyWhenTheOtherCardGoes) {
  if (data_server_absent()) GTEST_SKIP() << "this bus has no data server";
  with_registry([&](ESourceRegistry* registry) {
    TwoBooks books(registry, "twice-2");
    const std::string shown = books.nickname();
    auto& other_book = books.other_book();
    other_book.remove_card("twice-2");
    // A later card of the same book shows the removal has been heard by then (a book tells its
    // views in order).
    other_book.add(card({"UID:after-twice", "FN:After"}));
    ASSERT_TRUE(run_until([&] { return books.store->get(person_kind, "after-twice").value().has_value(); }));
    EXPECT_EQ(books.nickname(), shown);
  });
}

// Removing a person kept in two books removes them from both: they do not come back, read from
// the other book, at the next start.
TEST(ContactsBook, APersonInTwoBooksRemovedIsGoneFromBoth) {
  if (data_server_absent()) GTEST_SKIP() << "this bus has no data server";
  with_registry([&](ESourceRegistry* registry) {
    Folder folder;
    {
      TwoBooks books(registry, "twice-3");
      ASSERT_TRUE(books.store->get(person_kind, "twice-3").value().has_value());
      ASSERT_TRUE(books.store->apply({stores::Removal{person_kind, "twice-3"}}));
      EXPECT_FALSE(books.store->get(person_kind, "twice-3").value().has_value());
      EXPECT_EQ(books.first.nickname("twice-3"), "");
      EXPECT_EQ(books.second.nickname("twice-3"), "");
      // What a later start reads: nobody.
      Counted again;
      auto reopened = contacts::open_book_store(again.feed, folder / "contacts.sqlite", folder / "access.sqlite");
      EXPECT_FALSE(reopened->get(person_kind, "twice-3").value().has_value());
    }
  });
}

// A large book is read in parts beside the making of its rows: every person comes in once, with
// their groups, whatever the ids hold (ids that differ only in case, ids of other characters), and
// a contact list is no person.
void everyone_comes_in_once(const std::vector<std::string>& extra) {
  with_registry([&](ESourceRegistry* registry) {
    GError* error = nullptr;
    LocalBook book(registry, "Large");
    std::vector<std::string> ids;
    for (int i = 0; i < 2100; ++i) ids.push_back(extra[0] + std::to_string(i * 7919 % 100000));
    ids.insert(ids.end(), extra.begin() + 1, extra.end());
    std::vector<std::string> grouped;
    for (std::size_t at = 0; at < ids.size(); at += 500) {
      GSList* batch = nullptr;
      for (std::size_t i = at; i < std::min(ids.size(), at + 500); ++i) {
        EContact* contact = e_contact_new_from_vcard(card({"N:Person;Some;;;", "FN:Some Person"}).c_str());
        e_contact_set(contact, E_CONTACT_UID, ids[i].c_str());
        e_contact_set(contact, E_CONTACT_NICKNAME, ids[i].c_str());
        if (i % 3 == 0) {
          grouped.push_back(ids[i]);
          GList* categories = g_list_append(nullptr, const_cast<char*>("Club"));
          e_contact_set(contact, E_CONTACT_CATEGORY_LIST, categories);
          g_list_free(categories);
        }
        batch = g_slist_prepend(batch, contact);
      }
      ASSERT_TRUE(
          e_book_client_add_contacts_sync(book.client(), batch, E_BOOK_OPERATION_FLAG_NONE, nullptr, nullptr, &error))
          << error->message;
      g_slist_free_full(batch, g_object_unref);
    }
    book.add(card({"UID:pas-id-list", "FN:Everyone", "X-EVOLUTION-LIST:TRUE"}));

    Folder folder;
    Counted counted;
    auto store = contacts::open_book_store(counted.feed, folder / "contacts.sqlite", folder / "access.sqlite");
    auto people = store->find({.kind = person_kind});
    ASSERT_TRUE(people) << people.error();
    std::vector<std::string> found;
    for (const auto& person : *people) {
      found.push_back(person.id);
      EXPECT_EQ(person.body.value("nickname", std::string()), person.id);
    }
    std::sort(found.begin(), found.end());
    std::sort(ids.begin(), ids.end());
    EXPECT_EQ(found, ids);
    auto members = contacts::member_ids(*store, contacts::group_id_of("Club")).value();
    std::sort(members.begin(), members.end());
    std::sort(grouped.begin(), grouped.end());
    EXPECT_EQ(members, grouped);
  });
}

TEST(ContactsBook, EveryoneOfALargeBookComesInOnce) {
  if (data_server_absent()) GTEST_SKIP() << "this bus has no data server";
  // Plain ids, some alike but for case.
  everyone_comes_in_once({"pas-id-", "pas-id-A1", "pas-id-a1", "pas-id-B2", "pas-id-b2"});
}

TEST(ContactsBook, EveryoneOfALargeBookWithIdsOfOtherCharactersComesInOnce) {
  if (data_server_absent()) GTEST_SKIP() << "this bus has no data server";
  everyone_comes_in_once({"pas-id-", "pas-id-Ö1", "pas-id-\"2\"", "pas-id-back\\slash"});
}

}  // namespace
