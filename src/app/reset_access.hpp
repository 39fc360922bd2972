#pragma once
// `--reset-access SERVICE|all`: forgets the app's recorded access choice so the next call asks the
// person again. There is no settings window on this computer where the choice could be changed.

#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace app {

// The services whose choice can be forgotten, as a person reads them: "calendar, …, or all".
std::string reset_access_services();

// Forgets the recorded choice of `service` ("all" for every service that records one) in the
// stores' folder `folder`. The lines to print, or a problem text for an unknown service or a store that
// could not be written.
std::expected<std::vector<std::string>, std::string> reset_access(const std::string& service,
                                                                  const std::filesystem::path& folder);

// Forgets the choice of `service` (given with --reset-access): prints what it did and gives the
// exit status.
int run_reset_access(const std::string& service);

}  // namespace app
