// Sending: the request's checks, staged names, the helper's arguments and standard input, the
// partial-send texts, the staging folder's prune, and the helper runner against fake helpers.

#include "system/messages/sending.hpp"
#include "base64/base64.hpp"
#include "support/chat_db_fixture.hpp"
#include "support/file_text.hpp"
#include "support/standin.hpp"
#include "system/messages/chat_db.hpp"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <sstream>

namespace {

using namespace system_requests;
using namespace system_requests::messages;
using namespace system_requests::messages::sending;
using nlohmann::json;

// Tests how a message send is checked, staged and handed to an external helper program. The first
// group of tests calls the pure steps directly: request parsing, Base64 sizing, file naming,
// argument building and failure wording. The fixture tests then run real shell scripts as the
// helper. Those scripts write the arguments and standard input they receive into a temporary
// folder, where the test reads them back. The last test covers the staging folder, setting folder
// times by hand so that pruning is measured against a fixed moment.
std::string b64(std::size_t n) {
  // n zero bytes in Base64.
  std::string out;
  for (std::size_t i = 0; i < n / 3; ++i) out += "AAAA";
  if (n % 3 == 1) out += "AA==";
  if (n % 3 == 2) out += "AAA=";
  return out;
}

TEST(MessagesSendChecks, ProblemsInOrder) {
  const auto words = texts();
  EXPECT_EQ(words.nothing, "Give text, files or both.");
  EXPECT_EQ(words.most_megabytes, 20u);
  struct Case {
    json args;
    std::string problem;
  };
  // Row order shows which check wins. Blank text with no target reports the missing content, so
  // content is checked before the target. The oversized row is one byte past 20 * 1,048,576 and is
  // reported as 21 MB, so the size shown is rounded up.
  const std::vector<Case> cases = {
      {{{"to", "a@b.se"}}, "Give text, files or both."},
      {{{"text", "   "}}, "Give text, files or both."},
      {{{"text", "hi"}}, "Give either conversation or to."},
      {{{"text", 3}, {"to", "x"}}, "text must be text."},
      {{{"files", json::object()}, {"to", "x"}}, "Each file needs a name and its base64."},
      {{{"files", "x"}, {"to", "x"}}, "Each file needs a name and its base64."},
      {{{"files", {{{"name", " "}, {"base64", "AA=="}}}}, {"to", "x"}}, "Each file needs a name and its base64."},
      {{{"files", {{{"name", "a"}, {"base64", "AA"}}}}, {"to", "x"}}, "Each file needs a name and its base64."},
      {{{"files", {{{"name", "a"}, {"base64", "AA ="}}}}, {"to", "x"}}, "Each file needs a name and its base64."},
      {{{"files", {{{"name", "a"}, {"base64", b64(20'971'521)}}}}, {"to", "x"}},
       "These files are 21 MB together. A message can carry at most 20 MB."},
      {{{"text", std::string(argument_bytes, 'x')}, {"to", "x"}}, std::string(text_too_long)},
      {{{"text", "hi"}, {"to", "x"}, {"conversation", "c"}}, "Give either conversation or to."},
  };
  for (const auto& c : cases) {
    auto got = parse_send(c.args);
    // The dump is cut to 100 characters because the oversized row holds about 28 million
    // characters of Base64.
    ASSERT_FALSE(got) << c.args.dump().substr(0, 100);
    EXPECT_EQ(got.error(), c.problem) << c.args.dump().substr(0, 100);
  }
  // The limit applies to the sum and is inclusive: 20,971,515 + 5 is exactly 20,971,520 bytes. The
  // second file is 8 Base64 characters with one pad, so counting it as 6 bytes instead of 5 would
  // push the total over.
  auto edge =
      parse_send({{"files", {{{"name", "a"}, {"base64", b64(20'971'520 - 5)}}, {{"name", "b"}, {"base64", b64(5)}}}},
                  {"to", "x"}});
  ASSERT_TRUE(edge) << edge.error();
  EXPECT_EQ(edge->files.size(), 2u);
  EXPECT_FALSE(edge->text);
  // One space plus argument_bytes - 2 letters is one byte under the length refused above, which
  // makes this the longest text accepted.
  auto longest = parse_send({{"text", " " + std::string(argument_bytes - 2, 'x')}, {"conversation", "c"}});
  ASSERT_TRUE(longest);
  EXPECT_EQ(longest->text->size(), argument_bytes - 1);  // kept untrimmed
  EXPECT_EQ(std::get<rules::First>(longest->target).text, "c");
}

// The size read from the Base64 text agrees with the strict decoder on what is Base64 at all.
TEST(MessagesSendChecks, SizeFromTheBase64Text) {
  // The list mixes whole groups, missing or surplus padding, padding in the wrong place,
  // whitespace and the "-_" alphabet. "aGl=" and "aG==" have a valid shape but non-zero bits left
  // under the padding, which a count based on length alone would not notice.
  for (const char* text : {"", "AA==", "AAA=", "AAAA", "aGk=", "aGk", "aGk==", "aGl=", "aG==", "a===", "=AAA", "AA=A",
                           "AA AA", "AA\nA", "-_AA", "YWJjZA==", "YWJjZB==", "YWJjZA=", "/+/+"}) {
    const auto size = decoded_size(text);
    const auto bytes = base64::decode(text);
    // Only agreement is asserted, not which texts are valid, so a change to the decoder's
    // strictness must be matched in decoded_size.
    EXPECT_EQ(size.has_value(), bytes.has_value()) << text;
    if (size && bytes) {
      EXPECT_EQ(*size, bytes->size()) << text;
    }
  }
}

TEST(MessagesSendChecks, StagedNames) {
  // Leading dots go before surrounding blanks do: " .x" does not start with a dot, so it keeps its
  // dot and becomes ".x". A result that is empty, "." or ".." falls back to "Attachment". "A" plus
  // a combining ring is composed into one character. In the last row 254 + 2 bytes exceed 255, so
  // the two-byte character is dropped whole.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"..hidden.txt", "hidden.txt"},
      {"...", "Attachment"},
      {"   ", "Attachment"},
      {" .x", ".x"},
      {" .", "Attachment"},
      {" ..", "Attachment"},
      {"/x", "_x"},
      {"a/../../x", "a_.._.._x"},
      {std::string("a\0b", 3), "a_b"},
      {"A\xCC\x8A.png", "\xC3\x85.png"},
      {std::string(300, 'n'), std::string(255, 'n')},
      {std::string(254, 'n') + "\xC3\xA9", std::string(254, 'n')},  // not cut inside a character
  };
  for (const auto& [name, staged] : cases) EXPECT_EQ(staged_name(name), staged) << name;
}

TEST(MessagesSendChecks, ArgumentsAndFailureTexts) {
  // The order matters to the failure texts below, because a sent count of 1 means the text alone
  // and 2 means the text and the first file.
  const std::vector<Part> parts = {{Part::Kind::text, "hi"}, {Part::Kind::file, "/s/1"}, {Part::Kind::file, "/s/2"}};
  // The target and its kind come first, followed by one kind and value pair for each part. With a
  // chat id the address is not used; without one the address is sent as a participant.
  EXPECT_EQ(send_arguments(parts, std::string("chat-1"), ""),
            (std::vector<std::string>{"chat-1", "chat", "text", "hi", "file", "/s/1", "file", "/s/2"}));
  EXPECT_EQ(send_arguments({}, std::nullopt, "kim@example.se"),
            (std::vector<std::string>{"kim@example.se", "participant"}));

  // Words before "SENT" are skipped and a count past the end is capped, so +9 with three parts
  // reads as the text and 2 files. A negative, absent or overflowing count, or a missing colon,
  // makes the whole error text the reason instead.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"execution error: SENT 2: It broke. (-1700)",
       "Messages sent the text and a file, then stopped: It broke. (-1700) Look in the chat before sending the rest."},
      {"SENT 1: no", "Messages sent the text, then stopped: no Look in the chat before sending the rest."},
      {"SENT +9: no", "Messages sent the text and 2 files, then stopped: no Look in the chat before sending the rest."},
      {"SENT 0: the reason", "Messages could not send it: the reason"},
      {"nothing counted", "Messages could not send it: nothing counted"},
      {"SENT -1: x", "Messages could not send it: SENT -1: x"},
      {"SENT : x", "Messages could not send it: SENT : x"},
      {"SENT 99999999999999999999: x", "Messages could not send it: SENT 99999999999999999999: x"},
      {"SENT 2 without colon", "Messages could not send it: SENT 2 without colon"},
  };
  for (const auto& [errors, text] : cases) EXPECT_EQ(send_failure(errors, parts), text) << errors;
  // The same count reads differently here: with no text part, 1 means a file went out.
  const std::vector<Part> files_only = {{Part::Kind::file, "/a"}, {Part::Kind::file, "/b"}};
  EXPECT_EQ(send_failure("SENT 1: x", files_only),
            "Messages sent a file, then stopped: x Look in the chat before sending the rest.");
  // The script: two stored pieces, tab-indented, no line break at the end.
  EXPECT_TRUE(script.starts_with("on partsOf(argv)\n\tset theParts to {}\n"));
  EXPECT_TRUE(script.ends_with("\tend tell\nend run"));
  // This line of the script produces the "SENT n: reason" form that send_failure parses, so the
  // two must change together.
  EXPECT_NE(script.find("\t\t\t\terror \"SENT \" & partsSent & \": \" & message\n"), std::string::npos);
}

// Gives each test its own temporary folder, holding the fake helper, what it recorded and any
// staged files, and removes it afterwards.
class MessagesHelpers : public ::testing::Test {
 protected:
  void SetUp() override { folder_ = testsupport::make_temp_home(); }
  void TearDown() override { std::filesystem::remove_all(folder_); }

  // A helper that records its arguments (NUL-separated) and standard input, then runs `tail`.
  std::filesystem::path helper(const std::string& tail) {
    // The path is the same on each call, so a new helper replaces the last one. The recordings are
    // also overwritten on each run and describe only the latest.
    const auto path = folder_ / "helper";
    // The stream is a temporary, so the script is flushed and closed at the end of this statement,
    // before anything runs it. Its cat reads to end of input, so `tail` starts only once the
    // runner has closed the helper's standard input.
    std::ofstream(path) << "#!/bin/sh\n"
                           "for a in \"$@\"; do printf '%s\\0' \"$a\"; done > \""
                        << (folder_ / "args").string()
                        << "\"\n"
                           "cat > \""
                        << (folder_ / "stdin").string() << "\"\n"
                        << tail << "\n";
    // A file made by ofstream has no execute permission, and the helper could not be started
    // without it.
    std::filesystem::permissions(path, std::filesystem::perms::owner_all);
    return path;
  }
  std::string file(const std::string& name) { return testsupport::file_text(folder_ / name); }
  std::vector<std::string> recorded_args() {
    std::vector<std::string> args;
    std::string all = file("args");
    // Relies on printf ending every argument with a NUL, the last one included. For "-\0chat\0"
    // the ends are 1 and 6, and the loop stops at 7, the size. Empty arguments are kept as empty
    // strings.
    for (std::size_t at = 0; at < all.size();) {
      const auto end = all.find('\0', at);
      args.push_back(all.substr(at, end - at));
      at = end + 1;
    }
    return args;
  }

  std::filesystem::path folder_;
};

TEST_F(MessagesHelpers, SendsThroughTheHelperAndReportsWhatWentOut) {
  auto fx = testsupport::ChatDb::create(folder_ / "chat.db");
  const auto kim = fx.handle("kim@example.se");
  fx.message({.guid = "m", .chat = fx.chat("chat-kim", {kim}), .handle = kim, .text = "x", .date = 1});
  auto db = chat_db::open(folder_ / "chat.db");
  ASSERT_TRUE(db);
  // The helper writes to standard error yet exits with zero, so success must be judged by the exit
  // status and not by silence.
  Options options{.helper = helper("echo 'noise' >&2; exit 0"), .staging = folder_ / "staging"};
  // Quotes and a backslash show that the text reaches the helper as a plain argument, with no
  // escaping added or lost.
  const std::string text = "say \"hi\" \\ back";
  // The address differs in case from the stored handle and must still find chat-kim. The file's
  // content decodes to "hi".
  const json args{{"text", text}, {"to", "KIM@example.se"}, {"files", {{{"name", "/x"}, {"base64", "aGk="}}}}};
  auto sent = sending::send(*db, args, options);
  ASSERT_TRUE(sent) << sent.error().text;
  EXPECT_EQ(*sent, (json{{"sent", true}}));
  auto argv = recorded_args();
  // Seven is a leading "-", the target and its kind, then two pairs for the text and the file. The
  // check is fatal because the lines below index into argv.
  ASSERT_EQ(argv.size(), 7u);
  EXPECT_EQ(std::vector<std::string>(argv.begin(), argv.begin() + 5),
            (std::vector<std::string>{"-", "chat-kim", "chat", "text", text}));
  EXPECT_EQ(argv[5], "file");
  const std::filesystem::path staged = argv[6];
  EXPECT_EQ(staged.filename(), "_x");
  // The file lies two levels down, in a folder of its own whose name ends in the file's index.
  EXPECT_EQ(staged.parent_path().parent_path(), folder_ / "staging");
  EXPECT_TRUE(staged.parent_path().filename().string().ends_with("-0"));
  std::ifstream in(staged);
  std::string body;
  std::getline(in, body);
  EXPECT_EQ(body, "hi");
  EXPECT_EQ(file("stdin"), script);

  // An address with no conversation goes to a new participant.
  ASSERT_TRUE(sending::send(*db, {{"text", "yo"}, {"to", "new@example.se"}}, options));
  EXPECT_EQ(recorded_args(), (std::vector<std::string>{"-", "new@example.se", "participant", "text", "yo"}));
  auto gone = sending::send(*db, {{"text", "yo"}, {"conversation", "nope"}}, options);
  ASSERT_FALSE(gone);
  EXPECT_EQ(gone.error().text, rules::conversation_gone);
  // No helper: unavailable.
  EXPECT_EQ(sending::send(*db, {{"text", "yo"}, {"to", "x"}}, Options{.staging = folder_}).error(),
            Failure::unavailable());

  options.helper = helper("echo 'execution error: SENT 2: Chat gone. (-1728)' >&2; exit 1");
  EXPECT_EQ(
      sending::send(*db, args, options).error().text,
      "Messages sent the text and a file, then stopped: Chat gone. (-1728) Look in the chat before sending the rest.");
  options.helper = helper("echo 'Not authorized to send events to Messages. (-1743)' >&2; exit 1");
  EXPECT_TRUE(sending::send(*db, args, options).error().text.starts_with("Tovra is not allowed to control Messages."));
  // With nothing at this path the helper cannot be started, which has its own wording, apart from
  // a helper that ran and failed.
  options.helper = folder_ / "no-such-helper";
  EXPECT_TRUE(sending::send(*db, args, options).error().text.starts_with("Messages could not be reached: "));
}

TEST_F(MessagesHelpers, SlowFloodingAndVanishingHelpers) {
  // Killed at the deadline, whether or not it got as far as its sleep on a busy machine: no process
  // of its is left (its sleep is told apart by a length no other process sleeps).
  const std::string marker = "30." + std::to_string(::getpid());
  // exec turns the shell into sleep itself, so the process the runner started is the one that must
  // be gone afterwards.
  auto slow = run_helper(helper("exec sleep " + marker), {}, "x", std::chrono::milliseconds(300));
  ASSERT_TRUE(slow) << slow.error();
  EXPECT_TRUE(slow->timed_out);
  // The kernel separates the arguments in cmdline with NULs, so the literal needs its length of 6
  // to keep the one after "sleep". Entries that are not processes, or that end during the scan,
  // give an empty line and do not match.
  const auto sleeping = [&] {
    for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
      std::ifstream in(entry.path() / "cmdline");
      std::string line;
      std::getline(in, line);
      if (line == std::string("sleep\0", 6) + marker + '\0') return true;
    }
    return false;
  };
  EXPECT_FALSE(sleeping());

  // Standard error far past a pipe's buffer, read while waiting and kept up to the cap.
  auto flood =
      run_helper(helper("head -c 1000000 /dev/zero | tr '\\0' 'e' >&2; exit 1"), {}, "x", std::chrono::seconds(60));
  ASSERT_TRUE(flood) << flood.error();
  EXPECT_FALSE(flood->timed_out);
  EXPECT_FALSE(flood->exited_zero);
  EXPECT_EQ(flood->errors, std::string(kept_error_bytes, 'e'));

  // A helper that closes its input at once: the write fails with a text, never a SIGPIPE.
  const auto closing = folder_ / "closing";
  std::ofstream(closing) << "#!/bin/sh\nexec 0<&-\nsleep 1\n";
  std::filesystem::permissions(closing, std::filesystem::perms::owner_all);
  // 4 MiB is far more than a pipe holds, so the write cannot finish before the helper closes its
  // end. A short text might fit in the buffer and appear to succeed.
  auto vanished = run_helper(closing, {}, std::string(4 << 20, 'x'), std::chrono::seconds(60));
  ASSERT_FALSE(vanished);
  EXPECT_EQ(vanished.error(), "Broken pipe");
  EXPECT_EQ(Options{}.deadline, std::chrono::seconds(8));
}

TEST_F(MessagesHelpers, PruneKeepsADayAndTheFuture) {
  const auto staging = folder_ / "staging";
  // Taken once and also passed to prune, so the ages below are exact however long the test takes.
  const auto now = std::chrono::system_clock::now();
  const auto at = [&](const std::string& name, std::chrono::nanoseconds age) {
    std::filesystem::create_directories(staging / name);
    // Creating a file updates its folder's modification time, so this must come before the time is
    // set.
    std::ofstream(staging / name / "f") << "x";
    // The time is split into whole seconds and the nanoseconds left over, as timespec needs:
    // 1,500,000,000 becomes 1 and 500,000,000.
    const auto when = std::chrono::duration_cast<std::chrono::nanoseconds>((now - age).time_since_epoch()).count();
    const timespec times[2] = {{when / 1'000'000'000, when % 1'000'000'000},
                               {when / 1'000'000'000, when % 1'000'000'000}};
    ASSERT_EQ(::utimensat(AT_FDCWD, (staging / name).c_str(), times, 0), 0);
  };
  // Exactly 24 hours is still kept; one second more, in the next folder, is removed.
  at("day", std::chrono::hours(24));
  at("older", std::chrono::hours(24) + std::chrono::seconds(1));
  at("future", -std::chrono::hours(1));
  at("new", std::chrono::seconds(0));
  prune(staging, now);
  EXPECT_TRUE(std::filesystem::exists(staging / "day"));
  EXPECT_FALSE(std::filesystem::exists(staging / "older"));
  EXPECT_TRUE(std::filesystem::exists(staging / "future"));
  EXPECT_TRUE(std::filesystem::exists(staging / "new"));
  prune(folder_ / "missing", now);  // nothing to list is no failure

  // Two files with the same name must not overwrite each other, so each gets a folder named from
  // the given number and its index: 42-0 and 42-1.
  auto staged = stage(staging, {{"a.txt", "1"}, {"a.txt", "2"}}, 42);
  ASSERT_TRUE(staged) << staged.error();
  EXPECT_EQ((*staged)[0], staging / "42-0" / "a.txt");
  EXPECT_EQ((*staged)[1], staging / "42-1" / "a.txt");
  // A plain file stands where the staging folder should be, so no folder can be made beneath it.
  std::ofstream(folder_ / "blocker") << "x";
  auto blocked = stage(folder_ / "blocker", {{"a", "1"}}, 1);
  ASSERT_FALSE(blocked);
  EXPECT_TRUE(blocked.error().starts_with("The files could not be made ready for Messages: "));
}

}  // namespace
