#pragma once
// The table of floors that docs/architecture.md draws under "Which module may include which", read
// from the document itself so the test and the docs cannot tell two stories, and the check of the
// modules' includes against it.

#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace module_layers {

struct Floor {
  std::string name;
  std::set<std::string> modules;
  bool one_another = false;                            // "one another without a loop"
  std::set<std::pair<std::string, std::string>> over;  // (a, b): a may include b
  std::set<std::string> may_include;                   // the names of the floors below it that it may include
};

struct Table {
  std::vector<Floor> floors;  // from the top
  // The floor a module stands on; none for a module the table does not place.
  const Floor* floor_of(std::string_view module) const;
  // Why `from` may not include `to`; none when it may.
  std::optional<std::string> refusal(const std::string& from, const std::string& to) const;
};

// The table from the text of the architecture document, or why it cannot be read.
std::pair<Table, std::vector<std::string>> read_table(std::string_view document);

using Graph = std::map<std::string, std::set<std::string>>;
// For each edge, the first include that makes it ("system/role/system.cpp includes launch/launch.hpp").
using Witnesses = std::map<std::pair<std::string, std::string>, std::string>;

// Every include the table does not allow, named with its file, and every module the table and
// the graph do not agree on.
std::vector<std::string> against_table(const Table& table, const Graph& graph, const Witnesses& witnesses);

}  // namespace module_layers
