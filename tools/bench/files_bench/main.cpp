// The files service against the shell's own tools on the same data, round by round:
// a recursive "list" of FILES files in FOLDERS folders beside
// `find . -printf '%P\t%s\t%T@\n' | LC_ALL=C sort`, and a whole file read in 4 MiB "base64"
// chunks beside `dd bs=4M | base64`. The list answer is taken as the answer line takes it. The read
// goes the app's way: the "system" role takes one request per chunk from an engine, and sends each
// answer back as a "shell.answer" line; the engine asks for the next chunk when the answer with
// its "next" came. The file tool's own share (each chunk's answer as the tool writes it, not sent)
// is printed beside it.
// Usage: bench-files [files] [folders] [file MiB] [rounds]

#include "../common/bench_tools.hpp"
#include "attach/attach.hpp"
#include "base64/base64.hpp"
#include "core/handle.hpp"
#include "rpc/engine_client.hpp"
#include "runtime/runtime.hpp"
#include "system/files/service.hpp"
#include "system/files/tools.hpp"
#include "system/role/system.hpp"

#include <fcntl.h>
#include <malloc.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <random>
#include <string>
#include <thread>
#include <vector>

namespace {

using bench::median;
using bench::seconds_since;

namespace fs = std::filesystem;
using bench::Clock;
using nlohmann::json;
using namespace std::chrono_literals;

constexpr std::uint64_t chunk_bytes = 4 << 20;

// Processor time (user and system) of this thread, or of the children waited for, in seconds.
double cpu_seconds(int who) {
  rusage use{};
  ::getrusage(who, &use);
  return static_cast<double>(use.ru_utime.tv_sec + use.ru_stime.tv_sec) +
         static_cast<double>(use.ru_utime.tv_usec + use.ru_stime.tv_usec) / 1e6;
}

// Wall-clock and processor seconds of one run: the processor time counts what the machine's load
// adds to the wall-clock figure far less.
struct Took {
  double wall = 0;
  double cpu = 0;
};

// Runs a shell pipeline and reads all it writes, as a caller of it would.
Took time_command(const std::string& command) {
  const auto start = Clock::now();
  const double cpu = cpu_seconds(RUSAGE_CHILDREN);
  FILE* pipe = ::popen(command.c_str(), "r");
  if (!pipe) std::exit(1);
  static char buffer[1 << 16];
  std::size_t total = 0;
  while (const auto n = std::fread(buffer, 1, sizeof buffer, pipe)) total += n;
  if (::pclose(pipe) != 0 || total == 0) {
    std::fprintf(stderr, "command failed: %s\n", command.c_str());
    std::exit(1);
  }
  return {seconds_since(start), cpu_seconds(RUSAGE_CHILDREN) - cpu};
}

Took time_list(const fs::path& folder) {
  const auto start = Clock::now();
  const double cpu = cpu_seconds(RUSAGE_THREAD);
  auto listed = system_requests::files::tools::call("list", {{"folder", folder.string()}, {"recursive", true}});
  if (!listed) std::exit(1);
  // As the answer line takes it: text the tool wrote as it stands, a value dumped.
  const auto* written = listed->written();
  const std::size_t size = written ? written->text().size() : std::move(*listed).value().dump().size();
  if (size < 10) std::exit(1);
  return {seconds_since(start), cpu_seconds(RUSAGE_THREAD) - cpu};
}

json read_args(const std::string& folder, std::uint64_t from, const std::string& name) {
  return {{"folder", folder}, {"path", name}, {"as", "base64"}, {"from", from}};
}

// The tool alone: each chunk's answer as the tool writes it, never sent.
double time_tool_read(const fs::path& folder, const std::string& name, std::uint64_t size) {
  const auto start = Clock::now();
  for (std::uint64_t from = 0; from < size; from += chunk_bytes) {
    auto chunk = system_requests::files::tools::call("read", read_args(folder.string(), from, name));
    const auto* text = chunk ? chunk->written() : nullptr;
    if (!text || text->text().size() < base64::encoded_size(std::min(chunk_bytes, size - from))) {
      std::fprintf(stderr, "the tool did not read the chunk at %llu\n", static_cast<unsigned long long>(from));
      std::exit(1);
    }
  }
  return seconds_since(start);
}

// The engine's side of the read, as small as the reading end of `dd | base64`: it keeps the
// "system" role's attachment to hand it requests, and reads each "shell.answer" line through one
// 64 KiB buffer, keeping only its head and tail, and answers it. Like an engine reading a file, it
// asks for the next chunk at the "next" of each answer, until there is none.
class Engine {
 public:
  explicit Engine(const fs::path& folder) : socket_(folder / "engine.sock") {
    listener_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    const auto address = bench::unix_address(socket_);
    if (listener_ < 0 || ::bind(listener_, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 ||
        ::listen(listener_, 64) != 0) {
      std::perror("bench engine");
      std::exit(1);
    }
    thread_ = std::thread([this] { serve(); });
  }
  ~Engine() {
    ::shutdown(listener_, SHUT_RDWR);
    ::close(listener_);
    thread_.join();
    if (attached_ >= 0) ::close(attached_);
  }

  const fs::path& socket() const { return socket_; }

  bool attached() {
    std::lock_guard lock(mutex_);
    return attached_ >= 0;
  }

  // Reads the whole file in chunks, one request at a time; gives the seconds it took.
  double read_file(const fs::path& folder, const std::string& name, std::uint64_t size) {
    const auto start = Clock::now();
    {
      std::lock_guard lock(mutex_);
      folder_ = folder.string();
      name_ = name;
      size_ = size;
      done_ = false;
      failure_.clear();
      ask(0);
    }
    std::unique_lock lock(mutex_);
    if (!changed_.wait_for(lock, 600s, [&] { return done_; })) failure_ = "the read did not end within 600 s";
    if (!failure_.empty()) {
      std::fprintf(stderr, "the read failed: %s\n", failure_.c_str());
      std::exit(1);
    }
    return seconds_since(start);
  }

 private:
  // Hands the role the request for the chunk at `from` (under the lock).
  void ask(std::uint64_t from) {
    const json request = {{"id", ++id_},
                          {"kind", "system.call"},
                          {"service", "files"},
                          {"tool", "read"},
                          {"args", read_args(folder_, from, name_)}};
    expected_ = base64::encoded_size(std::min(chunk_bytes, size_ - from));
    const auto line = json{{"jsonrpc", "2.0"}, {"method", "shell.attach"}, {"params", request}}.dump() + "\n";
    if (::send(attached_, line.data(), line.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(line.size())) {
      failure_ = "the request did not go";
      done_ = true;
      changed_.notify_all();
    }
  }

  void serve() {
    for (;;) {
      const int fd = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
      if (fd < 0) return;
      take(fd);
    }
  }

  // One connection: its request line read through the buffer, its head and where its last bytes
  // were kept. The buffers stay from one connection to the next, as a reader's would: memory
  // fresh from the system for every answer would make the engine's side, not the app, the cost.
  void take(int fd) {
    std::string& head = head_;
    std::string& tail = tail_;
    head.clear();
    tail.clear();
    std::size_t length = 0, tail_at = 0;  // tail_at: where in the line the tail begins
    for (bool ended = false; !ended;) {
      const auto n = ::read(fd, buffer_, sizeof buffer_);
      if (n <= 0) {
        ::close(fd);
        return;
      }
      const std::string_view got(buffer_, static_cast<std::size_t>(n));
      ended = got.back() == '\n';
      if (head.size() < 256) head.append(got.substr(0, 256 - head.size()));
      // The last 256 bytes at least, copied only from the read that holds them.
      if (got.size() >= 256) {
        tail.assign(got.substr(got.size() - 256));
        tail_at = length + got.size() - 256;
      } else {
        tail.append(got);
        if (tail.size() > 512) {
          tail_at += tail.size() - 256;
          tail.erase(0, tail.size() - 256);
        }
      }
      length += got.size();
    }
    if (head.find(R"("method":"shell.attach")") != std::string::npos) {
      const std::string_view attached = "{\"id\":1,\"jsonrpc\":\"2.0\",\"result\":{\"attached\":true}}\n";
      (void)!::send(fd, attached.data(), attached.size(), MSG_NOSIGNAL);
      std::lock_guard lock(mutex_);
      if (attached_ >= 0) ::close(attached_);
      attached_ = fd;
      return;
    }
    const std::string_view answered = "{\"id\":1,\"jsonrpc\":\"2.0\",\"result\":null}\n";
    (void)!::send(fd, answered.data(), answered.size(), MSG_NOSIGNAL);
    ::close(fd);
    if (head.find(R"("method":"shell.answer")") == std::string::npos) return;
    std::lock_guard lock(mutex_);
    if (done_) return;
    // {"id":1,...,"params":{"id":N,"result":{"answer":{"base64":"…","next":N|null,"path":…}}}}
    constexpr std::string_view opening = R"("result":{"answer":{"base64":")", closing = R"(","next":)";
    const auto text_at = head.find(opening);
    const auto next_at = tail.rfind(closing);
    if (head.find(R"("params":{"id":)" + std::to_string(id_) + ",") == std::string::npos ||
        text_at == std::string::npos || next_at == std::string::npos) {
      failure_ = "not the chunk's answer: " + head.substr(0, 200) + " … " + tail;
    } else if (const auto text = tail_at + next_at - (text_at + opening.size()); text != expected_) {
      failure_ = "a chunk's Base64 of " + std::to_string(text) + " characters, not " + std::to_string(expected_);
    } else if (tail.compare(next_at + closing.size(), 4, "null") != 0) {
      ask(std::strtoull(tail.c_str() + next_at + closing.size(), nullptr, 10));
      return;
    }
    done_ = true;
    changed_.notify_all();
  }

  fs::path socket_;
  int listener_ = -1;
  std::thread thread_;
  char buffer_[1 << 16];
  std::string head_, tail_;
  std::mutex mutex_;
  std::condition_variable changed_;
  int attached_ = -1;
  std::string folder_, name_, failure_;
  std::uint64_t size_ = 0, id_ = 0, expected_ = 0;
  bool done_ = false;
};

}  // namespace

int main(int argc, char** argv) {
  const int files = argc > 1 ? std::atoi(argv[1]) : 100'000;
  const int folders = argc > 2 ? std::atoi(argv[2]) : 1'000;
  const long mib = argc > 3 ? std::atol(argv[3]) : 1024;
  const int rounds = argc > 4 ? std::atoi(argv[4]) : 3;
  // As the app runs: large buffers come from the system and go back to it.
  ::mallopt(M_MMAP_THRESHOLD, 1 << 20);

  const auto base = fs::temp_directory_path() / ("tovra-bench-files-" + std::to_string(::getpid()));
  const auto tree = base / "tree";
  const auto big = base / "big";
  const auto engine_folder = base / "engine";
  fs::create_directories(big);
  fs::create_directories(engine_folder);
  fs::permissions(engine_folder, fs::perms::owner_all);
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
  const auto size = static_cast<std::uint64_t>(mib) << 20;
  std::printf("fixture: %d files in %d folders, a %ld MiB file\n", files, folders, mib);

  {
    Engine engine(engine_folder);
    runtime::Runtime rt;
    core::Handle app(rt, [](std::function<void()> work) { work(); });
    app.manage(std::make_shared<rpc::EngineClient>(engine.socket()));
    // The "system" role as the app serves it, with the files service alone.
    static const system_requests::SystemService files_row = system_requests::files::service_row();
    auto context = std::make_shared<system_requests::Context>();
    context->services = system_requests::ServiceTable(&files_row, 1);
    context->now = [] { return system_requests::confirm::Clock::now(); };
    auto pace = system_requests::role_pace(app);
    attach::serve_role(
        app, "system", [] {}, system_requests::system_handler(pace.app, context), 1s, std::move(pace.busy));
    for (const auto until = Clock::now() + 60s; !engine.attached(); std::this_thread::sleep_for(10ms))
      if (Clock::now() > until) {
        std::fprintf(stderr, "the system role did not attach\n");
        return 1;
      }

    const auto find = "cd '" + tree.string() + "' && find . -printf '%P\\t%s\\t%T@\\n' | LC_ALL=C sort";
    const auto dd = "dd if='" + (big / "data.bin").string() + "' bs=4M status=none | base64 -w0";
    std::vector<double> ours_list, find_list, ours_read, dd_read, tool_read, ours_list_cpu, find_list_cpu;
    const auto list_ours = [&] {
      const auto took = time_list(tree);
      ours_list.push_back(took.wall);
      ours_list_cpu.push_back(took.cpu);
    };
    const auto list_find = [&] {
      const auto took = time_command(find);
      find_list.push_back(took.wall);
      find_list_cpu.push_back(took.cpu);
    };
    // Warm the caches for both sides alike.
    time_list(tree);
    time_command(find);
    engine.read_file(big, "data.bin", size);
    for (int round = 0; round < rounds; ++round) {
      // Alternating which goes first, so neither always meets a colder cache.
      if (round % 2 == 0) {
        list_ours();
        list_find();
        ours_read.push_back(engine.read_file(big, "data.bin", size));
        dd_read.push_back(time_command(dd).wall);
      } else {
        list_find();
        list_ours();
        dd_read.push_back(time_command(dd).wall);
        ours_read.push_back(engine.read_file(big, "data.bin", size));
      }
      tool_read.push_back(time_tool_read(big, "data.bin", size));
      std::printf(
          "round %d: list %.3f s vs find %.3f s (processor %.3f s vs %.3f s), read %.3f s (the tool alone %.3f s) vs "
          "dd %.3f s\n",
          round + 1, ours_list.back(), find_list.back(), ours_list_cpu.back(), find_list_cpu.back(), ours_read.back(),
          tool_read.back(), dd_read.back());
      std::fflush(stdout);
    }
    const double list_ratio = median(ours_list) / median(find_list);
    const double read_ratio = median(ours_read) / median(dd_read);
    std::printf("list: %.3f s vs %.3f s (%.2f); processor time %.3f s vs %.3f s (%.2f)\n", median(ours_list),
                median(find_list), list_ratio, median(ours_list_cpu), median(find_list_cpu),
                median(ours_list_cpu) / median(find_list_cpu));
    std::printf("read: %.3f s vs %.3f s (%.2f); the tool alone %.3f s\n", median(ours_read), median(dd_read),
                read_ratio, median(tool_read));
    std::printf("ratio: %.2f\n", std::max(list_ratio, read_ratio));
    rt.stop();
  }
  fs::remove_all(base);
  return 0;
}
