// The Contacts records on the data server's address books: written and read back, seen when
// another program writes the same book, copied in from an old private file, and the problem text
// on a bus without the data server.

#include "support/data_server_processes.hpp"
#include "support/default_source.hpp"
#include "support/other_address_book.hpp"
#include "system/contacts/book_store.hpp"
#include "system/contacts/people.hpp"
#include "system/contacts/vcard_reading.hpp"
#include "system/stores/change_feed.hpp"
#include "system/stores/retired_stores.hpp"

#include <libebook/libebook.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <optional>
#include <string_view>

namespace {

using namespace system_requests;
using contacts::group_kind;
using contacts::member_kind;
using contacts::person_kind;
using nlohmann::json;
using stores::Record;
using testsupport::card;
using testsupport::OtherProgram;

bool data_server_absent() {
  const char* asked = std::getenv("TOVRA_EDS");
  return asked && std::string_view(asked) == "absent";
}

// Runs the thread's default context (where the store's views deliver) until `done`, for at most a
// minute.
template <class Done>
bool run_until(Done done) {
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (!done()) {
    if (std::chrono::steady_clock::now() > until) return false;
    if (!g_main_context_iteration(nullptr, FALSE)) g_usleep(2000);
  }
  return true;
}

class Folder {
 public:
  Folder() {
    char pattern[] = "/tmp/tovra-book-XXXXXX";
    path_ = ::mkdtemp(pattern);
  }
  ~Folder() { std::filesystem::remove_all(path_); }
  std::filesystem::path operator/(std::string_view name) const { return path_ / name; }

 private:
  std::filesystem::path path_;
};

struct Counted {
  stores::ChangeFeed feed;
  std::atomic<int> heard{0};
  Counted() {
    feed.subscribe([this] { ++heard; });
  }
};

Record person(const std::string& id, json body) {
  Record record{person_kind, id};
  record.body = std::move(body);
  record.words = "";
  return record;
}

const json ada_body = {
    {"given_name", "Ada"},
    {"family_name", "Lovelace"},
    {"nickname", ""},
    {"organization", "Analytical Engines"},
    {"emails", {{{"label", "_$!<Work>!$_"}, {"value", "ada@example.org"}}}},
    {"phones",
     {{{"label", "_$!<Mobile>!$_"}, {"value", "+44 20 7946 0001"}}, {{"label", "Lab"}, {"value", "+44 20 7946 0002"}}}},
    {"birthday", {{"month", 12u}, {"day", 10u}, {"year", 1815}}},
    {"has_photo", true}};

const std::string png("\x89PNG\r\n\x1A\n\0\0\0\rIHDR\0\0\0\1\0\0\0\1", 24);

// The person as the service reads it back.
contacts::rules::PersonRecord read_back(stores::RecordStore& store, const std::string& id) {
  auto got = store.get(person_kind, id);
  EXPECT_TRUE(got && *got) << id;
  if (!got || !*got) return {};
  return contacts::person_of(**got, {});
}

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
