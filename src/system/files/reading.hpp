#pragma once
// The file tool "read": a chunk of a file at most `rules::chunk_limit` long, as text or as Base64,
// written straight into its answer.

#include "system/failure.hpp"
#include "system/files/paths.hpp"

#include <cstdint>
#include <string>
#include <string_view>

namespace system_requests::files::tools {

Outcome read(const paths::Folder& folder, const json& args);

// {"next","path","size","text"}: a text chunk's answer, `next` where the following chunk starts
// (null at the file's `size`).
JsonText text_answer(std::uint64_t next, std::uint64_t size, const std::string& relative, std::string_view text);

}  // namespace system_requests::files::tools
