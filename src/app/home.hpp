#pragma once
// The app home: "tovra-app" in the user's data folder, made with mode 0700 when missing.

#include <expected>
#include <filesystem>
#include <string>

namespace app {

// The failure is the message that ends the start.
std::expected<std::filesystem::path, std::string> make_app_home();

// The same with the data folder given, for tests.
std::expected<std::filesystem::path, std::string> make_app_home_in(const std::filesystem::path& data_folder);

}  // namespace app
