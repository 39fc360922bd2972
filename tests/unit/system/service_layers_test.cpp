// The folders of the system requests include one another downwards only: the stores know no
// service, and no two services reach each other by a loop of includes (what two services share
// lies below both).

#include <gtest/gtest.h>

#include <filesystem>
#include <algorithm>
#include <fstream>
#include <functional>
#include <map>
#include <regex>
#include <set>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;

const fs::path source_root = fs::path(TOVRA_STANDIN_SCRIPT).parent_path().parent_path().parent_path();

using Graph = std::map<std::string, std::set<std::string>>;

// Which folders of src/system each folder's files include (the folder itself left out).
Graph folder_includes() {
  static const std::regex include(R"re(^\s*#\s*include\s+"system/([a-z_0-9]+)/)re");
  Graph graph;
  const fs::path system = source_root / "src/system";
  for (const auto& folder : fs::directory_iterator(system)) {
    if (!folder.is_directory()) continue;
    const auto name = folder.path().filename().string();
    auto& edges = graph[name];
    for (const auto& entry : fs::recursive_directory_iterator(folder.path())) {
      const auto ext = entry.path().extension();
      if (!entry.is_regular_file() || (ext != ".cpp" && ext != ".hpp")) continue;
      std::ifstream in(entry.path());
      std::smatch found;
      for (std::string line; std::getline(in, line);)
        if (std::regex_search(line, found, include) && found[1] != name) edges.insert(found[1]);
    }
  }
  return graph;
}

// A loop of includes, as the folders on it ("a -> b -> a"); empty when there is none.
std::string a_loop(const Graph& graph) {
  std::map<std::string, int> state;  // 1: on the path, 2: done
  std::vector<std::string> path;
  std::string loop;
  std::function<bool(const std::string&)> visit = [&](const std::string& at) {
    state[at] = 1;
    path.push_back(at);
    if (auto it = graph.find(at); it != graph.end())
      for (const auto& next : it->second) {
        if (state[next] == 1) {
          auto from = std::find(path.begin(), path.end(), next);
          for (; from != path.end(); ++from) loop += *from + " -> ";
          loop += next;
          return true;
        }
        if (state[next] == 0 && visit(next)) return true;
      }
    path.pop_back();
    state[at] = 2;
    return false;
  };
  for (const auto& [folder, edges] : graph)
    if (state[folder] == 0 && visit(folder)) break;
  return loop;
}

TEST(ServiceLayers, TheLoopFinderFindsALoop) {
  EXPECT_EQ(a_loop({{"calendar", {"reminders", "stores"}}, {"reminders", {"stores"}}, {"stores", {}}}), "");
  EXPECT_EQ(a_loop({{"calendar", {"reminders"}}, {"reminders", {"stores"}}, {"stores", {"calendar"}}}),
            "calendar -> reminders -> stores -> calendar");
}

TEST(ServiceLayers, FoldersIncludeDownwardsOnly) {
  const auto graph = folder_includes();
  ASSERT_TRUE(graph.contains("stores") && graph.contains("calendar")) << "no sources under " << source_root;
  EXPECT_EQ(a_loop(graph), "");
  EXPECT_EQ(graph.at("stores"), std::set<std::string>{}) << "the stores include a service";
}

}  // namespace
