#pragma once
#include <filesystem>

namespace launch {

// The app home's lock `running.lock`, which the copy that runs on the home holds for its life.
enum class HomeLock {
  held,         // this copy holds it now: no other copy runs on this app home
  taken,        // another copy holds it: that copy runs, or is starting, on this app home
  unavailable,  // it cannot be taken at all (a link in its place, a home that cannot be written)
};

// Takes the lock when it is free; a copy that holds it is the only one that may register the app
// on the session bus or start an engine for this home. Another copy hands over to the holder.
HomeLock hold_only_copy(const std::filesystem::path& home);

}  // namespace launch
