#pragma once
// How this copy starts: with its window, hidden in the menu bar, or not at all; and the login
// agent's set-up and hand-over when the person starts the app.

#include "launch/commands.hpp"

#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace launch {

enum class Start { Window, MenuBar, Quit };

struct Begun {
  Start start;
  bool by_agent;
  bool operator==(const Begun&) const = default;
};

// App state: whether the login agent started this copy, and whether it exits to be restarted
// after an update.
struct Life {
  Life(std::filesystem::path home, bool by_agent) : home(std::move(home)), by_agent(by_agent) {}

  std::filesystem::path home;
  bool by_agent;
  std::atomic<bool> restarting{false};

  // Writes the empty `started` marker when the agent started this copy.
  void started() const;
};

// What the decision needs of the machine; the app uses the real one, tests their own.
struct System {
  Commands* commands = nullptr;
  std::function<std::optional<std::filesystem::path>()> executable;
  std::function<std::optional<std::filesystem::path>()> config_dir;  // where systemd/user lies
  std::function<std::optional<std::int64_t>()> boot_time;            // Unix seconds
  std::function<std::uint64_t()> now;                                // Unix seconds
  std::function<bool()> user_manager;  // whether a systemd user manager runs for this person
  std::chrono::steady_clock::duration wait_limit = std::chrono::seconds(15);
  std::chrono::steady_clock::duration poll_every = std::chrono::milliseconds(250);
};

System real_system(Commands& commands);

// `args` are the process's arguments, the program first. Blocks (runs systemctl, may wait for the
// agent's copy) through `commands`. Never fails: every problem is noted in engine.log and resolved to a decision.
Begun begin(const std::filesystem::path& home, std::string_view identifier, const std::vector<std::string>& args,
            Commands& commands);
Begun begin_with(const std::filesystem::path& home, std::string_view identifier, const std::vector<std::string>& args,
                 const System& system);

// Pieces of the decision, apart for testing.
std::vector<std::uint64_t> recent_starts(std::string_view text, std::uint64_t now);
bool open_at_login(const std::optional<std::string>& settings);
std::optional<std::uint64_t> parse_decimal(std::string_view text, std::uint64_t max);
// True when the executable sits in an installed bundle: <name>.app/bin/<program>.
bool in_bundle(const std::filesystem::path& executable);

}  // namespace launch
