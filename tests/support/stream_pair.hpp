#pragma once
// A connected pair of Unix stream sockets for tests of the engine link's reading: the reading end
// as the link's stream, the writing end as a plain descriptor a test writes from.

#include "rpc/engine_client.hpp"

#include <sys/socket.h>
#include <unistd.h>

#include <memory>
#include <string_view>

namespace testsupport {

struct StreamPair {
  rpc::Stream reader;
  int writer = -1;
  ~StreamPair() {
    if (writer >= 0) ::close(writer);
  }
};

inline std::unique_ptr<StreamPair> stream_pair_on(const asio::any_io_executor& executor) {
  int fds[2];
  if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds) != 0) return nullptr;
  auto pair = std::unique_ptr<StreamPair>(new StreamPair{rpc::Stream(executor), fds[1]});
  pair->reader.assign(asio::local::stream_protocol(), fds[0]);
  return pair;
}

// Writes every byte; false once the socket is shut down or its reader has gone. A reader that
// stops reading part-way leaves the writer blocked, and closing the descriptor does not wake it:
// shutting the socket down does.
inline bool write_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t n = ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    if (n <= 0) return false;
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

}  // namespace testsupport
