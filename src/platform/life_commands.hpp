#pragma once
// Runs /usr/bin/systemctl --user with an explicit argument list (no shell in between).

#include "launch/commands.hpp"

#include <filesystem>

namespace platform::life {

class SystemctlRunner : public launch::Commands {
 public:
  explicit SystemctlRunner(std::filesystem::path program = "/usr/bin/systemctl") : program_(std::move(program)) {}
  std::expected<std::string, std::string> systemctl(const std::vector<std::string>& args) override;

 private:
  std::filesystem::path program_;
};

// Runs `argv` (argv[0] an absolute path) with standard input closed and collects both outputs.
struct Ran {
  int status = 0;  // as waitpid gives it
  std::string out;
  std::string err;
};
std::expected<Ran, std::string> run_collecting(const std::vector<std::string>& argv);

// "exit status: N" or "signal: N", the way the failure texts describe how a program ended.
std::string describe_status(int status);

}  // namespace platform::life
