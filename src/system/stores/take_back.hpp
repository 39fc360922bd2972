#pragma once
// What a store owes the data server, kept in the app home. A write the data server has not
// answered may still be made there after the app has gone (a stopped calendar process takes it
// when it goes on), and one that failed part-way is put back once the data server answers again.
// Either is owed until it is taken back or known to be made, and the next start takes back what is
// still owed: so an engine that is told a change was not made, and makes it again, leaves the
// person's data single. The file holds each owed object as its store writes it; it is replaced
// whole (temporary file, synced, renamed) each time what is owed changes, and removed once nothing is.

#include "home_files/home_files.hpp"

#include <nlohmann/json.hpp>

#include <cstddef>
#include <expected>
#include <filesystem>
#include <string>
#include <vector>

namespace system_requests::stores {

// Bytes the file may hold, read and written.
inline constexpr std::size_t take_back_bytes = std::size_t{64} << 20;

class TakeBack {
 public:
  explicit TakeBack(std::filesystem::path file) : file_(std::move(file)) {}

  // What the file holds: its entries as written. A missing file holds none; one that cannot be read
  // (a link, not a plain file, too large, not a list) is kept aside as "<name>.bad" and holds none.
  std::vector<nlohmann::json> read() const;
  // The file holds these entries from now on; none removes it. What a write in progress owes
  // only has to outlast the app (Lasting::app_end: the app ending before its answer is what it is
  // for, and a write is not held up by the disk's sync, about 12 ms here); what failed writes owe
  // outlasts a crash of the computer too.
  std::expected<void, std::string> keep(const std::vector<nlohmann::json>& entries,
                                        home_files::Lasting lasting = home_files::Lasting::computer_crash) const;

  const std::filesystem::path& file() const { return file_; }

 private:
  std::filesystem::path file_;
};

}  // namespace system_requests::stores
