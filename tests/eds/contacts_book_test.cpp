// The Contacts records on the data server's default address book: written and read back, seen
// when another program writes the same book, pictures, saves that fail, copied in from an old
// private file, and the problem text on a bus without the data server or with one that starts late.

#include "support/contacts_books.hpp"
#include "support/data_server_processes.hpp"
#include "support/other_address_book.hpp"
#include "system/contacts/book_store.hpp"
#include "system/contacts/people.hpp"
#include "system/contacts/vcard_reading.hpp"
#include "system/stores/change_feed.hpp"
#include "system/stores/retired_stores.hpp"

#include <libebook/libebook.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <optional>

namespace {

using namespace system_requests;
using namespace testsupport::books;
using contacts::group_kind;
using contacts::member_kind;
using contacts::person_kind;
using nlohmann::json;
using stores::Record;
using testsupport::card;
using testsupport::OtherProgram;

TEST(ContactsBook, WrittenPeopleComeBackAndStayAfterAReopen) {
  if (data_server_absent()) GTEST_SKIP() << "this bus has no data server";
  Folder folder;
  Counted counted;
  auto store = contacts::open_book_store(counted.feed, folder / "contacts.sqlite", folder / "access.sqlite");
  auto listed = store->find({.kind = person_kind});
  ASSERT_TRUE(listed) << listed.error();
  EXPECT_TRUE(listed->empty());

  // As the service saves a new person in a new group, with a picture.
  const std::string id = stores::new_id();
  const std::string service_group = stores::new_id();
  ASSERT_TRUE(store->apply({person(id, ada_body),
                            Record{group_kind, service_group, "", std::nullopt, std::nullopt, json{{"name", "Math"}}},
                            contacts::membership(id, service_group), stores::Picture{person_kind, id, png}}));
  EXPECT_GE(counted.heard.load(), 1);
  const auto written = read_back(*store, id);
  EXPECT_EQ(written.given_name, "Ada");
  EXPECT_EQ(written.organization, "Analytical Engines");
  ASSERT_EQ(written.phones.size(), 2u);
  EXPECT_EQ(written.phones[0].label, "mobile");
  EXPECT_EQ(written.phones[1].label, "Lab");
  EXPECT_EQ(written.birthday, (contacts::rules::Birthday{12, 10, 1815}));
  EXPECT_TRUE(written.has_photo);
  EXPECT_EQ(store->picture(person_kind, id).value(), png);
  auto groups = contacts::all_groups(*store);
  ASSERT_TRUE(groups && groups->size() == 1);
  EXPECT_EQ(groups->front().name, "Math");
  EXPECT_EQ(groups->front().id, contacts::group_id_of("Math"));
  EXPECT_EQ(contacts::member_ids(*store, groups->front().id).value(), std::vector<std::string>{id});
  // Found by its words, as a name search finds it.
  EXPECT_EQ(store->search(person_kind, "\"lovelace\"", 10).value(), std::vector<std::string>{id});

  OtherProgram other;
  const auto text = other.text(id);
  for (const char* part : {"N:Lovelace;Ada;", "FN:Ada Lovelace", "CATEGORIES:Math", "BDAY:1815-12-10", "TYPE=CELL"})
    EXPECT_NE(text.find(part), std::string::npos) << part << " in\n" << text;

  // Out of the group, then gone.
  ASSERT_TRUE(store->apply({stores::Removal{member_kind, contacts::membership(id, groups->front().id).id}}));
  EXPECT_TRUE(contacts::member_ids(*store, groups->front().id).value().empty());
  EXPECT_EQ(other.text(id).find("CATEGORIES"), std::string::npos);

  // A reopened store reads the same person from the book.
  Counted again;
  auto reopened = contacts::open_book_store(again.feed, folder / "contacts.sqlite", folder / "access.sqlite");
  EXPECT_EQ(read_back(*reopened, id), written);
  EXPECT_EQ(reopened->picture(person_kind, id).value(), png);

  ASSERT_TRUE(store->apply({stores::Removal{person_kind, id}}));
  EXPECT_FALSE(store->get(person_kind, id).value());
  EXPECT_EQ(other.text(id), "");
}

TEST(ContactsBook, AnotherProgramsWritesAreSeenAndReported) {
  if (data_server_absent()) GTEST_SKIP() << "this bus has no data server";
  Folder folder;
  Counted counted;
  auto store = contacts::open_book_store(counted.feed, folder / "contacts.sqlite", folder / "access.sqlite");
  ASSERT_TRUE(store->find({.kind = person_kind}));  // opened at its first use
  OtherProgram other;

  other.add(card({"UID:outside-1", "N:Hopper;Grace;;Rear Admiral;", "FN:Grace Hopper",
                  "EMAIL;TYPE=INTERNET,HOME:grace@example.org", "TEL;TYPE=WORK,VOICE:+1 555 0100", "CATEGORIES:Navy",
                  "ADR;TYPE=WORK:;;1 Pentagon;Arlington;VA;;USA", "NOTE:Wrote a compiler"}));
  ASSERT_TRUE(run_until([&] { return counted.heard.load() > 0; })) << "the change was never reported";
  auto grace = read_back(*store, "outside-1");
  EXPECT_EQ(grace.given_name, "Grace");
  ASSERT_EQ(grace.emails.size(), 1u);
  EXPECT_EQ(grace.emails[0].label, "home");
  EXPECT_EQ(contacts::member_ids(*store, contacts::group_id_of("Navy")).value(), std::vector<std::string>{"outside-1"});

  // The service's edit keeps what it does not know of.
  auto record = store->get(person_kind, "outside-1").value().value();
  record.body["nickname"] = "Amazing Grace";
  ASSERT_TRUE(store->apply({record}));
  const auto text = other.text("outside-1");
  for (const char* kept : {"ADR;TYPE=WORK:;;1 Pentagon;Arlington;VA;;USA", "NOTE:Wrote a compiler",
                           "N:Hopper;Grace;;Rear Admiral;", "NICKNAME:Amazing Grace", "TYPE=INTERNET,HOME"})
    EXPECT_NE(text.find(kept), std::string::npos) << kept << " in\n" << text;

  const int before = counted.heard.load();
  other.modify(card({"UID:outside-1", "N:Hopper;Grace M.;;;", "FN:Grace M. Hopper"}));
  ASSERT_TRUE(run_until([&] { return counted.heard.load() > before; }));
  EXPECT_EQ(read_back(*store, "outside-1").given_name, "Grace M.");
  EXPECT_TRUE(contacts::member_ids(*store, contacts::group_id_of("Navy")).value().empty());

  const int later = counted.heard.load();
  other.remove("outside-1");
  ASSERT_TRUE(run_until([&] { return counted.heard.load() > later; }));
  EXPECT_FALSE(store->get(person_kind, "outside-1").value());
}

// The books keep a group only as its members' categories. A group left with no member by an
// update, one another program took off its last card, and one the service made for nobody are all
// listed again, under the same ids, by a store opened later over the same home.
TEST(ContactsBook, GroupsWithNoMemberLastAcrossARestartUnderTheSameIds) {
  if (data_server_absent()) GTEST_SKIP() << "this bus has no data server";
  Folder folder;
  Counted counted;
  auto store = contacts::open_book_store(counted.feed, folder / "contacts.sqlite", folder / "access.sqlite");
  ASSERT_TRUE(store->find({.kind = person_kind}));  // opened at its first use
  const auto group = [](const std::string& id, const char* name) {
    return Record{group_kind, id, "", std::nullopt, std::nullopt, json{{"name", name}}};
  };

  // As the service makes "Chess Club" for a new person, then an update with no groups leaves it.
  const std::string id = stores::new_id(), made = stores::new_id();
  ASSERT_TRUE(store->apply({person(id, ada_body), group(made, "Chess Club"), contacts::membership(id, made)}));
  const auto chess = contacts::group_id_of("Chess Club");
  ASSERT_EQ(contacts::member_ids(*store, chess).value(), std::vector<std::string>{id});
  ASSERT_TRUE(store->apply({stores::Removal{member_kind, contacts::membership(id, chess).id}}));
  // A group made for nobody.
  ASSERT_TRUE(store->apply({group(stores::new_id(), "Choir")}));
  // A group another program's card named, then no longer.
  OtherProgram other;
  other.add(card({"UID:outside-2", "N:Hopper;Grace;;;", "FN:Grace Hopper", "CATEGORIES:Navy"}));
  const auto navy = contacts::group_id_of("Navy");
  ASSERT_TRUE(run_until([&] { return contacts::member_ids(*store, navy).value().size() == 1; }));
  other.modify(card({"UID:outside-2", "N:Hopper;Grace;;;", "FN:Grace Hopper"}));
  ASSERT_TRUE(run_until([&] { return contacts::member_ids(*store, navy).value().empty(); }));

  const auto listed = [](stores::RecordStore& from) {
    std::map<std::string, std::string> out;  // name -> id
    const auto groups = contacts::all_groups(from).value();
    for (const auto& g : groups) out[g.name] = g.id;
    return out;
  };
  const std::map<std::string, std::string> expected{
      {"Chess Club", chess}, {"Choir", contacts::group_id_of("Choir")}, {"Navy", navy}};
  EXPECT_EQ(listed(*store), expected);

  Counted again;
  auto reopened = contacts::open_book_store(again.feed, folder / "contacts.sqlite", folder / "access.sqlite");
  EXPECT_EQ(listed(*reopened), expected);
  EXPECT_TRUE(contacts::member_ids(*reopened, chess).value().empty());
  // A group kept so is joined as any other, under its id.
  ASSERT_TRUE(reopened->apply({contacts::membership(id, chess)}));
  EXPECT_EQ(contacts::member_ids(*reopened, chess).value(), std::vector<std::string>{id});
  EXPECT_NE(other.text(id).find("CATEGORIES:Chess Club"), std::string::npos) << other.text(id);
}

// The book tells its views of the store's own saves too (with the photo moved to a file, the
// phones given parameters of its own): that echo reads as the copy has it and is no new change.
TEST(ContactsBook, OurOwnSaveIsReportedOnceNotAgainWhenTheBookEchoesIt) {
  if (data_server_absent()) GTEST_SKIP() << "this bus has no data server";
  Folder folder;
  Counted counted;
  auto store = contacts::open_book_store(counted.feed, folder / "contacts.sqlite", folder / "access.sqlite");
  const std::string id = stores::new_id();
  const std::string group = stores::new_id();
  ASSERT_TRUE(store->apply({person(id, ada_body),
                            Record{group_kind, group, "", std::nullopt, std::nullopt, json{{"name", "Math"}}},
                            contacts::membership(id, group), stores::Picture{person_kind, id, png}}));
  ASSERT_EQ(counted.heard.load(), 1);
  // A later change by another program comes after the echo, as the book tells its views in order.
  OtherProgram other;
  other.add(card({"UID:later", "FN:Later"}));
  ASSERT_TRUE(run_until([&] { return store->get(person_kind, "later").value().has_value(); }));
  EXPECT_EQ(counted.heard.load(), 2);
  EXPECT_EQ(store->picture(person_kind, id).value(), png);
}

// A person's picture is read from the card when asked, never kept: one another program changed is
// answered as the book has it now, before the store has heard of the change (nothing here runs the
// context its views deliver on until the end).
TEST(ContactsBook, APictureIsAnsweredAsAnotherProgramJustLeftIt) {
  if (data_server_absent()) GTEST_SKIP() << "this bus has no data server";
  Folder folder;
  Counted counted;
  auto store = contacts::open_book_store(counted.feed, folder / "contacts.sqlite", folder / "access.sqlite");
  const std::string id = stores::new_id();
  ASSERT_TRUE(store->apply({person(id, ada_body), stores::Picture{person_kind, id, png}}));
  ASSERT_EQ(store->picture(person_kind, id).value(), png);

  OtherProgram other;
  const std::string uid = "UID:" + id;
  const std::string other_png = png + std::string("\0\0\0\0IEND", 8);
  gchar* encoded = g_base64_encode(reinterpret_cast<const guchar*>(other_png.data()), other_png.size());
  const std::string photo = std::string("PHOTO;ENCODING=b;TYPE=PNG:") + encoded;
  g_free(encoded);
  const struct {
    const char* what;
    std::string card;
    std::optional<std::string> picture;
  } changes[] = {
      {"another picture", card({uid.c_str(), "N:Lovelace;Ada;;;", "FN:Ada Lovelace", photo.c_str()}), other_png},
      {"the picture taken away", card({uid.c_str(), "N:Lovelace;Ada;;;", "FN:Ada Lovelace"}), std::nullopt},
  };
  for (const auto& change : changes) {
    other.modify(change.card);
    EXPECT_EQ(store->picture(person_kind, id).value(), change.picture) << change.what;
  }
  // Once the store hears of it, the person says so too.
  ASSERT_TRUE(run_until([&] { return !read_back(*store, id).has_photo; }));
  EXPECT_EQ(store->picture(person_kind, "nobody").value(), std::nullopt);
}

// A card's picture file counts only inside the data server's own address-book folder, whether
// the card is read for its person alone, with its folders listed once (as a load reads every
// card), or for the picture too, and read again at once: a link there to a file elsewhere, a way
// out through "..", a folder, a file come after its folder was listed.
TEST(ContactsBook, APictureFileCountsOnlyInsideTheBooksFolder) {
  if (data_server_absent()) GTEST_SKIP() << "this bus has no data server";
  const auto books = std::filesystem::path(g_get_user_data_dir()) / "evolution" / "addressbook" / "pictures-test";
  std::filesystem::create_directories(books / "folder.png");
  Folder outside;
  for (const auto& file : {books / "in.png", books / "a.png", books / "in.png2", books / "z", outside / "out.png"})
    std::ofstream(file, std::ios::binary) << png;
  std::filesystem::create_symlink(outside / "out.png", books / "link.png");
  std::filesystem::create_symlink(books / "in.png", books / "inner-link.png");
  std::filesystem::create_directory_symlink((outside / "out.png").parent_path(), books / "outside");
  std::string up;
  for (int i = 0; i < 16; ++i) up += "/..";
  const struct {
    const char* what;
    std::string path;
    bool counts;
  } cases[] = {
      {"a file there", (books / "in.png").string(), true},
      {"a file there named through a slash more", books.string() + "//in.png", true},
      {"a link there to a file there", (books / "inner-link.png").string(), true},
      {"a link there to a file elsewhere", (books / "link.png").string(), false},
      {"a file through a link there to a folder elsewhere", (books / "outside" / "out.png").string(), false},
      {"a way out through ..", books.string() + up + (outside / "out.png").string(), false},
      {"a file elsewhere", (outside / "out.png").string(), false},
      {"a folder", (books / "folder.png").string(), false},
      {"no file", (books / "gone.png").string(), false},
      {"files beside it there", (books / "a.png").string(), true},
      {"the last file in order", (books / "z").string(), true},
      {"a file whose name starts another's", (books / "in.png2").string(), true},
      {"no file, its name the start of one there", (books / "in.pn").string(), false},
      {"no file, its name one there and more", (books / "z.png").string(), false},
      {"a file come after the listing", (books / "late.png").string(), true},
  };
  const auto read = [](const std::string& path) {
    const auto line = "PHOTO;VALUE=uri:file://" + path;
    return eds::Ref<EContact>(e_contact_new_from_vcard(card({"FN:X", line.c_str()}).c_str()));
  };
  contacts::vcards::PictureListing listing;
  // The folders listed before the late file comes.
  for (const auto& each : cases) contacts::vcards::read(E_VCARD(read(each.path).get()), listing);
  std::ofstream(books / "late.png", std::ios::binary) << png;
  for (int again = 0; again < 2; ++again)
    for (const auto& each : cases) {
      const auto card = read(each.path);
      EXPECT_EQ(contacts::vcards::read(E_VCARD(card.get())).has_photo, each.counts) << each.what;
      EXPECT_EQ(contacts::vcards::read(E_VCARD(card.get()), listing).has_photo, each.counts) << each.what;
      std::optional<std::string> bytes;
      contacts::vcards::read(E_VCARD(card.get()), &bytes);
      EXPECT_EQ(bytes, each.counts ? std::optional(png) : std::nullopt) << each.what;
    }
  std::filesystem::remove_all(books);
}

// A save that meets a person another program removed before the store heard of it changes
// nothing, does not make the person again, and leaves the copy as the book is.
TEST(ContactsBook, ASaveOfAPersonRemovedMeanwhileFailsAndTheCopyFollowsTheBook) {
  if (data_server_absent()) GTEST_SKIP() << "this bus has no data server";
  Folder folder;
  Counted counted;
  auto store = contacts::open_book_store(counted.feed, folder / "contacts.sqlite", folder / "access.sqlite");
  const std::string kept = stores::new_id();
  const std::string gone = stores::new_id();
  ASSERT_TRUE(store->apply({person(kept, ada_body), person(gone, ada_body)}));
  OtherProgram other;
  other.remove(gone);
  // The view has not been run: the store still thinks the person is there.
  auto record = store->get(person_kind, gone).value();
  ASSERT_TRUE(record.has_value());
  record->body["nickname"] = "Back";
  auto changed = store->get(person_kind, kept).value().value();
  changed.body["nickname"] = "Kept";
  auto saved = store->apply({changed, *record});
  ASSERT_FALSE(saved);
  EXPECT_EQ(saved.error(), "another program removed this person from the address book");
  EXPECT_EQ(other.text(gone), "");
  EXPECT_FALSE(store->get(person_kind, gone).value().has_value());
  EXPECT_EQ(other.text(kept).find("NICKNAME"), std::string::npos) << other.text(kept);
  EXPECT_EQ(store->get(person_kind, kept).value().value().body["nickname"], "");
}

// A save is all or nothing: when the book refuses a call part-way through, what went in before is
// taken out again and the copy says what the book holds.
TEST(ContactsBook, ASaveTheBookRefusesPartWayLeavesNothingBehind) {
  if (data_server_absent()) GTEST_SKIP() << "this bus has no data server";
  Folder folder;
  Counted counted;
  auto store = contacts::open_book_store(counted.feed, folder / "contacts.sqlite", folder / "access.sqlite");
  const std::string kept = stores::new_id(), leaving = stores::new_id(), added = stores::new_id();
  ASSERT_TRUE(store->apply({person(kept, ada_body), person(leaving, ada_body)}));
  OtherProgram other;
  const auto before = store->find({.kind = person_kind}).value();
  auto renamed = store->get(person_kind, kept).value().value();
  renamed.body["nickname"] = "Countess";
  struct Case {
    const char* what;
    std::vector<stores::Change> changes;
    std::string refused;  // the call the book refuses
  };
  const Case cases[] = {
      {"a change refused after a new person", {person(added, ada_body), renamed}, "modify"},
      {"a removal refused after a new person and a change",
       {person(added, ada_body), renamed, stores::Removal{person_kind, leaving}},
       "remove"},
  };
  for (const auto& one : cases) {
    SCOPED_TRACE(one.what);
    {
      testsupport::RefusedCall refused(one.refused);
      EXPECT_FALSE(store->apply(one.changes));
    }
    EXPECT_EQ(other.text(added), "");
    EXPECT_EQ(other.text(kept).find("NICKNAME:Countess"), std::string::npos) << other.text(kept);
    EXPECT_NE(other.text(leaving), "");
    EXPECT_EQ(store->find({.kind = person_kind}).value(), before);
  }
  ASSERT_TRUE(store->apply({person(added, ada_body), renamed}));
  EXPECT_NE(other.text(added), "");
  EXPECT_NE(other.text(kept).find("NICKNAME:Countess"), std::string::npos);
}

TEST(ContactsBook, AnOldPrivateFileIsCopiedOnceAndMovedAside) {
  if (data_server_absent()) GTEST_SKIP() << "this bus has no data server";
  Folder folder;
  const std::string id = stores::new_id();
  const std::string group = stores::new_id();
  {
    auto old = stores::SqliteRecordStore::open(folder / "contacts.sqlite");
    ASSERT_TRUE(old) << old.error();
    ASSERT_TRUE(old->apply({person(id, ada_body),
                            Record{group_kind, group, "", std::nullopt, std::nullopt, json{{"name", "Friends"}}},
                            contacts::membership(id, group), stores::Picture{person_kind, id, png}}));
    ASSERT_TRUE(old->set_access("contacts", stores::Access::allowed));
  }
  Counted counted;
  auto store = contacts::open_book_store(counted.feed, folder / "contacts.sqlite", folder / "access.sqlite");
  // Opened, and the file copied in, at its first use.
  EXPECT_TRUE(std::filesystem::exists(folder / "contacts.sqlite"));
  EXPECT_EQ(store->access("contacts").value(), stores::Access::allowed);
  EXPECT_FALSE(std::filesystem::exists(folder / "contacts.sqlite"));
  EXPECT_TRUE(std::filesystem::exists(folder / "contacts.sqlite.retired"));
  const auto copied = read_back(*store, id);
  EXPECT_EQ(copied.family_name, "Lovelace");
  EXPECT_EQ(store->picture(person_kind, id).value(), png);
  EXPECT_EQ(contacts::member_ids(*store, contacts::group_id_of("Friends")).value(), std::vector<std::string>{id});
  OtherProgram other;
  EXPECT_NE(other.text(id).find("CATEGORIES:Friends"), std::string::npos) << other.text(id);

  // Nothing is copied twice: a reopen finds no old file and the one person.
  Counted again;
  auto reopened = contacts::open_book_store(again.feed, folder / "contacts.sqlite", folder / "access.sqlite");
  EXPECT_EQ(reopened->find({.kind = person_kind}).value().size(), 1u);
}

// The data server was not there when the books were first asked for and starts later: a later
// call finds it, with no restart of the app.
TEST(ContactsBookLateDataServer, TheBooksServeOnceTheDataServerIsThere) {
  const char* services = std::getenv("TOVRA_EDS_SERVICES");
  if (!data_server_absent() || !services)
    GTEST_SKIP() << "runs in the eds_late entry, on a bus that learns of the data server later";
  Folder folder;
  Counted counted;
  auto store = contacts::open_book_store(counted.feed, folder / "contacts.sqlite", folder / "access.sqlite");
  auto first = store->find({.kind = person_kind});
  ASSERT_FALSE(first);
  EXPECT_EQ(first.error(), eds::missing_text("Contacts"));
  EXPECT_FALSE(contacts::books_opened());

  ASSERT_TRUE(testsupport::install_data_server(services));
  std::string last;
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  bool served = false;
  while (!served && std::chrono::steady_clock::now() < until) {
    auto found = store->find({.kind = person_kind});
    if (!found) last = found.error();
    served = found.has_value();
    if (!served) g_usleep(20000);
  }
  EXPECT_TRUE(served) << last;
  EXPECT_TRUE(contacts::books_opened());
  ASSERT_TRUE(store->apply({person(stores::new_id(), ada_body)}));
  EXPECT_EQ(store->find({.kind = person_kind}).value().size(), 1u);
}

TEST(ContactsBook, WithoutDataServerEveryCallSaysSo) {
  if (!data_server_absent()) GTEST_SKIP() << "runs on a bus without the data server (the absent: tests)";
  Folder folder;
  Counted counted;
  auto store = contacts::open_book_store(counted.feed, folder / "contacts.sqlite", folder / "access.sqlite");
  ASSERT_TRUE(store);
  const std::string missing =
      "Contacts is not available on this computer: Evolution Data Server, which keeps the desktop's calendars, task "
      "lists and address books, is not installed or did not start.";
  EXPECT_EQ(store->access("contacts").error(), missing);
  EXPECT_EQ(store->find({.kind = person_kind}).error(), missing);
  EXPECT_EQ(store->apply({person("x", ada_body)}).error(), missing);
  EXPECT_EQ(store->ids_after(person_kind, "", 10).error(), missing);
}

}  // namespace
