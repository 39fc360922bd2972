// The problem texts the engine reads stay English on a Swedish desktop, whichever service fails:
// the system's reason in them is said in English, not in the desktop's language.

#include "capture/rules.hpp"
#include "eds/eds.hpp"
#include "support/swedish_desktop.hpp"
#include "system/files/tools.hpp"
#include "system/messages/chat_db.hpp"
#include "system/photos/library.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>

namespace {

namespace fs = std::filesystem;
using namespace system_requests;

// Gives the files tools the desktop they must be passed. Trashing ends in a default refusal and
// revealing returns false, so neither method changes anything on disk.
class NoDesktop final : public files::Desktop {
 public:
  std::expected<void, files::TrashRefusal> trash(const files::paths::Place&) override {
    return std::unexpected(files::TrashRefusal{});
  }
  bool reveal(const std::string&) override { return false; }
};

// The success test comes first because error() may only be read on a failed outcome. A success and
// a failure of another kind both give the marker text, which matches none of the expected
// sentences.
std::string problem_of(const Outcome& outcome) {
  if (outcome || outcome.error().kind != Failure::Kind::problem) return "(no problem)";
  return outcome.error().text;
}

TEST(EnglishProblems, EveryServiceSaysTheSystemsReasonInEnglish) {
  testsupport::SwedishDesktop swedish;
  // Skipping here, before the scratch folder is made, leaves nothing to clean up.
  if (!swedish.ready()) GTEST_SKIP() << "this computer has no Swedish locale";
  const fs::path base = fs::temp_directory_path() / ("tovra-english-" + std::to_string(::getpid()));
  fs::remove_all(base);
  fs::create_directories(base / "folder");
  // The temporary stream closes at the end of this statement, so the file is complete on disk
  // before a case uses it. It must be a plain file: reading "notes.txt/inside" then fails with
  // "Not a directory" rather than "No such file or directory".
  std::ofstream(base / "folder" / "notes.txt") << "notes";
  NoDesktop desktop;

  struct Case {
    const char* service;
    // The services report failures in different types, so each lambda reduces its own to plain
    // text. They run only in the loop below, and the locals they capture by reference outlive
    // them.
    std::function<std::string()> problem;
    std::string english;
  };
  const std::string picture = (base / "no-such-folder" / "x.png").string();
  const Case cases[] = {
      {"capture", [&] { return capture::write_file(picture, "png").error(); }, picture + ": No such file or directory"},
      {"files",
       [&] {
         return problem_of(files::tools::call(
             "read", {{"folder", (base / "folder").string()}, {"path", "notes.txt/inside"}, {"as", "text"}}, desktop));
       },
       "notes.txt/inside could not be used: Not a directory"},
      {"messages", [&] { return messages::chat_db::open(base / "chat.db").error().text; },
       "Messages could not be read: No such file or directory"},
      {"photos", [&] { return photos::Library::open(base / "no-such-folder" / "photos.sqlite").error(); },
       "the store " + (base / "no-such-folder" / "photos.sqlite").string() +
           " could not be made: No such file or directory"},
      {"contacts",
       [] {
         // The error carries a Swedish message, yet the expected text is English, so the answer
         // has to come from the domain and code 1, not from the message.
         return eds::take_error(g_error_new_literal(g_quark_from_static_string("e-book-client-error-quark"), 1,
                                                    "Kontakten hittades inte"));
       },
       "Contact not found"},
      {"calendar",
       [] {
         // This message has letters outside ASCII, so passing it through would fail both checks in
         // the loop.
         return eds::take_error(
             g_error_new_literal(g_quark_from_static_string("e-client-error-quark"), 6, "Förrådet är frånkopplat"));
       },
       "Repository offline"},
  };
  for (const auto& c : cases) {
    const auto said = c.problem();
    // Both checks let the loop go on after a failure, so one run reports each failing service and
    // still reaches the cleanup.
    EXPECT_EQ(said, c.english) << c.service;
    EXPECT_FALSE(testsupport::has_non_ascii(said)) << c.service << ": " << said;
  }
  fs::remove_all(base);
}

}  // namespace
