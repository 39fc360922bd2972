#pragma once
// The shell process from its entry point to the end of its event loop.

namespace app {

// Returns the process's exit status.
int run(int argc, char** argv);

}  // namespace app
