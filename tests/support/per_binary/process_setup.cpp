// Linked into every test binary: the process is set up as the shell sets itself up.
#include <csignal>

namespace {

// Writing to a peer that has gone must fail with an error, not end the process.
const bool sigpipe_ignored = [] {
  std::signal(SIGPIPE, SIG_IGN);
  return true;
}();

}  // namespace
