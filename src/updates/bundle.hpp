#pragma once
// Installing an update archive: a gzip-compressed tar holding one "<name>.app" folder, unpacked
// into a staging folder beside the installed bundle and swapped in, with the old one put back when
// the swap fails.

#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

namespace updates {

// `program` is the path inside the bundle that must be a file in the new one (e.g.
// "bin/tovra-desktop"), so a broken archive never replaces a working app.
std::expected<void, std::string> install_bundle(std::string_view archive, const std::filesystem::path& bundle,
                                                const std::filesystem::path& program);

}  // namespace updates
