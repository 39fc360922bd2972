#pragma once
// The file tool "write": a new file, a whole new content put in place by rename, or an append; a
// write that fails part way keeps no piece of itself.

#include "system/failure.hpp"
#include "system/files/paths.hpp"

namespace system_requests::files::tools {

Outcome write(const paths::Folder& folder, const json& args);

}  // namespace system_requests::files::tools
