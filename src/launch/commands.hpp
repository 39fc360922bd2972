#pragma once
// Runs the service manager's command line for the login agent. Behind an interface, so the
// decisions can be tested with a recording fake and never touch the person's real services.

#include <expected>
#include <string>
#include <vector>

namespace launch {

class Commands {
 public:
  virtual ~Commands() = default;
  // Runs `/usr/bin/systemctl --user` with `args`; its standard output on exit status 0, otherwise
  // "systemctl <args> failed (<status>): <standard error>" or the system's reason it did not run.
  virtual std::expected<std::string, std::string> systemctl(const std::vector<std::string>& args) = 0;
};

}  // namespace launch
