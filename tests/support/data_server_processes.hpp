#pragma once
// The data server's own processes on the test's private bus, as a crash, an update or a hang would
// leave them: found by the name each owns on this bus (never by a program's name, which would find
// other tests' servers too), stopped, resumed and killed.

#include <sys/types.h>

#include <chrono>
#include <string>

namespace testsupport {

enum class DataServerPart { registry, calendars, address_books };

// The process that owns the part's name on this session bus now; 0 when none does.
pid_t data_server_pid(DataServerPart part);

// Kills the part's process and waits until the bus knows it is gone; false when there was none
// or it did not go within a minute.
bool kill_data_server(DataServerPart part);

// Installs the data server on a bus that had none (the "absent" tests): its service files are
// copied into the bus's service folder `services` and the bus reads that folder again.
bool install_data_server(const char* services);

// Stops the part's process (SIGSTOP: it holds every call it gets) for as long as this lives, or
// until resume(); a stopped process left behind would outlive the test's bus.
class StoppedDataServer {
 public:
  explicit StoppedDataServer(DataServerPart part);
  ~StoppedDataServer() { resume(); }
  StoppedDataServer(const StoppedDataServer&) = delete;
  StoppedDataServer& operator=(const StoppedDataServer&) = delete;

  bool stopped() const { return pid_ > 0; }
  void resume();

 private:
  pid_t pid_ = 0;
};

// While it lives, the data server refuses every call named `call` ("add", "modify", "remove") the
// stores make, as it would refuse one part-way through a write.
class RefusedCall {
 public:
  explicit RefusedCall(std::string call);
  ~RefusedCall();
  RefusedCall(const RefusedCall&) = delete;
  RefusedCall& operator=(const RefusedCall&) = delete;
};

}  // namespace testsupport
