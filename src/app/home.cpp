#include "app/home.hpp"

#include "error_text/error_text.hpp"

#include <glib.h>

#include <cerrno>
#include <cstring>

namespace app {

std::expected<std::filesystem::path, std::string> make_app_home_in(const std::filesystem::path& data_folder) {
  if (data_folder.empty()) return std::unexpected(std::string("failed to find the folder for app data"));
  const auto home = data_folder / "tovra-app";
  // Only folders made here get 0700 (less the umask); an existing home is used as it is.
  if (g_mkdir_with_parents(home.c_str(), 0700) != 0)
    return std::unexpected("failed to make the app home: " + error_text::of_errno(errno));
  return home;
}

std::expected<std::filesystem::path, std::string> make_app_home() {
  const char* data = g_get_user_data_dir();
  return make_app_home_in(data ? std::filesystem::path(data) : std::filesystem::path());
}

}  // namespace app
