#pragma once
// The indexer's eyes on the pictures folder: which picture files are there, and what each says
// of itself (size as shown, when and where it was taken).

#include "system/photos/exif.hpp"
#include "system/photos/library.hpp"

#include <filesystem>
#include <optional>
#include <vector>

namespace system_requests::photos::indexing {

// The folder the library shows: the desktop's Pictures folder, else ~/Pictures.
std::filesystem::path default_folder();

// Every picture file below `folder` (by its name's ending): folder links followed, each folder
// walked once; file links and dot entries left out.
std::vector<FoundFile> walk(const std::filesystem::path& folder);

// The facts of one file; nothing when it is not a picture that can be read.
std::optional<FileFacts> read_facts(const std::string& path);

// When a photo was taken: at its written offset, else the computer's local time then.
std::optional<rules::Taken> taken_of(const exif::Facts& facts);

}  // namespace system_requests::photos::indexing
