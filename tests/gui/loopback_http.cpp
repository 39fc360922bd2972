/*
 * Answers HTTP GUI tests on a loopback port from one background thread, a connection at a time.
 * Tests add routes and read the log from their own threads, so the route table, the asked paths
 * and the last heads share one mutex. Each connection carries one request and is closed after its
 * reply.
 */
#include "loopback_http.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <stdexcept>

namespace guitest {

LoopbackHttp::LoopbackHttp() {
  listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t size = sizeof address;
  // The port is left at 0, so bind lets the kernel pick a free one and getsockname reads back
  // which it was.
  if (listener_ < 0 || ::bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
      ::listen(listener_, 16) != 0 || ::getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &size) != 0)
    throw std::runtime_error("the loopback HTTP server could not listen");
  port_ = ntohs(address.sin_port);
  thread_ = std::thread([this] { serve(); });
}

// Shutting the listener down makes the blocked accept4 fail, which ends serve(); the descriptor is
// closed only after the join, so the thread never accepts on a reused number.
LoopbackHttp::~LoopbackHttp() {
  ::shutdown(listener_, SHUT_RDWR);
  thread_.join();
  ::close(listener_);
}

void LoopbackHttp::route(const std::string& path, Route route) {
  std::lock_guard lock(mutex_);
  routes_[path] = std::move(route);
}

std::vector<std::string> LoopbackHttp::asked() const {
  std::lock_guard lock(mutex_);
  return asked_;
}

bool LoopbackHttp::was_asked(const std::string& path) const {
  // asked() takes the lock itself and returns a copy, so the mutex must not be held here.
  auto paths = asked();
  return std::ranges::find(paths, path) != paths.end();
}

std::string LoopbackHttp::head_of(const std::string& path) const {
  std::lock_guard lock(mutex_);
  auto it = heads_.find(path);
  return it == heads_.end() ? std::string() : it->second;
}

void LoopbackHttp::serve() {
  for (;;) {
    const int fd = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) return;  // shut down
    answer(fd);
    ::close(fd);
  }
}

void LoopbackHttp::answer(int fd) {
  std::string request;
  char chunk[4096];
  while (request.find("\r\n\r\n") == std::string::npos && request.size() < 65536) {
    pollfd wait{fd, POLLIN, 0};
    if (::poll(&wait, 1, 30000) <= 0) return;
    const ssize_t n = ::read(fd, chunk, sizeof chunk);
    if (n <= 0) return;
    request.append(chunk, static_cast<std::size_t>(n));
  }
  // For "GET /a?x=1 HTTP/1.1" the spaces are at 3 and 10, giving "/a?x=1", which is then cut to
  // "/a".
  const auto first = request.find(' '), second = request.find(' ', first + 1);
  if (first == std::string::npos || second == std::string::npos) return;
  std::string path = request.substr(first + 1, second - first - 1);
  if (auto query = path.find('?'); query != std::string::npos) path.resize(query);
  Route route{404, "not found", {}, {}};
  {
    std::lock_guard lock(mutex_);
    // Logged before the lookup, so paths answered with 404 count as asked too.
    asked_.push_back(path);
    heads_[path] = request.substr(0, request.find("\r\n\r\n"));
    if (auto it = routes_.find(path); it != routes_.end()) route = it->second;
  }
  std::string reply = "HTTP/1.1 " + std::to_string(route.status) + " X\r\nContent-Type: text/html; charset=utf-8\r\n" +
                      "Content-Length: " + std::to_string(route.body.size()) + "\r\nConnection: close\r\n";
  if (!route.location.empty()) reply += "Location: " + route.location + "\r\n";
  for (const auto& header : route.headers) reply += header + "\r\n";
  reply += "\r\n" + route.body;
  std::size_t done = 0;
  while (done < reply.size()) {
    // A send may take only part of the reply, and MSG_NOSIGNAL turns a closed peer into an error
    // instead of a SIGPIPE that would end the test process.
    const ssize_t n = ::send(fd, reply.data() + done, reply.size() - done, MSG_NOSIGNAL);
    if (n <= 0) return;
    done += static_cast<std::size_t>(n);
  }
}

}  // namespace guitest
