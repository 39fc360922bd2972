/*
 * Reads a table of floors out of a Markdown text and judges a graph of module includes by it.
 * read_table cuts the rows into cells, read_modules turns the middle cell into modules and "over"
 * pairs, and the last cells are resolved once the floors are collected, because they refer to
 * floors further down. Whatever cannot be read is gathered as text, not thrown. against_table then
 * puts the edges of placed modules to Table::refusal, which looks both ends up with floor_of. The
 * order of the floors carries meaning: a later one is a lower one.
 */
#include "layer_table.hpp"

#include <algorithm>
#include <regex>

namespace module_layers {

namespace {

constexpr std::string_view heading = "### Which module may include which";

std::string trimmed(std::string_view text) {
  const auto first = text.find_first_not_of(" \t");
  // Text of nothing but blanks ends here, so the search from the back below must find something: "
  // ab " has first 1 and last 2, hence length 2.
  if (first == std::string_view::npos) return {};
  return std::string(text.substr(first, text.find_last_not_of(" \t") - first + 1));
}

// The text without its remarks: whatever stands in brackets, nested ones too.
std::string without_remarks(std::string_view text) {
  std::string out;
  // Counts the brackets still open. A closing one with none open falls through to the last branch
  // and is kept; an opening one that is never closed drops the rest of the text.
  int depth = 0;
  for (char c : text) {
    if (c == '(')
      ++depth;
    else if (c == ')' && depth > 0)
      --depth;
    else if (depth == 0)
      out.push_back(c);
  }
  return out;
}

// Gives one part more than there are separators, empty parts included: "a;;b" by ";" is "a", ""
// and "b". The separator must not be empty, or `from` would never move on.
std::vector<std::string> split(std::string_view text, std::string_view by) {
  std::vector<std::string> parts;
  for (std::size_t from = 0;;) {
    const auto at = text.find(by, from);
    parts.push_back(trimmed(text.substr(from, at == std::string_view::npos ? std::string_view::npos : at - from)));
    if (at == std::string_view::npos) return parts;
    from = at + by.size();
  }
}

// The modules a group names ("`a`, `b` and `c`"); none when anything but names, commas and "and"
// stands in it.
std::optional<std::vector<std::string>> names_in(const std::string& group) {
  static const std::regex name("`([^`]+)`");
  static const std::regex joints(R"(^(\s|,|\band\b)*$)");
  std::vector<std::string> names;
  for (std::sregex_iterator it(group.begin(), group.end(), name), end; it != end; ++it) names.push_back((*it)[1]);
  // With the names cut out, only blanks, commas and the whole word "and" may be left. "`a` above
  // `c`" leaves " above " and is refused.
  if (names.empty() || !std::regex_match(std::regex_replace(group, name, ""), joints)) return std::nullopt;
  return names;
}

// One row's middle cell: its modules and which is over which.
std::optional<std::string> read_modules(Floor& floor, const std::string& cell) {
  // Each clause's groups, in order; "all of them" stands for every module the row names outside it.
  std::vector<std::vector<std::optional<std::vector<std::string>>>> chains;
  for (const auto& clause : split(without_remarks(cell), ";")) {
    if (clause == "one another without a loop") {
      floor.one_another = true;
      continue;
    }
    auto& chain = chains.emplace_back();
    for (const auto& group : split(clause, " over ")) {
      if (group == "all of them") {
        // An empty optional marks "all of them"; it cannot be filled in yet, as later clauses may
        // name more modules.
        chain.emplace_back();
        continue;
      }
      auto names = names_in(group);
      // Leaves before any "over" pair is made, though modules from the groups already read stay on
      // the floor.
      if (!names) return "cannot read \"" + group + "\" among the modules of " + floor.name;
      floor.modules.insert(names->begin(), names->end());
      chain.emplace_back(std::move(names));
    }
  }
  // Runs after the last clause, when floor.modules is complete. Each group is paired with every
  // later one in its chain, so "`a` over `b` over `c`" gives (a, c) besides (a, b) and (b, c).
  for (const auto& chain : chains)
    for (std::size_t upper = 0; upper < chain.size(); ++upper)
      for (std::size_t lower = upper + 1; lower < chain.size(); ++lower) {
        const auto each = [&](const std::optional<std::vector<std::string>>& group) {
          if (group) return *group;
          std::vector<std::string> all(floor.modules.begin(), floor.modules.end());
          // Takes the lower group out of "all of them": with modules a, b and c, "all of them over
          // `c`" yields (a, c) and (b, c).
          std::erase_if(all,
                        [&](const std::string& m) { return chain[lower] && std::ranges::count(*chain[lower], m); });
          return all;
        };
        for (const auto& a : each(chain[upper]))
          for (const auto& b : each(chain[lower]))
            if (a != b) floor.over.emplace(a, b);
      }
  if (floor.modules.empty()) return "no modules on " + floor.name;
  return std::nullopt;
}

}  // namespace

// The pointer leads into `floors`, so it holds only while that vector is unchanged. For a module
// placed twice the upper floor wins.
const Floor* Table::floor_of(std::string_view module) const {
  for (const auto& floor : floors)
    if (floor.modules.contains(std::string(module))) return &floor;
  return nullptr;
}

std::optional<std::string> Table::refusal(const std::string& from, const std::string& to) const {
  const Floor* upper = floor_of(from);
  const Floor* lower = floor_of(to);
  if (!upper || !lower) return "the table places " + std::string(!upper ? from : to) + " on no floor";
  if (upper == lower) {
    // Pairs are not followed from clause to clause: "`a` over `b`; `b` over `c`" does not let a
    // include c.
    if (upper->one_another || upper->over.contains({from, to})) return std::nullopt;
    return "on " + upper->name + ", " + from + " is not over " + to;
  }
  if (upper->may_include.contains(lower->name)) return std::nullopt;
  std::string allowed;
  for (const auto& name : upper->may_include) allowed += (allowed.empty() ? "" : ", ") + name;
  return from + " is on " + upper->name + ", which may include " + (allowed.empty() ? "no other floor" : allowed) +
         ", not " + lower->name;
}

std::pair<Table, std::vector<std::string>> read_table(std::string_view document) {
  Table table;
  std::vector<std::string> problems;
  const auto at = document.find(heading);
  if (at == std::string_view::npos) return {table, {"no heading \"" + std::string(heading) + "\""}};
  std::vector<std::string> rows;
  bool in_table = false;
  for (const auto& line : split(document.substr(at + heading.size()), "\n")) {
    if (line.starts_with("| floor |")) {
      in_table = true;
    } else if (in_table && line.starts_with("|---")) {
      continue;
    } else if (in_table && line.starts_with("|")) {
      rows.push_back(line);
    } else if (in_table) {
      break;
    } else if (line.starts_with("#")) {
      // Another heading before the table ends the search, so a table of a later section is not
      // taken for this one.
      break;
    }
  }
  if (rows.empty()) return {table, {"no table of floors under \"" + std::string(heading) + "\""}};
  std::vector<std::string> may_cells;
  for (const auto& row : rows) {
    // Drops the outer bars first; otherwise the split would add an empty cell at either end.
    auto cells = split(std::string_view(row).substr(1, row.size() - 2), "|");
    if (cells.size() != 3) {
      problems.push_back("a row of the floors' table without three cells: " + row);
      continue;
    }
    Floor floor{.name = trimmed(without_remarks(cells[0]))};
    if (auto problem = read_modules(floor, cells[1])) problems.push_back(*problem);
    // A floor with a problem is kept all the same, and its last cell is stored with it, so both
    // vectors share one index. A row skipped above enters neither.
    table.floors.push_back(std::move(floor));
    may_cells.push_back(trimmed(without_remarks(cells[2])));
  }
  for (std::size_t i = 0; i < table.floors.size(); ++i) {
    auto& floor = table.floors[i];
    if (may_cells[i] == "every floor below") {
      for (std::size_t j = i + 1; j < table.floors.size(); ++j) floor.may_include.insert(table.floors[j].name);
    } else if (may_cells[i] != "no other floor") {
      for (const auto& name : split(may_cells[i], ",")) {
        // The search starts one past the floor itself, so naming itself or a floor above is
        // reported just like an unknown name.
        const auto below = std::find_if(table.floors.begin() + static_cast<std::ptrdiff_t>(i) + 1, table.floors.end(),
                                        [&](const Floor& f) { return f.name == name; });
        if (below == table.floors.end())
          problems.push_back(floor.name + " may include \"" + name + "\", which is no floor below it");
        else
          floor.may_include.insert(name);
      }
    }
  }
  // emplace keeps the first floor found, so a module on three floors is reported twice, both times
  // against the topmost.
  std::map<std::string, std::string> placed;
  for (const auto& floor : table.floors)
    for (const auto& module : floor.modules)
      if (auto [it, first] = placed.emplace(module, floor.name); !first)
        problems.push_back(module + " stands on both " + it->second + " and " + floor.name);
  return {table, problems};
}

std::vector<std::string> against_table(const Table& table, const Graph& graph, const Witnesses& witnesses) {
  std::vector<std::string> problems;
  for (const auto& floor : table.floors)
    for (const auto& module : floor.modules)
      if (!graph.contains(module)) problems.push_back("the table places " + module + ", which src/ does not hold");
  for (const auto& [module, edges] : graph) {
    if (!table.floor_of(module)) {
      problems.push_back(module + " is a module the table places on no floor");
      // One line is enough for an unplaced module; refusal would repeat the same complaint for
      // each of its edges.
      continue;
    }
    for (const auto& to : edges)
      if (auto why = table.refusal(module, to)) {
        // Without a witness the message falls back to naming the two modules.
        auto witness = witnesses.find({module, to});
        problems.push_back((witness != witnesses.end() ? witness->second : module + " includes " + to) + ": " + *why);
      }
  }
  return problems;
}

}  // namespace module_layers
