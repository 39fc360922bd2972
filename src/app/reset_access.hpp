#pragma once
// `--reset-access SERVICE|all`: forgets the app's recorded access choice so the next call asks the
// person again. There is no settings window on this computer where the choice could be changed.

#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace app {

// The service named after `--reset-access` (or in `--reset-access=SERVICE`); none when the option
// is not given; a problem text when it is given without a name.
std::optional<std::expected<std::string, std::string>> reset_access_asked(const std::vector<std::string>& args);

// Forgets the recorded choice of `service` ("all" for every service that records one) in the
// stores' folder `folder`. The lines to print, or a problem text for an unknown service or a store that
// could not be written.
std::expected<std::vector<std::string>, std::string> reset_access(const std::string& service,
                                                           const std::filesystem::path& folder);

// Handles the option when it is on the command line: prints what it did and gives the exit status.
// None when the option is not there and the app should start.
std::optional<int> run_reset_access(int argc, char** argv);

}  // namespace app
