// The Contacts tools end to end: requests pushed by the stand-in engine on the "system" role,
// answered from the private data server's address books. A test seeds people in an old private
// store file of a fresh app home, which the first start copies into the books.

#include "support/contacts_role.hpp"
#include "base64/base64.hpp"
#include "support/async.hpp"
#include "support/other_address_book.hpp"
#include "support/standin.hpp"
#include "support/system_role.hpp"
#include "system/contacts/book_store.hpp"
#include "system/contacts/people.hpp"
#include "system/contacts/service.hpp"
#include "system/role/system.hpp"
#include "system/stores/local_stores.hpp"
#include "system/stores/retired_stores.hpp"

#include <gdk-pixbuf/gdk-pixbuf.h>
#include <gtest/gtest.h>
#include <libecal/libecal.h>

#include <atomic>
#include <fstream>
#include <future>
#include <thread>

namespace {

using nlohmann::json;
using namespace std::chrono;
using namespace std::chrono_literals;
using namespace system_requests;

using ContactsRole = testsupport::ContactsRoleTest;

std::string png_bytes(int width, int height) {
  GdkPixbuf* pixbuf = gdk_pixbuf_new(GDK_COLORSPACE_RGB, FALSE, 8, width, height);
  gdk_pixbuf_fill(pixbuf, 0x3366ccff);
  gchar* buffer = nullptr;
  gsize size = 0;
  gdk_pixbuf_save_to_buffer(pixbuf, &buffer, &size, "png", nullptr, nullptr);
  std::string out(buffer, size);
  g_free(buffer);
  g_object_unref(pixbuf);
  return out;
}

TEST_F(ContactsRole, ReadsAndChangesOnePersonWithGroupsAndAPhoto) {
  seed_store(stores::Access::allowed);
  serve();

  EXPECT_EQ(answer_of("list_groups"), json::parse(R"({"groups": []})"));
  auto made = answer_of("create_contact", json::parse(R"({
      "given_name": "Ada", "family_name": "Lovelace", "birthday": "1815-12-10",
      "emails": [{"label": "HOME", "value": "ada@example.org"}, {"label": "Lab", "value": "ada@lab.example"}],
      "phones": [{"value": "070 123 45 67"}], "groups": ["Friends", "Work", "Friends"]})"))["contact"];
  const std::string id = made["id"];
  EXPECT_EQ(made["name"], "Ada Lovelace");
  EXPECT_EQ(made["birthday"], "1815-12-10");
  EXPECT_EQ(made["emails"], json::parse(R"([{"label": "home", "value": "ada@example.org"},
                                            {"label": "Lab", "value": "ada@lab.example"}])"));
  std::multiset<std::string> made_in(made["groups"].begin(), made["groups"].end());
  EXPECT_EQ(made_in, (std::multiset<std::string>{"Friends", "Work"}));
  // A name wanted twice makes one group.
  auto groups = answer_of("list_groups")["groups"];
  ASSERT_EQ(groups.size(), 2u);
  std::multiset<std::string> names;
  for (const auto& group : groups) names.insert(group["name"].get<std::string>());
  EXPECT_EQ(names, (std::multiset<std::string>{"Friends", "Work"}));
  // The stored label keeps the store's own form.
  peek([&](stores::RecordStore& store) {
    auto stored = store.get("contact", id).value();
    ASSERT_TRUE(stored.has_value());
    EXPECT_EQ(stored->body["emails"][0]["label"], "_$!<Home>!$_");
  });

  auto changed = answer_of("update_contact", json::parse(R"({"id": ")" + id + R"(", "nickname": "Countess",
      "birthday": null, "groups": ["Work", "Chess"], "edit": {"organization": "ignored"}})"))["contact"];
  EXPECT_EQ(changed["nickname"], "Countess");
  EXPECT_EQ(changed["organization"], "");
  EXPECT_EQ(changed["birthday"], nullptr);
  std::multiset<std::string> now(changed["groups"].begin(), changed["groups"].end());
  EXPECT_EQ(now, (std::multiset<std::string>{"Work", "Chess"}));
  EXPECT_EQ(answer_of("update_contact", {{"id", id}})["contact"]["groups"].size(), 2u);  // kept without "groups"

  // A photo: stored beside the record, answered as a small picture.
  const auto big = png_bytes(640, 480);
  auto pictured = answer_of("set_contact_photo",
                            {{"id", id}, {"photo", {{"base64", base64::encode(big)}, {"media_type", "image/gif"}}}});
  ASSERT_TRUE(pictured["contact"]["photo"].is_object()) << pictured.dump();
  EXPECT_TRUE(pictured["contact"]["has_photo"].get<bool>());
  auto small = base64::decode(pictured["contact"]["photo"]["base64"].get<std::string>()).value();
  EXPECT_EQ(pictured["contact"]["photo"]["media_type"], "image/jpeg");
  GdkPixbufLoader* loader = gdk_pixbuf_loader_new();
  ASSERT_TRUE(gdk_pixbuf_loader_write(loader, reinterpret_cast<const guchar*>(small.data()), small.size(), nullptr));
  ASSERT_TRUE(gdk_pixbuf_loader_close(loader, nullptr));
  EXPECT_EQ(gdk_pixbuf_get_width(gdk_pixbuf_loader_get_pixbuf(loader)), 320);
  g_object_unref(loader);
  EXPECT_EQ(answer_of("get_contact", {{"id", id}})["contact"]["photo"]["media_type"], "image/jpeg");
  auto listed = answer_of("list_contacts")["contacts"];
  ASSERT_EQ(listed.size(), 1u);
  EXPECT_FALSE(listed[0].contains("photo"));
  auto removed = answer_of("set_contact_photo", {{"id", id}, {"photo", nullptr}});
  EXPECT_EQ(removed["contact"]["photo"], nullptr);
  EXPECT_FALSE(removed["contact"]["has_photo"].get<bool>());
  answer_of("set_contact_photo", {{"id", id}, {"photo", {{"base64", base64::encode(big)}}}});

  // Deleting takes the memberships and the picture along, in one go.
  EXPECT_EQ(answer_of("delete_contact", {{"id", id}}), json::parse(R"({"deleted": true})"));
  peek([&](stores::RecordStore& store) {
    EXPECT_TRUE(store.find({.kind = "member"}).value().empty());
    EXPECT_EQ(store.picture("contact", id).value(), std::nullopt);
  });

  const std::pair<const char*, json> problems[] = {
      {"That person is no longer in Contacts.", ask("get_contact", {{"id", id}})},
      {"That person is no longer in Contacts.", ask("delete_contact", {{"id", id}})},
      {"id is required.", ask("delete_contact", {{"id", 7}})},
      {"id is required.", ask("update_contact", json::object())},
      {"id is required.", ask("get_contact", json::object())},
      {"birthday \"2023-02-30\" is not like 2026-11-10 or --11-10.",
       ask("create_contact", {{"birthday", "2023-02-30"}})},
      {"photo.base64 is not base64.", ask("set_contact_photo", {{"id", id}, {"photo", {{"base64", "iVBORw0KGgo"}}}})},
      {"Contacts has no group named \"friends\".", ask("list_contacts", {{"group", "friends"}})},
      {"Contacts has no tool \"get_contacts\".", ask("get_contacts")},
  };
  for (const auto& [text, answer] : problems) EXPECT_EQ(answer, json({{"problem", text}}));
  auto nameless = answer_of("create_contact")["contact"];
  EXPECT_EQ(nameless["name"], "");
  EXPECT_EQ(nameless["groups"], json::array());
}

TEST_F(ContactsRole, PagesFindsBirthdaysAndSearches) {
  auto store = seed_store(stores::Access::allowed);
  // Written as the service writes a person, words for the name search included.
  auto person = [](std::string id, json body) {
    stores::Record record{"contact", std::move(id), "", std::nullopt, std::nullopt, std::move(body)};
    return contacts::edited(std::move(record), {});
  };
  ASSERT_TRUE(store.apply({
      person("c", {{"given_name", "Cleo"},
                   {"phones", {{{"value", "070 123 45 67"}, {"label", "_$!<Mobile>!$_"}}}},
                   {"birthday", {{"month", 1}, {"day", 2}, {"year", 1990}}}}),
      person("a", {{"given_name", "José"},
                   {"family_name", "Ångström"},
                   {"birthday", {{"month", 2}, {"day", 29}}},
                   {"emails", {{{"value", "Jose@Example.org"}}}}}),
      person("b", {{"given_name", "Bea"},
                   {"birthday", {{"month", 12}, {"day", 31}, {"year", 2000}}},
                   {"emails", {{{"value", "jose@example.org"}}}}}),
  }));
  serve();

  auto first = answer_of("list_contacts", {{"limit", 2}});
  EXPECT_EQ(first["next"], "b");
  ASSERT_EQ(first["contacts"].size(), 2u);
  EXPECT_EQ(first["contacts"][0]["id"], "a");
  EXPECT_EQ(first["contacts"][1]["id"], "b");
  auto second = answer_of("list_contacts", {{"limit", 2}, {"after", "b"}});
  EXPECT_EQ(second["next"], nullptr);
  ASSERT_EQ(second["contacts"].size(), 1u);
  EXPECT_EQ(second["contacts"][0]["phones"][0]["label"], "mobile");
  EXPECT_EQ(answer_of("list_contacts", {{"limit", 2}, {"after", "c"}}),
            json::parse(R"({"contacts": [], "next": null, "skipped": []})"));
  EXPECT_EQ(answer_of("list_contacts", {{"limit", 3}})["next"], nullptr);  // exactly the limit left

  auto found = answer_of("find_contacts", {{"addresses", {"+46 70 123 45 67", "JOSE@example.org ", "nobody"}}});
  EXPECT_EQ(found["found"][0]["address"], "+46 70 123 45 67");
  EXPECT_EQ(found["found"][0]["contact"]["id"], "c");
  EXPECT_EQ(found["found"][1]["contact"]["id"], "a");  // the first person keeps a shared address
  EXPECT_EQ(found["found"][2]["contact"], nullptr);
  EXPECT_EQ(answer_of("find_contacts", {{"addresses", json::array()}}), json::parse(R"({"found": []})"));

  // Across the year end.
  auto coming = answer_of("list_birthdays", {{"days", 4}})["birthdays"];
  ASSERT_EQ(coming.size(), 2u);
  EXPECT_EQ(coming[0]["date"], "2026-12-31");
  EXPECT_EQ(coming[0]["turns"], 26);
  EXPECT_EQ(coming[1]["date"], "2027-01-02");
  EXPECT_EQ(coming[1]["turns"], 37);
  today_ = sys_days(year_month_day{year{2027}, February, day{28}});
  auto leap = answer_of("list_birthdays", {{"days", 1}})["birthdays"];
  ASSERT_EQ(leap.size(), 1u);
  EXPECT_EQ(leap[0]["contact"]["id"], "a");
  EXPECT_EQ(leap[0]["turns"], nullptr);
  EXPECT_EQ(ask("list_birthdays", {{"days", 0}}), json({{"problem", "days is a whole number from 1 to 366."}}));

  auto jose = answer_of("search_contacts", {{"query", "jose"}})["contacts"];
  ASSERT_EQ(jose.size(), 1u);
  EXPECT_EQ(jose[0]["name"], "José Ångström");
  EXPECT_EQ(answer_of("search_contacts", {{"query", "ang jo"}})["contacts"].size(), 1u);
  EXPECT_EQ(answer_of("search_contacts", {{"query", "\""}}), json::parse(R"({"contacts": []})"));
  EXPECT_EQ(answer_of("search_contacts", {{"query", "AND"}}), json::parse(R"({"contacts": []})"));
  EXPECT_EQ(answer_of("search_contacts", {{"query", "e OR c"}}), json::parse(R"({"contacts": []})"));
  EXPECT_EQ(ask("search_contacts", {{"query", "  "}}), json({{"problem", "Give part of a name as query."}}));

  // A change made by another program reaches the engine and the next find.
  const auto reports = change_reports();
  testsupport::OtherProgram other;
  other.add(testsupport::card({"UID:d", "N:;Dan;;;", "FN:Dan", "EMAIL:dan@example.org"}));
  EXPECT_TRUE(standin_->wait_for([&](const std::vector<json>&) { return change_reports() > reports; }));
  EXPECT_EQ(answer_of("find_contacts", {{"addresses", {"dan@example.org"}}})["found"][0]["contact"]["id"], "d");
}

TEST_F(ContactsRole, AChangeByAnotherProgramIsHeardWhenItIsMade) {
  seed_store(stores::Access::allowed);
  serve();
  EXPECT_EQ(answer_of("find_contacts", {{"addresses", {"eve@example.org"}}})["found"][0]["contact"], nullptr);
  const auto reports = change_reports();
  testsupport::OtherProgram other;
  other.add(testsupport::card({"UID:e", "FN:Eve", "EMAIL;TYPE=INTERNET:eve@example.org"}));
  EXPECT_TRUE(standin_->wait_for([&](const std::vector<json>&) { return change_reports() > reports; }));
  EXPECT_EQ(answer_of("find_contacts", {{"addresses", {"eve@example.org"}}})["found"][0]["contact"]["id"], "e");
  // That program gave her no words to be found by; the store gives them as it reads her.
  auto found = answer_of("search_contacts", {{"query", "EVE"}})["contacts"];
  ASSERT_EQ(found.size(), 1u);
  EXPECT_EQ(found[0]["id"], "e");
  peek([](stores::RecordStore& store) { EXPECT_TRUE(store.unworded("contact").value().empty()); });
}

TEST_F(ContactsRole, ArgumentsComeBeforeTheGateAndTheGateBeforeToolNames) {
  seed_store(stores::Access::denied);
  serve();
  EXPECT_EQ(ask("create_contact", {{"birthday", 7}}),
            json({{"problem", "birthday is text, or null to take it away."}}));
  EXPECT_EQ(ask("delete_contact", {{"id", 7}}), json({{"problem", "id is required."}}));
  EXPECT_EQ(ask("no_such_tool"), json::parse(R"({"result": {"denied": true}})"));
  EXPECT_EQ(ask("list_groups"), json::parse(R"({"result": {"denied": true}})"));
  EXPECT_EQ(ask("create_contact"), json::parse(R"({"result": {"denied": true}})"));
  seed_store(stores::Access::allowed);
  EXPECT_EQ(ask("no_such_tool"), json({{"problem", "Contacts has no tool \"no_such_tool\"."}}));
}

TEST_F(ContactsRole, NotAskedYetAsksOnceAndRemembers) {
  seed_store(stores::Access::not_asked);
  serve(false);
  EXPECT_EQ(ask("list_groups"), json::parse(R"({"result": {"denied": true}})"));
  EXPECT_EQ(stores::access_state(contacts::contacts_service), "denied");
}

// A link planted where the access file goes is refused; nothing outside the home is written.
TEST_F(ContactsRole, APlantedLinkAtTheStoreIsRefused) {
  char pattern[] = "/tmp/tovra-outside-XXXXXX";
  outside_ = ::mkdtemp(pattern);
  const auto target = outside_ / "taken.sqlite";
  const auto access_file = stores::folder() / stores::access_file_name;
  std::filesystem::create_symlink(target, access_file);
  serve();
  auto answer = ask("list_groups");
  ASSERT_TRUE(answer.contains("problem")) << answer.dump();
  // An access check that cannot open the store is a problem, not a refusal.
  auto access = ask("");
  ASSERT_TRUE(access.contains("problem")) << access.dump();
  EXPECT_NE(access["problem"].get<std::string>().find("is a link"), std::string::npos) << access.dump();
  EXPECT_TRUE(std::filesystem::is_empty(outside_));

  // The same for a journal file beside a real store.
  std::filesystem::remove(access_file);
  auto wal = access_file;
  wal += "-wal";
  std::filesystem::create_symlink(target, wal);
  EXPECT_FALSE(stores::SqliteRecordStore::open(access_file).has_value());
  EXPECT_TRUE(std::filesystem::is_empty(outside_));
}

// An access check reads the record itself: it does not wait behind a tool that is waiting on the
// person's answer, and the books are opened only once the person allowed it.
TEST_F(ContactsRole, AnAccessCheckDoesNotWaitBehindAQuestionToThePerson) {
  seed_store(stores::Access::not_asked);
  std::promise<bool> answer;
  auto answered = answer.get_future().share();
  std::atomic<bool> asking{false};
  contacts::Options options;
  options.ask = [&](const stores::StoredService&) -> std::optional<bool> {
    asking = true;
    return answered.get();
  };
  options.today = [this] { return today_; };
  rows_.push_back(contacts::row(std::move(options)));
  auto context = std::make_shared<Context>(default_context());
  context->services = rows_;
  rows_.front().watch_changes(report_changes(app_, "contacts"));
  ASSERT_TRUE(testsupport::serve_system_role(app_, *standin_, context));

  const auto wait = [](const std::function<bool()>& done) {
    const auto until = steady_clock::now() + 60s;
    while (!done() && steady_clock::now() < until) std::this_thread::sleep_for(10ms);
    return done();
  };
  const json call{
      {"id", 100}, {"kind", "system.call"}, {"service", "contacts"}, {"tool", "list_groups"}, {"args", json::object()}};
  auto sent =
      standin_->control({{"push", {{"method", "shell.attach"}, {"match", {{"role", "system"}}}, {"params", call}}}});
  ASSERT_TRUE(sent && (*sent)["sent"] == 1);
  ASSERT_TRUE(wait([&] { return asking.load(); }));
  EXPECT_FALSE(contacts::books_opened());  // asked, not answered: nothing is read yet
  EXPECT_EQ(ask(""), json::parse(R"({"result": "not_asked"})"));
  answer.set_value(true);
  EXPECT_TRUE(standin_->wait_for([](const std::vector<json>& entries) {
    for (const auto& entry : entries)
      if (entry.value("method", "") == "shell.answer" && entry["params"].value("id", json()) == 100) return true;
    return false;
  }));
  EXPECT_EQ(ask(""), json::parse(R"({"result": "allowed"})"));
}

// With no data server, every tool and the access check say what is missing: never a refusal.
TEST_F(ContactsRole, WithoutDataServerToolsAndTheAccessCheckSaySo) {
  const char* asked = std::getenv("TOVRA_EDS");
  if (!asked || std::string_view(asked) != "absent")
    GTEST_SKIP() << "runs on a bus without the data server (the absent: tests)";
  seed_store(stores::Access::allowed);
  serve();
  const json missing = {{"problem",
                         "Contacts is not available on this computer: Evolution Data Server, which keeps the desktop's "
                         "calendars, task lists and address books, is not installed or did not start."}};
  EXPECT_EQ(ask(""), missing);
  for (const char* tool : {"list_groups", "list_contacts", "create_contact"}) EXPECT_EQ(ask(tool), missing) << tool;
}

}  // namespace

namespace {

// A person as the desktop's address book program writes one: the full name with a middle name
// shown as written, found by that middle name, kept by an edit of other parts and kept with its
// middle name by a rename; and the card's own properties (file-as, blog, a photo by address, its
// categories) survive every edit.
TEST_F(ContactsRole, AFullNameAndTheCardsOwnPartsAsTheDesktopWritesThem) {
  seed_store(stores::Access::allowed);
  testsupport::OtherProgram other;
  other.add(testsupport::card({"UID:grace", "N:Hopper;Grace;Gnome;;", "FN:Grace Gnome Hopper", "NICKNAME:Amazing",
                               "X-EVOLUTION-FILE-AS:Hopper\\, Grace", "X-EVOLUTION-BLOG-URL:https://grace.example/blog",
                               "PHOTO;VALUE=uri:https://grace.example/face.png", "CATEGORIES:Navy",
                               "EMAIL;TYPE=WORK:grace@navy.example"}));
  serve();
  const auto kept_lines = [&](const std::string& text) {
    for (const char* line : {"X-EVOLUTION-BLOG-URL:https://grace.example/blog",
                             "PHOTO;VALUE=uri:https://grace.example/face.png", "CATEGORIES:Navy"})
      EXPECT_NE(text.find(line), std::string::npos) << line << " in\n" << text;
  };
  auto grace = answer_of("get_contact", {{"id", "grace"}})["contact"];
  EXPECT_EQ(grace["name"], "Grace Gnome Hopper");
  EXPECT_EQ(grace["given_name"], "Grace");
  EXPECT_EQ(grace["family_name"], "Hopper");
  for (const char* query : {"Gnome", "gnome hop", "Amazing", "Grace"}) {
    auto found = answer_of("search_contacts", {{"query", query}})["contacts"];
    ASSERT_EQ(found.size(), 1u) << query;
    EXPECT_EQ(found[0]["name"], "Grace Gnome Hopper") << query;
  }
  EXPECT_EQ(answer_of("list_contacts")["contacts"][0]["name"], "Grace Gnome Hopper");

  // An edit of other parts keeps the full name as written.
  auto edited = answer_of(
      "update_contact",
      {{"id", "grace"}, {"nickname", "Grandma COBOL"}, {"emails", {{{"value", "grace@example.org"}}}}})["contact"];
  EXPECT_EQ(edited["name"], "Grace Gnome Hopper");
  auto text = other.text("grace");
  EXPECT_NE(text.find("FN:Grace Gnome Hopper"), std::string::npos) << text;
  EXPECT_NE(text.find("X-EVOLUTION-FILE-AS:Hopper\\, Grace"), std::string::npos) << text;
  kept_lines(text);
  // A rename keeps the middle name, in the book and in the answer.
  auto renamed = answer_of("update_contact", {{"id", "grace"}, {"given_name", "Gracie"}})["contact"];
  EXPECT_EQ(renamed["name"], "Gracie Gnome Hopper");
  text = other.text("grace");
  EXPECT_NE(text.find("N:Hopper;Gracie;Gnome;;"), std::string::npos) << text;
  EXPECT_NE(text.find("FN:Gracie Gnome Hopper"), std::string::npos) << text;
  kept_lines(text);
  EXPECT_EQ(answer_of("search_contacts", {{"query", "Gnome"}})["contacts"][0]["name"], "Gracie Gnome Hopper");
  // Programs that sort by the name a card is filed under file her under the new one.
  EXPECT_EQ(other.field("grace", E_CONTACT_FILE_AS), "Hopper, Gracie") << text;

  // A name she is filed under of her own stays.
  const auto reports = change_reports();
  other.modify(testsupport::card(
      {"UID:grace", "N:Hopper;Gracie;Gnome;;", "FN:Gracie Gnome Hopper", "X-EVOLUTION-FILE-AS:Amazing Grace"}));
  EXPECT_TRUE(standin_->wait_for([&](const std::vector<json>&) { return change_reports() > reports; }));
  answer_of("update_contact", {{"id", "grace"}, {"family_name", "Murray"}});
  EXPECT_EQ(other.field("grace", E_CONTACT_FILE_AS), "Amazing Grace");
  EXPECT_EQ(other.field("grace", E_CONTACT_FULL_NAME), "Gracie Gnome Murray");

  // One the app makes has the full name its parts make, as before.
  auto ada = answer_of("create_contact", {{"given_name", "Ada"}, {"family_name", "Lovelace"}})["contact"];
  EXPECT_EQ(ada["name"], "Ada Lovelace");
  EXPECT_NE(other.text(ada["id"]).find("FN:Ada Lovelace"), std::string::npos);
  auto mail = answer_of("create_contact", {{"emails", {{{"value", "old@example.org"}}}}})["contact"];
  EXPECT_EQ(mail["name"], "old@example.org");
  EXPECT_EQ(answer_of("update_contact",
                      {{"id", mail["id"]}, {"emails", {{{"value", "new@example.org"}}}}})["contact"]["name"],
            "new@example.org");
}

// A search for part of a name finds whom the desktop's own contacts search finds: whom the data
// server's name query finds (full name, given and family names, nickname), and the middle names
// the full name leaves out. Another client of the data server is the judge.
TEST_F(ContactsRole, ANameSearchFindsWhomTheDesktopFinds) {
  seed_store(stores::Access::allowed);
  testsupport::OtherProgram other;
  using testsupport::card;
  other.add(card({"UID:middle", "N:Svensson;Anna;Maria;;", "FN:Anna Svensson"}));
  other.add(card({"UID:in-full", "N:Berg;Karl;;;", "FN:Karl Maria Berg"}));
  other.add(card({"UID:family", "N:Maria;Eva;;;", "FN:Eva Maria"}));
  other.add(card({"UID:nickname", "N:Lund;Per;;;", "FN:Per Lund", "NICKNAME:Maria"}));
  other.add(
      card({"UID:elsewhere", "N:Holm;Sara;;;", "FN:Sara Holm", "NOTE:Maria's friend", "EMAIL:maria@example.org"}));
  other.add(card({"UID:other", "N:Nilsson;Mats;Olof;;", "FN:Mats Nilsson"}));
  serve();
  const auto ids = [](const json& found) {
    std::vector<std::string> out;
    for (const auto& person : found["contacts"]) out.push_back(person["id"]);
    std::sort(out.begin(), out.end());
    return out;
  };
  const auto judged = other.found(R"((contains "full_name" "Maria"))");
  EXPECT_EQ(judged, (std::vector<std::string>{"family", "in-full", "nickname"}));
  auto expected = judged;
  expected.push_back("middle");
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(ids(answer_of("search_contacts", {{"query", "maria"}})), expected);
  EXPECT_EQ(ids(answer_of("search_contacts", {{"query", "Anna Maria"}})), std::vector<std::string>{"middle"});

  // The middle names stay searchable after the app changes the person, and after a rename.
  answer_of("update_contact", {{"id", "middle"}, {"nickname", "Annie"}, {"given_name", "Annika"}});
  EXPECT_NE(other.text("middle").find("N:Svensson;Annika;Maria;;"), std::string::npos) << other.text("middle");
  EXPECT_EQ(ids(answer_of("search_contacts", {{"query", "maria"}})), expected);
  EXPECT_EQ(ids(answer_of("search_contacts", {{"query", "olof"}})), std::vector<std::string>{"other"});
}

}  // namespace

namespace {

// The DTSTART the desktop's birthdays calendar gives a person's birthday, once it has made it.
std::string birthday_shown(const std::string& person) {
  GError* error = nullptr;
  ESourceRegistry* registry = e_source_registry_new_sync(nullptr, &error);
  ESource* source = registry ? e_source_registry_ref_source(registry, "birthdays") : nullptr;
  EClient* client =
      source ? e_cal_client_connect_sync(source, E_CAL_CLIENT_SOURCE_TYPE_EVENTS, (guint32)-1, nullptr, &error)
             : nullptr;
  std::string out;
  ICalComponent* event = nullptr;
  if (client && e_cal_client_get_object_sync(E_CAL_CLIENT(client), (person + "-birthday").c_str(), nullptr, &event,
                                             nullptr, &error)) {
    ICalTime* start = i_cal_component_get_dtstart(event);
    gchar* text = i_cal_time_as_ical_string(start);
    out = text;
    g_free(text);
    g_object_unref(start);
    g_object_unref(event);
  }
  g_clear_error(&error);
  if (client) g_object_unref(client);
  if (source) g_object_unref(source);
  if (registry) g_object_unref(registry);
  return out;
}

// A birthday the app writes is on its day in the desktop's birthdays calendar, and moves with it.
TEST_F(ContactsRole, ABirthdayTheAppWritesIsOnItsDayInTheDesktopsBirthdaysCalendar) {
  seed_store(stores::Access::allowed);
  serve();
  const std::string id =
      answer_of("create_contact", {{"given_name", "Ada"}, {"birthday", "1815-12-10"}})["contact"]["id"];
  EXPECT_TRUE(testsupport::eventually([&] { return birthday_shown(id) == "18151210"; }, 60s)) << birthday_shown(id);
  ASSERT_TRUE(answer_of("update_contact", {{"id", id}, {"birthday", "1816-02-29"}}).contains("contact"));
  EXPECT_TRUE(testsupport::eventually([&] { return birthday_shown(id) == "18160229"; }, 60s)) << birthday_shown(id);
}

}  // namespace
