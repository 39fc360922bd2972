// Measures what the engine client adds to one connection per call: sequential calls through
// rpc::EngineClient against a minimal peer and the same exchanges through a bare blocking
// Unix-socket client against the same peer, in alternating rounds (client, bare, client, ...), so
// that a noisy machine slows both alike. Each round is timed around its loop of calls only.
// Prints the medians per call, the spread of the per-round ratios and last the ratio of the medians.
//
//   bench-engine-link [N calls, default 5000] [worker threads, default 2] [rounds, default 20]

#include "../common/bench_tools.hpp"
#include "rpc/engine_client.hpp"
#include "runtime/runtime.hpp"

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <future>
#include <thread>
#include <vector>

namespace {

constexpr char answer[] = "{\"id\":1,\"jsonrpc\":\"2.0\",\"result\":null}\n";

// Answers each connection's request line with one fixed answer line and closes it.
void serve(int listener) {
  char buffer[8192];
  for (;;) {
    int fd = ::accept(listener, nullptr, nullptr);
    if (fd < 0) return;
    for (;;) {
      ssize_t n = ::read(fd, buffer, sizeof buffer);
      if (n <= 0 || std::memchr(buffer, '\n', static_cast<std::size_t>(n))) break;
    }
    (void)!::write(fd, answer, sizeof answer - 1);
    ::close(fd);
  }
}

bool bare_exchange(const sockaddr_un& address, const std::string& line) {
  int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return false;
  bool ok = ::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0 &&
            ::write(fd, line.data(), line.size()) == static_cast<ssize_t>(line.size());
  char buffer[8192];
  std::string got;
  while (ok) {
    ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n <= 0) break;
    got.append(buffer, static_cast<std::size_t>(n));
    if (got.find('\n') != std::string::npos) break;
  }
  ::close(fd);
  return ok && !got.empty();
}

double median(std::vector<double> values) { return bench::middle(std::move(values)); }
using bench::quantile;

}  // namespace

int main(int argc, char** argv) {
  std::signal(SIGPIPE, SIG_IGN);
  const int n = argc > 1 ? std::atoi(argv[1]) : 5000;
  char pattern[] = "/tmp/tovra-bench-XXXXXX";
  const std::filesystem::path folder = ::mkdtemp(pattern);
  const auto socket_path = folder / "peer.sock";

  int listener = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  auto address = bench::unix_address(socket_path);
  if (::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || ::listen(listener, 128) != 0) {
    std::perror("bench peer");
    return 1;
  }
  std::thread(serve, listener).detach();

  runtime::Runtime rt(argc > 2 ? std::atoi(argv[2]) : 2);
  rpc::EngineClient client(socket_path);
  auto timed = [](auto&& body) {
    const auto start = std::chrono::steady_clock::now();
    body();
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  };

  const int rounds = std::max(1, argc > 3 ? std::atoi(argv[3]) : 20);
  const int batch = std::max(1, n / rounds);
  const std::string line = rpc::request_line("bench.echo", std::nullopt, {});
  // The client's round is timed on its worker around its loop of calls, as the bare's round is
  // timed around its loop: the hop to the worker and back is not the client's work. The threads
  // stay as they were (the client on the runtime's workers in turn, the bare on this thread): run
  // on one thread, both sides often ran each exchange across two idle virtual CPUs (~75 us instead
  // of ~10), which hid what the client adds.
  struct Round {
    int failures = 0;
    double seconds = 0;
  };
  auto client_batch = [&] {
    auto done = asio::co_spawn(
                    rt.executor(),
                    [](const rpc::EngineClient* client, int n) -> asio::awaitable<Round> {
                      Round round;
                      const auto start = std::chrono::steady_clock::now();
                      for (int i = 0; i < n; ++i)
                        round.failures += (co_await client->call("bench.echo")).has_value() ? 0 : 1;
                      round.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
                      co_return round;
                    }(&client, batch),
                    asio::use_future)
                    .get();
    if (done.failures) std::fprintf(stderr, "%d calls failed\n", done.failures);
    return done.seconds;
  };
  auto bare_batch = [&] {
    int failures = 0;
    for (int i = 0; i < batch; ++i) failures += bare_exchange(address, line) ? 0 : 1;
    if (failures) std::fprintf(stderr, "%d bare exchanges failed\n", failures);
  };
  client_batch();  // warm-up: the first connections and the runtime's threads
  bare_batch();
  std::vector<double> client_us, bare_us, ratios;
  for (int round = 0; round < rounds; ++round) {
    client_us.push_back(client_batch() * 1e6 / batch);
    bare_us.push_back(timed(bare_batch) * 1e6 / batch);
    ratios.push_back(client_us.back() / bare_us.back());
  }
  std::printf("calls: %d rounds of %d, alternating client and bare\n", rounds, batch);
  std::printf("client: median %.1f us per call (%.0f calls/s)\n", median(client_us), 1e6 / median(client_us));
  std::printf("bare:   median %.1f us per call (%.0f calls/s)\n", median(bare_us), 1e6 / median(bare_us));
  std::printf("ratio per round: min %.2f, quartiles %.2f / %.2f / %.2f, max %.2f\n", quantile(ratios, 0),
              quantile(ratios, 0.25), quantile(ratios, 0.5), quantile(ratios, 0.75), quantile(ratios, 1));
  std::printf("ratio: %.2f\n", median(client_us) / median(bare_us));
  ::close(listener);
  std::filesystem::remove_all(folder);
  return 0;
}
