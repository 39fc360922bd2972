#pragma once
// A tiny HTTP server on 127.0.0.1 for outside pages in GUI tests: fixed routes, and a log of the
// paths it was asked for.

#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace guitest {

class LoopbackHttp {
 public:
  struct Route {
    int status = 200;
    std::string body;
    std::string location;              // for redirects
    std::vector<std::string> headers;  // extra "Name: value" lines
  };

  LoopbackHttp();
  ~LoopbackHttp();

  int port() const { return port_; }
  std::string origin() const { return "http://127.0.0.1:" + std::to_string(port_); }
  void route(const std::string& path, Route route);
  // The paths asked for so far, in order (without the query).
  std::vector<std::string> asked() const;
  bool was_asked(const std::string& path) const;
  // The head (request line and headers) of the last request for `path`; empty when never asked.
  std::string head_of(const std::string& path) const;

 private:
  void serve();
  void answer(int fd);

  int listener_ = -1;
  int port_ = 0;
  mutable std::mutex mutex_;
  std::map<std::string, Route> routes_;
  std::vector<std::string> asked_;
  std::map<std::string, std::string> heads_;
  std::thread thread_;
};

}  // namespace guitest
