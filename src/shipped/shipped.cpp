#include "shipped/shipped.hpp"

#include <optional>

namespace shipped {

namespace fs = std::filesystem;

namespace {

const fs::path source_icons = fs::path(TOVRA_SOURCE_DIR) / "config" / "icons";

// The bundle of the running program, when it runs from one (its own icons are there).
std::optional<fs::path> bundle() {
  std::error_code error;
  const fs::path program = fs::read_symlink("/proc/self/exe", error);
  if (error) return std::nullopt;
  const fs::path bundle = program.parent_path().parent_path();
  if (!fs::exists(bundle / "share" / "tovra-desktop" / "icons", error)) return std::nullopt;
  return bundle;
}

}  // namespace

fs::path own_icons() {
  if (auto found = bundle()) return *found / "share" / "tovra-desktop" / "icons";
  return source_icons;
}

fs::path theme_icons() {
  // <prefix>/lib/tovra-desktop/Tovra.app: three folders below the prefix.
  if (auto found = bundle()) return found->parent_path().parent_path().parent_path() / "share" / "icons";
  return source_icons;
}

}  // namespace shipped
