#pragma once
// The options a person may give on the command line that are answered without starting the app.

#include <cstdio>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace app {

// For --help or --version (the first one given): prints its text to `out` and gives the exit
// status. Nothing for any other command line, which starts the app. `version` is asked only for
// --version.
std::optional<int> answer_command_line(const std::vector<std::string>& args,
                                       const std::function<std::string()>& version, std::FILE* out);

}  // namespace app
