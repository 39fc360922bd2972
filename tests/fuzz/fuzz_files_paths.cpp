// The files service's paths: whatever text the engine sends, a resolved path and the place a walk
// reaches stay inside the granted folder, through links in and out of it, loops and dot names.

#include "fuzz_check.hpp"
#include "system/files/paths.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

namespace fs = std::filesystem;
namespace paths = system_requests::files::paths;

namespace {

// folder/            the granted folder
//   a/b/file
//   in -> a          a link inside
//   up -> ..         the folder's parent
//   out -> ../outside, abs -> /etc, deep -> a/../../outside/secret
//   loop -> loop, back -> a/b/../..
// outside/secret
struct Sandbox {
  fs::path root, folder;
  Sandbox() {
    char name[] = "/dev/shm/tovra-fuzz-files-XXXXXX";
    root = mkdtemp(name);
    folder = root / "folder";
    fs::create_directories(folder / "a" / "b");
    fs::create_directories(root / "outside");
    std::ofstream(folder / "a" / "b" / "file") << "inside";
    std::ofstream(root / "outside" / "secret") << "outside";
    fs::create_directory_symlink("a", folder / "in");
    fs::create_directory_symlink("..", folder / "up");
    fs::create_directory_symlink("../outside", folder / "out");
    fs::create_directory_symlink("/etc", folder / "abs");
    fs::create_symlink("a/../../outside/secret", folder / "deep");
    fs::create_symlink("loop", folder / "loop");
    fs::create_directory_symlink("a/b/../..", folder / "back");
    fs::create_symlink("../../up/outside", folder / "a" / "b" / "climb");
  }
};

bool inside(const std::string& path, const std::string& folder) { return paths::starts_with_parts(path, folder); }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const Sandbox sandbox;
  static const auto folder = paths::folder_at(sandbox.folder.string());
  FUZZ_CHECK(folder.has_value());
  const std::string& root = folder->path();

  const std::string text(reinterpret_cast<const char*>(data), size);
  auto resolved = folder->resolve(text);
  if (!resolved) return 0;
  FUZZ_CHECK(inside(resolved->path, root));
  FUZZ_CHECK(!resolved->relative.starts_with('/'));
  FUZZ_CHECK(resolved->relative != ".." && !resolved->relative.starts_with("../") &&
             resolved->relative.find("/../") == std::string::npos);

  for (auto last : {paths::Folder::Last::as_is, paths::Folder::Last::followed}) {
    auto place = folder->locate(*resolved, last);
    if (!place) continue;
    FUZZ_CHECK(inside(place->dir_path, root));
    FUZZ_CHECK(inside(place->path(), root));
    // What the place names on disk, every link followed, is inside too (or is a link kept as is).
    std::error_code error;
    auto real = fs::canonical(place->path(), error);
    if (!error && last == paths::Folder::Last::followed) FUZZ_CHECK(inside(real.string(), root));
    if (!error && last == paths::Folder::Last::as_is && !fs::is_symlink(place->path()))
      FUZZ_CHECK(inside(real.string(), root));
  }
  return 0;
}
