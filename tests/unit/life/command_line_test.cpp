/*
 * Checks how the program reads its arguments and which of them it answers at once. The first test
 * looks at what read_command_line returns; the other two go through answer(), which hands that
 * result to answer_command_line with memory streams for the two outputs and a fixed version. A
 * status means the program is done and should exit with it, none means that the start goes on.
 */
#include "app/command_line.hpp"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

namespace {

using app::CommandLine;
using Asked = CommandLine::Asked;

struct Printed {
  std::string out, err;
  std::optional<int> status;
};

Printed answer(const std::vector<std::string>& args) {
  char* out_text = nullptr;
  char* err_text = nullptr;
  std::size_t out_size = 0, err_size = 0;
  std::FILE* out = open_memstream(&out_text, &out_size);
  std::FILE* err = open_memstream(&err_text, &err_size);
  Printed printed;
  printed.status = app::answer_command_line(
      app::read_command_line(args), [] { return std::string("1.2.3"); }, out, err);
  // open_memstream brings the text pointer and size up to date only at a flush or close, so both
  // streams are closed before the text is copied. The buffers belong to the caller and are freed
  // after that.
  std::fclose(out);
  std::fclose(err);
  printed.out = out_text;
  printed.err = err_text;
  std::free(out_text);
  std::free(err_text);
  return printed;
}

TEST(CommandLine, KnownOptionsAndLinksAreRead) {
  struct Case {
    std::vector<std::string> args;
    // The defaults describe a plain start, so a case spells out its fields only as far as the last
    // one that differs.
    Asked asked = Asked::start;
    std::optional<std::string> reset_access;
    bool kept_running = false;
    std::vector<std::string> links;
  };
  // Among --version and --help the first one given decides. The value of --reset-access may follow
  // as its own argument or after "=", the scheme of a link may be in capitals and is kept as
  // typed, and "--" itself does not show up among the links.
  const Case cases[] = {
      {{"tovra-desktop"}},
      {{"tovra-desktop", "--kept-running"}, Asked::start, std::nullopt, true},
      {{"tovra-desktop", "tovra://oauth/callback?code=1", "TOVRA://open"},
       Asked::start,
       std::nullopt,
       false,
       {"tovra://oauth/callback?code=1", "TOVRA://open"}},
      {{"tovra-desktop", "--", "tovra://x"}, Asked::start, std::nullopt, false, {"tovra://x"}},
      {{"tovra-desktop", "--reset-access", "contacts"}, Asked::start, "contacts"},
      {{"tovra-desktop", "--reset-access=all"}, Asked::start, "all"},
      {{"tovra-desktop", "--reset-access", "nonsense"}, Asked::start, "nonsense"},  // refused when used
      {{"tovra-desktop", "--version", "--help"}, Asked::version},
      {{"tovra-desktop", "-h", "--version"}, Asked::help},
      {{"tovra-desktop", "--reset-access", "calendar", "--help"}, Asked::help, "calendar"},
  };
  for (const auto& c : cases) {
    const std::string shown = c.args.size() > 1 ? c.args[1] : "(none)";
    const auto read = app::read_command_line(c.args);
    // Has to be an ASSERT: the lines below dereference the result, which holds no value after an
    // error.
    ASSERT_TRUE(read) << shown << ": " << read.error();
    EXPECT_EQ(read->asked, c.asked) << shown;
    EXPECT_EQ(read->reset_access, c.reset_access) << shown;
    EXPECT_EQ(read->kept_running, c.kept_running) << shown;
    EXPECT_EQ(read->links, c.links) << shown;
  }
}

// A mistyped option or a stray word is refused before anything starts: with the usage line, status 2,
// also when --help comes with it.
TEST(CommandLine, AnythingElseIsRefusedWithTheUsageLine) {
  struct Case {
    std::vector<std::string> args;
    std::string problem;
  };
  // Three cases turn on position: a bad option is refused even after --help, "--" makes a
  // following --help count as a link, and --reset-access does not take the option behind it as its
  // service.
  const Case cases[] = {
      {{"tovra-desktop", "--verison"}, "unknown option --verison"},
      {{"tovra-desktop", "--help", "--kept-runing"}, "unknown option --kept-runing"},
      {{"tovra-desktop", "-x"}, "unknown option -x"},
      {{"tovra-desktop", "--version=2"}, "unknown option --version=2"},
      {{"tovra-desktop", "verison"}, "'verison' is not a tovra:// link"},
      {{"tovra-desktop", "https://example.com"}, "'https://example.com' is not a tovra:// link"},
      {{"tovra-desktop", "-"}, "'-' is not a tovra:// link"},
      {{"tovra-desktop", "--", "--help"}, "'--help' is not a tovra:// link"},
      {{"tovra-desktop", "--reset-access"}, "--reset-access needs a service: "},
      {{"tovra-desktop", "--reset-access="}, "--reset-access needs a service: "},
      {{"tovra-desktop", "--reset-access", "--version"}, "--reset-access needs a service: "},
  };
  for (const auto& c : cases) {
    const auto printed = answer(c.args);
    EXPECT_EQ(printed.status, 2) << c.problem;
    EXPECT_EQ(printed.out, "") << c.problem;
    // Only the beginning is compared, which leaves open what follows the colon of "needs a
    // service: ".
    EXPECT_TRUE(printed.err.starts_with("tovra-desktop: " + c.problem)) << printed.err;
    EXPECT_NE(printed.err.find("\nUsage: tovra-desktop "), std::string::npos) << printed.err;
  }
}

TEST(CommandLine, HelpAndVersionAnswerAndAStartGoesOn) {
  const auto help = answer({"tovra-desktop", "--help"});
  EXPECT_EQ(help.status, 0);
  EXPECT_TRUE(help.out.starts_with("Usage: tovra-desktop ")) << help.out;
  for (const char* option : {"--help", "--version", "--reset-access", "--kept-running"})
    EXPECT_NE(help.out.find(option), std::string::npos) << option;
  EXPECT_EQ(answer({"tovra-desktop", "--version"}).out, "tovra-desktop 1.2.3\n");
  // The first list names its type because the loop deduces the element type from it; bare inner
  // braces offer none.
  for (const std::vector<std::string>& starts : {std::vector<std::string>{"tovra-desktop"},
                                                 {"tovra-desktop", "--kept-running", "tovra://open"},
                                                 {"tovra-desktop", "--reset-access", "photos"}}) {
    const auto printed = answer(starts);
    // Even with --reset-access nothing is printed and no status set at this stage.
    EXPECT_EQ(printed.status, std::nullopt) << starts.back();
    EXPECT_EQ(printed.out + printed.err, "") << starts.back();
  }
}

}  // namespace
