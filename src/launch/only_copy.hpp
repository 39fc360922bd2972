#pragma once
#include <filesystem>

namespace launch {

// Takes the app home's lock `running.lock` for the life of the process. True when this copy now
// holds it: no other copy runs on this app home, so the engine may start before the application
// registers its single instance. False when another copy holds it or the lock cannot be taken;
// the start then goes on as usual and the engine starts in the set-up step.
bool hold_only_copy(const std::filesystem::path& home);

}  // namespace launch
