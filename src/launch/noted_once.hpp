#pragma once
// How this computer is, said once: a situation that is normal here (no systemd user manager, for
// one) is no failure to repeat at every start. The app home's `noted` file keeps the keys of the
// situations already written to engine.log, one a line; a key is forgotten once its situation is
// gone, so it is said again if it comes back.

#include <filesystem>
#include <string_view>

namespace launch {

// Notes `text` in engine.log unless `key` was noted before.
void note_once(const std::filesystem::path& home, std::string_view key, std::string_view text);

// The situation `key` no longer holds.
void no_longer(const std::filesystem::path& home, std::string_view key);

}  // namespace launch
