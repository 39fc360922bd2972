#pragma once
// A place's file reached through descriptors, as the file tools reach it: its own metadata, the file
// opened only once it is known to be none that SQLite holds open in this process, and whole reads
// and writes that go on after a short one or an interruption.

#include "system/files/descriptor.hpp"
#include "system/files/paths.hpp"
#include "system/own_files.hpp"

#include <sys/stat.h>

#include <cstddef>
#include <cstdint>
#include <expected>
#include <memory>
#include <string_view>
#include <system_error>

namespace system_requests::files {

std::error_code last_error();

// The place's own metadata (links not followed: walks already followed what they should).
std::expected<struct stat, std::error_code> stat_of(const paths::Place& place);

Fd open_at(const paths::Place& place, int flags, mode_t mode = 0);

// A file a tool reads or writes, and the mark that keeps SQLite's opens of it waiting meanwhile
// (the mark is declared first, so it ends after the descriptor is closed).
struct Opened {
  std::unique_ptr<own_files::ToolUse> use;
  Fd file;
  struct stat st {};
};
enum class NotOpened { held, failed };

// Opens a place's file only once it is known to be no file SQLite holds open in this process: a
// descriptor closed on such a file would drop SQLite's locks, and a refused one too. The file is
// reached first by a descriptor that takes part in no lock (O_PATH, whose close drops none), then
// opened again through it, so what is checked is what is opened. On `failed`, errno says why.
std::expected<Opened, NotOpened> open_unheld(const paths::Place& place, int flags, mode_t mode = 0);

// `written` (when given) counts what went, also when the rest failed.
std::expected<void, std::error_code> write_all(int fd, std::string_view bytes, std::size_t* written_out = nullptr);

// Reads up to `size` bytes at `offset` into `into`, fewer only at the end of the file.
std::expected<std::size_t, std::error_code> read_at(int fd, char* into, std::size_t size, std::uint64_t offset);

}  // namespace system_requests::files
