#pragma once
// The private store files of the first builds, whose records now live on the desktop's data
// server: copied there at the first start that finds them, then renamed aside (never deleted), so
// nothing a person had is lost and nothing is copied twice.

#include "system/stores/record_store.hpp"

#include <expected>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace system_requests::stores {

// The services on the data server keep their access records in this file of the stores' folder:
// the data server keeps no such thing.
inline constexpr std::string_view access_file_name = "access.sqlite";

// What a retired file is renamed to: "<name>.retired", or "<name>.retired.N" when that is taken.
inline constexpr std::string_view retired_suffix = ".retired";

using CopyRecords = std::function<std::expected<void, std::string>(RecordStore& old)>;

// When `old_file` is there: `copy` gets it opened and copies its records; when that succeeds, the
// access rows of `services` are copied into `access_file` (where none is recorded yet) and the old
// file is closed and renamed aside. A failed copy leaves the file where it is, to be copied again
// at the next start: `copy` must write records under their own ids, so a second copy replaces
// rather than doubles. Answers whether a file was retired.
std::expected<bool, std::string> retire(const std::filesystem::path& old_file, const std::filesystem::path& access_file,
                                        const std::vector<std::string>& services, const CopyRecords& copy);

// The same for a file several services (`sharing`) kept their records in, each of which copies its
// own at its store's first opening: when `service` has not copied yet, `copy` copies its records
// and its access row is copied as above; the file notes which services copied (a record of the kind
// "copied" each, which no service reads) and is renamed aside once every one of them has. Answers
// whether the file was retired.
std::expected<bool, std::string> retire_share(const std::filesystem::path& old_file,
                                              const std::filesystem::path& access_file, const std::string& service,
                                              const std::vector<std::string>& sharing, const CopyRecords& copy);

}  // namespace system_requests::stores
