// The files service against the shell's own tools on the same data, round by round:
// a recursive "list" of FILES files in FOLDERS folders beside
// `find . -printf '%P\t%s\t%T@\n' | LC_ALL=C sort`, and a whole file read in 4 MiB "base64"
// chunks beside `dd bs=4M | base64`. The list answer is serialised as it would be sent; the read
// answers are taken as the tool gives them (their serialisation is the engine link's cost).
// Usage: bench-files [files] [folders] [file MiB] [rounds]

#include "../common/bench_tools.hpp"
#include "system/files/tools.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

namespace {

using bench::median;
using bench::seconds_since;

namespace fs = std::filesystem;
using bench::Clock;
using nlohmann::json;

// Runs a shell pipeline and reads all it writes, as a caller of it would.
double time_command(const std::string& command) {
  const auto start = Clock::now();
  FILE* pipe = ::popen(command.c_str(), "r");
  if (!pipe) std::exit(1);
  static char buffer[1 << 16];
  std::size_t total = 0;
  while (const auto n = std::fread(buffer, 1, sizeof buffer, pipe)) total += n;
  if (::pclose(pipe) != 0 || total == 0) {
    std::fprintf(stderr, "command failed: %s\n", command.c_str());
    std::exit(1);
  }
  return seconds_since(start);
}

double time_list(const fs::path& folder) {
  const auto start = Clock::now();
  auto listed = system_requests::files::tools::call("list", {{"folder", folder.string()}, {"recursive", true}});
  if (!listed) std::exit(1);
  const auto text = std::move(*listed).value().dump();
  if (text.size() < 10) std::exit(1);
  return seconds_since(start);
}

double time_read(const fs::path& folder, const std::string& name) {
  const auto start = Clock::now();
  std::uint64_t from = 0;
  for (;;) {
    auto chunk = system_requests::value_of(system_requests::files::tools::call(
        "read", {{"folder", folder.string()}, {"path", name}, {"as", "base64"}, {"from", from}}));
    if (!chunk || (*chunk)["base64"].get_ref<const std::string&>().empty()) std::exit(1);
    if ((*chunk)["next"].is_null()) break;
    from = (*chunk)["next"].get<std::uint64_t>();
  }
  return seconds_since(start);
}

}  // namespace

int main(int argc, char** argv) {
  const int files = argc > 1 ? std::atoi(argv[1]) : 100'000;
  const int folders = argc > 2 ? std::atoi(argv[2]) : 1'000;
  const long mib = argc > 3 ? std::atol(argv[3]) : 1024;
  const int rounds = argc > 4 ? std::atoi(argv[4]) : 3;

  const auto base = fs::temp_directory_path() / ("tovra-bench-files-" + std::to_string(::getpid()));
  const auto tree = base / "tree";
  const auto big = base / "big";
  fs::create_directories(big);
  for (int f = 0; f < folders; ++f) fs::create_directories(tree / ("folder" + std::to_string(f)));
  for (int i = 0; i < files; ++i) {
    const auto path = tree / ("folder" + std::to_string(i % folders)) / ("file" + std::to_string(i) + ".txt");
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
    if (fd < 0 || ::write(fd, "some bytes", 1 + i % 10) < 0) return 1;
    ::close(fd);
  }
  {
    std::mt19937_64 random(7);
    std::vector<std::uint64_t> block((1 << 20) / 8);
    const int fd = ::open((big / "data.bin").c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
    for (long m = 0; m < mib; ++m) {
      for (auto& word : block) word = random();
      if (::write(fd, block.data(), 1 << 20) != (1 << 20)) return 1;
    }
    ::close(fd);
  }
  std::printf("fixture: %d files in %d folders, a %ld MiB file\n", files, folders, mib);

  const auto find = "cd '" + tree.string() + "' && find . -printf '%P\\t%s\\t%T@\\n' | LC_ALL=C sort";
  const auto dd = "dd if='" + (big / "data.bin").string() + "' bs=4M status=none | base64 -w0";
  std::vector<double> ours_list, find_list, ours_read, dd_read;
  time_list(tree);  // warm the caches for both sides alike
  time_command(find);
  for (int round = 0; round < rounds; ++round) {
    // Alternating which goes first, so neither always meets a colder cache.
    if (round % 2 == 0) {
      ours_list.push_back(time_list(tree));
      find_list.push_back(time_command(find));
      ours_read.push_back(time_read(big, "data.bin"));
      dd_read.push_back(time_command(dd));
    } else {
      find_list.push_back(time_command(find));
      ours_list.push_back(time_list(tree));
      dd_read.push_back(time_command(dd));
      ours_read.push_back(time_read(big, "data.bin"));
    }
    std::printf("round %d: list %.3f s vs find %.3f s, read %.3f s vs dd %.3f s\n", round + 1, ours_list.back(),
                find_list.back(), ours_read.back(), dd_read.back());
  }
  fs::remove_all(base);
  const double list_ratio = median(ours_list) / median(find_list);
  const double read_ratio = median(ours_read) / median(dd_read);
  std::printf("list: %.3f s vs %.3f s (%.2f)\n", median(ours_list), median(find_list), list_ratio);
  std::printf("read: %.3f s vs %.3f s (%.2f)\n", median(ours_read), median(dd_read), read_ratio);
  std::printf("ratio: %.2f\n", std::max(list_ratio, read_ratio));
  return 0;
}
