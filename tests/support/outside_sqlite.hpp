#pragma once
// Another program on one of the shell's SQLite files: the sqlite3 program, a process of its own
// with its own connection and locks, waiting up to 10 s when the file is busy.

#include <filesystem>
#include <string>

namespace testsupport {

// Runs `sql` on `file` and gives what the program printed (its errors too), without the last
// line break.
std::string outside_sqlite(const std::filesystem::path& file, const std::string& sql);

}  // namespace testsupport
