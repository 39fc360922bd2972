/*
 * Runs the sqlite3 program found on PATH, waits for it to end and joins its standard output and
 * its error text, in that order, into one string.
 */
#include "support/outside_sqlite.hpp"

#include <glib.h>

namespace testsupport {

std::string outside_sqlite(const std::filesystem::path& file, const std::string& sql) {
  const std::string path = file.string();
  const char* argv[] = {"sqlite3", "-batch", "-cmd", ".timeout 10000", path.c_str(), sql.c_str(), nullptr};
  gchar* out = nullptr;
  gchar* err = nullptr;
  GError* error = nullptr;
  std::string printed;
  if (!g_spawn_sync(nullptr, const_cast<gchar**>(argv), nullptr, G_SPAWN_SEARCH_PATH, nullptr, nullptr, &out, &err,
                    nullptr, &error)) {
    // Reached when the program could not be run; an SQL error arrives as ordinary text in err.
    printed = std::string("sqlite3 did not run: ") + error->message;
    g_error_free(error);
    return printed;
  }
  printed = std::string(out ? out : "") + (err ? err : "");
  g_free(out);
  g_free(err);
  while (!printed.empty() && printed.back() == '\n') printed.pop_back();
  return printed;
}

}  // namespace testsupport
