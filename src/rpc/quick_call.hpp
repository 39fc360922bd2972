#pragma once
// The part of an engine call made on the caller's own thread, without the reactor: the connect that
// never waits, the request line written into a buffer the thread keeps, and the answer awaited in
// place for at most a scheduler tick. `EngineClient` hands what this leaves undone to the reactor.

#include "rpc/connection.hpp"
#include "rpc/protocol.hpp"

#include <asio.hpp>

#include <sys/socket.h>

#include <chrono>
#include <cstddef>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

namespace rpc::quick {

// How long a call waits for its answer on its own thread before it leaves the wait to the reactor.
// Most answers come within a fraction of it, and waiting here spares the reactor's registration,
// its timer and a wake-up. It is one scheduler tick (4 ms): a shorter wait's timer fires before the
// tick and has to be set up on its own, which costs about what the wait saves (on a virtual
// machine, where setting the timer leaves the guest). A call whose time-out is shorter waits on the
// reactor, whose timer keeps the exact time-out.
constexpr auto wait_in_place = std::chrono::milliseconds(4);

// Whether calls on this thread wait for their answers in place: not once an answer did not come
// within the wait, until one does again on the reactor, so a run of slow calls holds the thread's
// other tasks back once rather than for each call.
bool& answers_come_quickly();

// The request line of a plain call, in the thread's request buffer while this lives.
class RequestLine {
 public:
  RequestLine(std::string_view method, const std::optional<json>& params);
  // With params already written as text.
  RequestLine(std::string_view method, std::string_view params_text);
  ~RequestLine();
  RequestLine(const RequestLine&) = delete;
  RequestLine& operator=(const RequestLine&) = delete;
  std::string_view text() const { return buffer_; }

 private:
  std::string& buffer_;
};

// The system calls of the quick part, made directly: glibc's wrappers for them are
// thread-cancellation points, with two atomic updates around each call, and nothing in the shell
// cancels threads. Failures set errno as the wrappers do.
namespace direct {
int connect(int fd, const sockaddr* address, socklen_t size);
ssize_t send(int fd, const void* data, std::size_t size, int flags);
ssize_t recv(int fd, void* into, std::size_t size, int flags);
void close(int fd);
}  // namespace direct

// Owns a descriptor until it is handed to the reactor.
class Descriptor {
 public:
  explicit Descriptor(int fd) : fd_(fd) {}
  Descriptor(Descriptor&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
  Descriptor& operator=(Descriptor&&) = delete;
  ~Descriptor() {
    if (fd_ >= 0) direct::close(fd_);
  }
  int get() const { return fd_; }
  int release() { return std::exchange(fd_, -1); }

 private:
  int fd_;
};

struct Refusal {
  std::string text;
  bool retry;  // the engine may not listen yet
};

// One connection attempt that never waits: a local connect is done at once or refused at once (a
// full backlog counts as refused). The folder and the peer are checked once connected, while the
// peer takes the connection, and nothing is sent before both pass; a failed connect in a folder
// that fails its check is refused for the folder, as it is not worth retrying.
std::expected<Descriptor, Refusal> attempt(const std::filesystem::path& folder,
                                           const std::filesystem::path& socket_path,
                                           const asio::local::stream_protocol::endpoint& endpoint);

// What a wait in place came to: the answer line (in the thread's answer buffer: read it before
// anything else runs here) or a failure's message, the time up, or neither (the answer is left to
// the reactor, with the bytes read so far).
struct Quick {
  std::optional<std::string_view> line;
  std::optional<std::string> failure;
  bool timed_out = false;
  std::string read;
};

// Waits for the answer on this thread, at most `wait_in_place` (which the call's time-out is not
// shorter than), and reads it when it is there in one piece. The same rules as a read through the
// connection: the end of the stream before a line feed ends the line. The line is not checked for
// UTF-8 here: its reader does that.
Quick wait_for_answer(int fd, Clock::time_point deadline);

}  // namespace rpc::quick
