// The modules of src/ include one another downwards only, as the page's folders import: a module is
// a top-level folder of src/, and each folder of src/system is one of its own. A loop of includes
// between modules, however far round, fails here with the files that close it.

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <optional>
#include <regex>
#include <set>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;

const fs::path sources = fs::path(TOVRA_TESTS_DIR).parent_path() / "src";

using Graph = std::map<std::string, std::set<std::string>>;
// For each edge, the first include that makes it ("system/role/system.cpp includes launch/launch.hpp").
using Witnesses = std::map<std::pair<std::string, std::string>, std::string>;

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

}  // namespace
