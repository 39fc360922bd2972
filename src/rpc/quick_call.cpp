#include "rpc/quick_call.hpp"

#include "error_text/error_text.hpp"
#include "socket/socket.hpp"

#include <poll.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>

namespace rpc::quick {

namespace {

// The buffers a quick call uses on its own thread: the request line is written into one and the
// answer read into the other, so that neither is allocated per call. Each is used only between a
// call's start and its first wait on the reactor, during which nothing else runs on the thread.
struct CallBuffers {
  static constexpr std::size_t kept_request = std::size_t{64} * 1024;  // a larger one is given back after use
  std::string request;
  char answer[8192];
};
// Not inline, so that a coroutine that resumes on another thread never keeps the first thread's copy.
[[gnu::noinline]] CallBuffers& call_buffers() {
  thread_local CallBuffers buffers;
  return buffers;
}

// Whether `fd` has something to read within `ms` milliseconds: poll with a time-out in
// milliseconds, which unlike ppoll neither reads nor writes back a time structure.
int readable(int fd, int ms) {
  pollfd watch{fd, POLLIN, 0};
#ifdef SYS_poll
  return static_cast<int>(::syscall(SYS_poll, &watch, 1, ms));
#else
  return ::poll(&watch, 1, ms);
#endif
}

}  // namespace

// Not inline, for the same reason as the buffers.
[[gnu::noinline]] bool& answers_come_quickly() {
  thread_local bool quickly = true;
  return quickly;
}

RequestLine::RequestLine(std::string_view method, const std::optional<json>& params) : buffer_(call_buffers().request) {
  buffer_.clear();
  append_request_line(buffer_, method, params, Flags{});
}

RequestLine::RequestLine(std::string_view method, std::string_view params_text) : buffer_(call_buffers().request) {
  buffer_.clear();
  append_written_request_line(buffer_, method, params_text, Flags{});
}

RequestLine::~RequestLine() {
  if (buffer_.capacity() > CallBuffers::kept_request) std::string().swap(buffer_);
}

namespace direct {
int connect(int fd, const sockaddr* address, socklen_t size) {
  return static_cast<int>(::syscall(SYS_connect, fd, address, size));
}
ssize_t send(int fd, const void* data, std::size_t size, int flags) {
  return ::syscall(SYS_sendto, fd, data, size, flags, nullptr, 0);
}
ssize_t recv(int fd, void* into, std::size_t size, int flags) {
  return ::syscall(SYS_recvfrom, fd, into, size, flags, nullptr, nullptr);
}
void close(int fd) { ::syscall(SYS_close, fd); }
}  // namespace direct

std::expected<Descriptor, Refusal> attempt(const std::filesystem::path& folder,
                                           const std::filesystem::path& socket_path,
                                           const asio::local::stream_protocol::endpoint& endpoint) {
  Descriptor fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
  const bool connected =
      fd.get() >= 0 && direct::connect(fd.get(), endpoint.data(), static_cast<socklen_t>(endpoint.size())) == 0;
  const int error = errno;
  if (auto checked = engine_socket::check_folder(folder); !checked)
    return std::unexpected(Refusal{checked.error(), false});
  if (!connected)
    return std::unexpected(Refusal{"engine unreachable: " + error_text::of_errno(error), error != ECANCELED});
  if (auto peer = engine_socket::check_peer(fd.get(), socket_path); !peer)
    return std::unexpected(Refusal{peer.error(), false});
  return fd;
}

Quick wait_for_answer(int fd, Clock::time_point deadline) {
  Quick quick;
  static constexpr int wait_ms = std::chrono::milliseconds(wait_in_place).count();
  const int ready = readable(fd, wait_ms);
  if (ready <= 0) {
    quick.timed_out = ready == 0 && Clock::now() >= deadline;
    return quick;
  }
  char* const buffer = call_buffers().answer;
  const ssize_t n = direct::recv(fd, buffer, sizeof CallBuffers::answer, MSG_DONTWAIT);
  if (n < 0) {
    if (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR)
      quick.failure = "engine read failed: " + error_text::of_errno(errno);
    return quick;
  }
  if (n == 0) {
    quick.failure = std::string(no_answer_text);
    return quick;
  }
  const std::string_view got(buffer, static_cast<std::size_t>(n));
  const auto end = got.find('\n');
  if (end == std::string_view::npos) {
    quick.read.assign(got);
    return quick;
  }
  quick.line = got.substr(0, end);
  return quick;
}

}  // namespace rpc::quick
