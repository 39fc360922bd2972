#pragma once
// The desktop Trash (the freedesktop.org layout: `files/` and `info/NAME.trashinfo`), filled
// through descriptors: the item is renamed out of the directory a walk checked, so a folder
// swapped for a link after the check cannot send another file there. Nothing is ever deleted.

#include <ctime>
#include <expected>
#include <string>
#include <string_view>

namespace system_requests::files::trash {

struct Refused {
  bool denied = false;
  std::string why;
};

// Moves `name` (a link itself, not its target) out of the directory `dir`, known as `dir_path`,
// into the Trash of its volume: the home Trash (`home_trash`) on the same device, else the
// volume's own `.Trash/UID` or `.Trash-UID` at the top of the volume. A volume of the system's own
// (as GIO counts them) has no Trash.
std::expected<void, Refused> move(int dir, const std::string& dir_path, const std::string& name,
                                  const std::string& home_trash);

// The home Trash: the data folder's "Trash".
std::string home_trash();

// A path as the info file writes it: every byte but unreserved ones and "/" as %XX.
std::string escaped_path(std::string_view path);
// The info file's text for an item from `path`, moved at `when` (local time).
std::string info_text(std::string_view path, std::time_t when);
// The n-th name tried for `name` in the Trash: the name itself first, then with ".n" before its
// extension ("a.txt", "a.2.txt", ...).
std::string numbered(std::string_view name, int n);

}  // namespace system_requests::files::trash
