// The texts a person or the engine reads say what is true on this computer: no answer, dialog or
// word names another platform's machine, file manager, cloud, settings app or script language.

#include "support/file_text.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <cctype>
#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;

// Three steps up drop the script's file name and two folders, so the script must stay exactly two
// folders below the root: /r/a/b/script gives /r.
const fs::path source_root = fs::path(TOVRA_STANDIN_SCRIPT).parent_path().parent_path().parent_path();

// The texts of a C++ source: its string literals, adjacent ones joined as the compiler joins them;
// comments and character literals skipped.
std::vector<std::string> literal_texts(const std::string& code) {
  // One pass from left to right: each branch takes a whole comment or literal and moves i past it,
  // so a quote inside one does not open another. A raw string is recognized at its R, before the
  // plain branch could see the quote that follows.
  std::vector<std::string> texts;
  bool joining = false;  // only blanks since the last literal
  std::size_t i = 0;
  const auto n = code.size();
  while (i < n) {
    const char c = code[i];
    if (c == '/' && i + 1 < n && code[i + 1] == '/') {
      i = code.find('\n', i);
      if (i == std::string::npos) break;
      continue;
    }
    if (c == '/' && i + 1 < n && code[i + 1] == '*') {
      const auto end = code.find("*/", i + 2);
      i = end == std::string::npos ? n : end + 2;
      continue;
    }
    if (c == '\'') {
      // A digit separator (20'000) is no literal.
      if (i > 0 && std::isxdigit(static_cast<unsigned char>(code[i - 1]))) {
        ++i;
        continue;
      }
      // A backslash skips the character after it, so '\'' ends at its last quote and not at the
      // escaped one.
      for (++i; i < n && code[i] != '\''; ++i)
        if (code[i] == '\\') ++i;
      ++i;
      joining = false;
      continue;
    }
    if (c == 'R' && i + 1 < n && code[i + 1] == '"') {
      const auto open = code.find('(', i + 2);
      if (open == std::string::npos) break;
      // A raw string ends only at its own delimiter: for R"x(raw "Finder")x" the closing text is
      // )x", so the quotes inside are part of the text.
      const std::string close = ")" + code.substr(i + 2, open - i - 2) + "\"";
      auto end = code.find(close, open + 1);
      // An unclosed raw string runs to the end of the code; i then lands past n and the loop ends.
      if (end == std::string::npos) end = n;
      std::string text = code.substr(open + 1, end - open - 1);
      if (joining)
        texts.back() += text;
      else
        texts.push_back(std::move(text));
      joining = true;
      i = end + close.size();
      continue;
    }
    if (c == '"') {
      std::string text;
      for (++i; i < n && code[i] != '"'; ++i) {
        // Escapes are kept as written, backslash included. Copying both characters here also keeps
        // an escaped quote from ending the literal.
        if (code[i] == '\\' && i + 1 < n) text += code[i++];
        text += code[i];
      }
      ++i;
      // joining is true only after a text was stored, so texts.back() exists here.
      if (joining)
        texts.back() += text;
      else
        texts.push_back(std::move(text));
      joining = true;
      continue;
    }
    // Code between two literals, such as a comma or a plus sign, makes them separate texts; blanks
    // and line breaks do not.
    if (!std::isspace(static_cast<unsigned char>(c))) joining = false;
    ++i;
  }
  return texts;
}

// Case counts. The word boundaries keep Mac from matching in Machine or Macintosh; the last two
// entries have none and match inside longer words too.
const std::regex platform_words(R"(\bMac\b|\bmacOS\b|\bFinder\b|\biCloud\b|System Settings|AppleScript)");

bool names_another_platform(const std::string& text) { return std::regex_search(text, platform_words); }

// Texts no person reads: the browser name sign-in pages expect.
bool allowed(const fs::path& file, const std::string& text) {
  // The file name, its folder and the start of the text must all match, so another text in the
  // same file is still checked.
  return file.filename() == "rules.hpp" && file.parent_path().filename() == "sign_in" &&
         text.starts_with("Mozilla/5.0");
}

// Walks arrays and objects to any depth and adds to out. Iterating an object gives its values, so
// keys are not collected; numbers, booleans and nulls add nothing.
void each_string(const nlohmann::json& value, std::vector<std::string>& out) {
  if (value.is_string()) out.push_back(value.get<std::string>());
  if (value.is_structured())
    for (const auto& item : value) each_string(item, out);
}

TEST(PlatformWords, LiteralsAreFoundAsTheCompilerSeesThem) {
  struct Case {
    std::string code;
    std::vector<std::string> texts;
  };
  const std::vector<Case> cases = {
      {R"(auto a = "one"; auto b = "two";)", {"one", "two"}},
      {"auto a = \"Allow it in System \"\n    \"Settings.\";", {"Allow it in System Settings."}},
      {R"(// "in a comment"
auto a = "kept"; /* "also a comment" */)",
       {"kept"}},
      {R"(char q = '"'; auto a = "after";)", {"after"}},
      {R"(auto a = "say \"Mac\" here";)", {R"(say \"Mac\" here)"}},
      {"auto a = R\"x(raw \"Finder\")x\";", {"raw \"Finder\""}},
      {R"(auto n = 20'000; auto a = "after";)", {"after"}},
  };
  // The code is printed with a failure, since the cases have no names.
  for (const auto& c : cases) EXPECT_EQ(literal_texts(c.code), c.texts) << c.code;
}

TEST(PlatformWords, TheWordsAreFound) {
  const std::vector<std::pair<std::string, bool>> cases = {
      {"There is no app named {} on this Mac.", true},
      {"The Finder could not be opened.", true},
      {"kept only in iCloud", true},
      {"Allow it in System Settings.", true},
      {"runs one AppleScript", true},
      {"needs macOS 14", true},
      {"There is no app named {} on this computer.", false},
      {"The file manager could not be opened.", false},
      {"Machine", false},
      {"Macintosh", false},
  };
  for (const auto& [text, found] : cases) EXPECT_EQ(names_another_platform(text), found) << text;
}

TEST(PlatformWords, NoShellTextNamesAnotherPlatform) {
  std::vector<std::string> found;
  std::size_t files = 0;
  for (const auto& entry : fs::recursive_directory_iterator(source_root / "src")) {
    const auto ext = entry.path().extension();
    // Only files that pass this filter are counted, so the check on files below fails if the
    // folder holds no C++ sources.
    if (!entry.is_regular_file() || (ext != ".cpp" && ext != ".hpp" && ext != ".h")) continue;
    ++files;
    for (const auto& text : literal_texts(testsupport::file_text(entry.path())))
      if (names_another_platform(text) && !allowed(entry.path(), text))
        found.push_back(fs::relative(entry.path(), source_root).string() + ": " + text);
  }
  // Without this, a wrong root with nothing to read would pass as a clean result.
  EXPECT_GT(files, 0u) << "no sources under " << source_root;
  // Comparing with an empty list, instead of failing at the first find, prints every offending
  // file and text in one run.
  EXPECT_EQ(found, std::vector<std::string>{});
}

TEST(PlatformWords, NoWordTableNamesAnotherPlatform) {
  std::vector<std::string> found;
  std::size_t tables = 0;
  for (const auto& entry : fs::directory_iterator(source_root / "web/src/words/tables")) {
    if (entry.path().extension() != ".json") continue;
    ++tables;
    // The last argument turns exceptions off, so broken JSON comes back as a discarded value and
    // the next line can name the file.
    auto table = nlohmann::json::parse(testsupport::file_text(entry.path()), nullptr, false);
    ASSERT_FALSE(table.is_discarded()) << entry.path();
    std::vector<std::string> texts;
    each_string(table, texts);
    for (const auto& text : texts)
      if (names_another_platform(text)) found.push_back(entry.path().filename().string() + ": " + text);
  }
  EXPECT_GT(tables, 0u);
  EXPECT_EQ(found, std::vector<std::string>{});
}

}  // namespace
