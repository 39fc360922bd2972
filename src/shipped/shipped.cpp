#include "shipped/shipped.hpp"

#include <optional>

namespace shipped {

namespace fs = std::filesystem;

namespace {

std::optional<fs::path> program() {
  std::error_code error;
  fs::path found = fs::read_symlink("/proc/self/exe", error);
  if (error) return std::nullopt;
  return found;
}

// The bundle of the running program, when it runs from one (its own icons are there).
std::optional<fs::path> bundle() {
  auto found = program();
  if (!found) return std::nullopt;
  const fs::path bundle = found->parent_path().parent_path();
  std::error_code error;
  if (!fs::exists(bundle / "share" / "tovra-desktop" / "icons", error)) return std::nullopt;
  return bundle;
}

// A program run from a build folder (<build>/bin, <build>/installed) finds the source tree's icons
// through the link the build makes beside those folders, so no program holds a path of the source
// or build folder and two builds in different places give the same program.
fs::path build_tree_icons() {
  auto found = program();
  if (!found) return {};
  return found->parent_path().parent_path() / "shipped" / "icons";
}

}  // namespace

fs::path own_icons() {
  if (auto found = bundle()) return *found / "share" / "tovra-desktop" / "icons";
  return build_tree_icons();
}

fs::path theme_icons() {
  // <prefix>/lib/tovra-desktop/Tovra.app: three folders below the prefix.
  if (auto found = bundle()) return found->parent_path().parent_path().parent_path() / "share" / "icons";
  return build_tree_icons();
}

fs::path app_picture(const std::string& id, int size) {
  const std::string side = std::to_string(size);
  if (bundle()) return theme_icons() / "hicolor" / (side + "x" + side) / "apps" / (id + ".png");
  return build_tree_icons() / (id + "-" + side + ".png");
}

}  // namespace shipped
