// The modules of src/ include one another downwards only, as the page's folders import: a module is
// a top-level folder of src/, and each folder of src/system is one of its own. An include the floors
// of docs/architecture.md do not allow, or a loop of includes between modules, however far round,
// fails here with the files that make it.

#include "layer_table.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <optional>
#include <regex>
#include <set>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;

const fs::path sources = fs::path(TOVRA_TESTS_DIR).parent_path() / "src";
const fs::path architecture = fs::path(TOVRA_TESTS_DIR).parent_path() / "docs" / "architecture.md";

using module_layers::Graph;
using module_layers::Witnesses;

// The module a path under src/ belongs to; none for the programs' entry points beside the folders.
std::optional<std::string> module_of(const fs::path& relative) {
  std::vector<std::string> parts;
  for (const auto& part : relative) parts.push_back(part.string());
  if (parts.size() < 2) return std::nullopt;
  if (parts[0] == "system" && parts.size() > 2) return parts[0] + "/" + parts[1];
  return parts[0];
}

struct Includes {
  Graph graph;
  Witnesses witnesses;
};

// Which modules each module's files include (the module itself left out).
Includes module_includes(const fs::path& root) {
  static const std::regex include(R"re(^\s*#\s*include\s+"([^"]+)")re");
  Includes out;
  for (const auto& entry : fs::recursive_directory_iterator(root)) {
    const auto ext = entry.path().extension();
    if (!entry.is_regular_file() || (ext != ".cpp" && ext != ".hpp")) continue;
    const auto file = entry.path().lexically_relative(root);
    const auto from = module_of(file);
    if (!from) continue;
    out.graph[*from];
    std::ifstream in(entry.path());
    std::smatch found;
    for (std::string line; std::getline(in, line);) {
      if (!std::regex_search(line, found, include)) continue;
      const fs::path target = found[1].str();
      const auto to = module_of(target);
      // Only the folders of src/ count; a generated file beside a module is the module's own.
      if (!to || *to == *from || !fs::is_directory(root / *to)) continue;
      out.graph[*from].insert(*to);
      out.witnesses.try_emplace({*from, *to}, file.string() + " includes " + target.string());
    }
  }
  return out;
}

// A loop of includes, as the modules on it ("a -> b -> a"); empty when there is none.
std::vector<std::string> a_loop(const Graph& graph) {
  std::map<std::string, int> state;  // 1: on the path, 2: done
  std::vector<std::string> path;
  std::vector<std::string> loop;
  std::function<bool(const std::string&)> visit = [&](const std::string& at) {
    state[at] = 1;
    path.push_back(at);
    if (auto it = graph.find(at); it != graph.end())
      for (const auto& next : it->second) {
        if (state[next] == 1) {
          loop.assign(std::find(path.begin(), path.end(), next), path.end());
          loop.push_back(next);
          return true;
        }
        if (state[next] == 0 && visit(next)) return true;
      }
    path.pop_back();
    state[at] = 2;
    return false;
  };
  for (const auto& [module, edges] : graph)
    if (state[module] == 0 && visit(module)) break;
  return loop;
}

std::string written(const std::vector<std::string>& loop, const Witnesses& witnesses = {}) {
  std::string out;
  for (std::size_t i = 0; i < loop.size(); ++i) {
    if (i > 0) {
      out += " -> ";
      if (auto it = witnesses.find({loop[i - 1], loop[i]}); it != witnesses.end()) out += "(" + it->second + ") ";
    }
    out += loop[i];
  }
  return out;
}

TEST(ModuleLayers, TheLoopFinderFindsALoop) {
  struct Case {
    Graph graph;
    std::string loop;
  };
  const std::vector<Case> cases{
      {{{"calendar", {"reminders", "stores"}}, {"reminders", {"stores"}}, {"stores", {}}}, ""},
      {{{"calendar", {"reminders"}}, {"reminders", {"stores"}}, {"stores", {"calendar"}}},
       "calendar -> reminders -> stores -> calendar"},
      // A loop reached from outside it names only the loop.
      {{{"app", {"notify"}}, {"menu_bar", {"notify"}}, {"notify", {"menu_bar"}}}, "notify -> menu_bar -> notify"},
      {{{"a", {"b", "c"}}, {"b", {"c"}}, {"c", {}}, {"d", {"a"}}}, ""},
  };
  for (const auto& c : cases) EXPECT_EQ(written(a_loop(c.graph)), c.loop);
}

TEST(ModuleLayers, ModulesAreTheFoldersAndTheServices) {
  EXPECT_EQ(module_of("notify/notify.cpp"), "notify");
  EXPECT_EQ(module_of("eds/calls.hpp"), "eds");
  EXPECT_EQ(module_of("system/fields.hpp"), "system");
  EXPECT_EQ(module_of("system/stores/sqlite.hpp"), "system/stores");
  EXPECT_EQ(module_of("system/contacts/bodies/x.cpp"), "system/contacts");
  EXPECT_EQ(module_of("main.cpp"), std::nullopt);
}

TEST(ModuleLayers, ModulesIncludeDownwardsOnly) {
  const auto includes = module_includes(sources);
  const auto& graph = includes.graph;
  ASSERT_TRUE(graph.contains("system/stores") && graph.contains("platform")) << "no sources under " << sources;
  EXPECT_EQ(written(a_loop(graph), includes.witnesses), "");
  // The stores know no service, and nothing below the app reaches the app.
  for (const auto& to : graph.at("system/stores"))
    EXPECT_FALSE(to.starts_with("system/")) << "the stores include " << to;
  for (const auto& [module, edges] : graph) EXPECT_FALSE(edges.contains("app")) << module << " includes the app";
}

std::string document_text() {
  std::ifstream in(architecture);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// The table of floors the architecture document draws; the test stops where it cannot be read.
module_layers::Table drawn_table() {
  auto [table, problems] = module_layers::read_table(document_text());
  for (const auto& problem : problems) ADD_FAILURE() << architecture.string() << ": " << problem;
  return table;
}

std::string lines(const std::vector<std::string>& texts) {
  std::string out;
  for (const auto& text : texts) out += text + "\n";
  return out;
}

TEST(ModuleLayers, EveryIncludeFitsTheFloorsTheDocsDraw) {
  const auto table = drawn_table();
  ASSERT_FALSE(table.floors.empty());
  const auto includes = module_includes(sources);
  EXPECT_EQ(lines(module_layers::against_table(table, includes.graph, includes.witnesses)), "");
}

// What the drawn table lets through and what it stops, among modules that do not include each
// other today as well as those that do.
TEST(ModuleLayers, TheDrawnTableRefusesWhatRunsUpOrAcross) {
  const auto table = drawn_table();
  struct Case {
    const char* from;
    const char* to;
    bool allowed;
  };
  const Case cases[] = {
      {"words", "system/calendar", false},             // a role into a service: beside, never into
      {"system/calendar", "system/reminders", false},  // two services neither is over
      {"system/reminders", "system/calendar", false},
      {"system/stores", "system/contacts", false},  // the stores know no service
      {"system/ical", "system/calendar", false},    // up within the floor
      {"system/calendar", "system/ical", true},
      {"system/photos", "system/files", true},
      {"system/photos", "system/stores", true},  // "all of them over" the stores
      {"system/messages", "system/contacts", true},
      {"system/contacts", "system/messages", false},
      {"system/calendar", "words", false},  // a service into a role
      {"system/calendar", "eds", true},
      {"page", "navigation", true},
      {"page", "sign_in", true},    // over what navigation is over
      {"capture", "attach", true},  // the roles: one another without a loop
      {"page", "platform", false},  // up a floor
      {"page", "eds", false},       // the roles reach no desktop service
      {"system", "system/stores", false},
      {"system", "eds", true},
      {"eds", "system", false},
      {"core", "runtime", true},
      {"runtime", "page", false},
      {"notify", "menu_bar", false},
      {"menu_bar", "notify", true},
      {"system/role", "platform", true},
      {"notify", "app", false},
      {"platform", "app", false},
      {"app", "system/role", true},
  };
  for (const auto& c : cases) {
    const auto refusal = table.refusal(c.from, c.to);
    EXPECT_EQ(!refusal, c.allowed) << c.from << " -> " << c.to << (refusal ? ": " + *refusal : "");
  }
}

TEST(ModuleLayers, ATableThatDoesNotReadFails) {
  struct Case {
    const char* rows;
    const char* problem;
  };
  const Case cases[] = {
      {"| top | `a` | every floor below |\n| ground | `b` | no other floor |\n", ""},
      {"| top | `a` | ground |\n| ground | `b` | no other floor |\n", ""},
      {"| top | `a` | the cellar |\n| ground | `b` | no other floor |\n",
       "top may include \"the cellar\", which is no floor below it"},
      {"| ground | `b` | no other floor |\n| top | `a` | ground |\n",
       "top may include \"ground\", which is no floor below it"},
      {"| top | `a` above `c` | no other floor |\n", "cannot read \"`a` above `c`\" among the modules of top"},
      {"| top | `a` | no other floor |\n| ground | `a` | no other floor |\n", "a stands on both top and ground"},
      {"| top | `a` | no other floor | x |\n",
       "a row of the floors' table without three cells: | top | `a` | no other floor | x |"},
  };
  for (const auto& c : cases) {
    const std::string document =
        "### Which module may include which\n\n| floor | modules | may include |\n|---|---|---|\n" +
        std::string(c.rows) + "\nAfter.\n";
    EXPECT_EQ(lines(module_layers::read_table(document).second), *c.problem ? c.problem + std::string("\n") : "")
        << c.rows;
  }
}

TEST(ModuleLayers, TheCheckNamesTheIncludeAndTheModulesOffTheTable) {
  const auto [table, problems] = module_layers::read_table(
      "### Which module may include which\n\n| floor | modules | may include |\n|---|---|---|\n"
      "| top | `a` over `b`; `c` | ground |\n| ground | `d`, `e`; one another without a loop | no other floor |\n");
  ASSERT_TRUE(problems.empty()) << lines(problems);
  const Graph graph{{"a", {"b", "d"}}, {"b", {"a", "c"}}, {"d", {"e", "a"}}, {"e", {}}, {"f", {}}};
  const Witnesses witnesses{{{"d", "a"}, "d/x.cpp includes a/y.hpp"}};
  EXPECT_EQ(lines(module_layers::against_table(table, graph, witnesses)),
            "the table places c, which src/ does not hold\n"
            "b includes a: on top, b is not over a\n"
            "b includes c: on top, b is not over c\n"
            "d/x.cpp includes a/y.hpp: d is on ground, which may include no other floor, not top\n"
            "f is a module the table places on no floor\n");
}

}  // namespace
