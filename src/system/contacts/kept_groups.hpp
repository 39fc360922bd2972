#pragma once
// The groups the app keeps beyond their cards. On the address books a group is only a name in its
// members' categories, so one left with no member would be gone at the next start; every group the
// cards named or the service made is kept by name in a small file of the app's own, and a group's
// id is made from its name, so it comes back with the same id. None is ever taken out.

#include <cstddef>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace system_requests::contacts::kept_groups {

// The file, beside the app's access records.
inline constexpr std::string_view file_name = "contact-groups.json";
// Bytes of the file, read and written.
inline constexpr std::size_t file_bytes = std::size_t{1} << 20;

// The names of a file's text {"groups": [name, ...]}, each once, in order; entries that are not a
// text of at least one byte are passed over. None when the text is not of that form.
std::optional<std::vector<std::string>> parse(std::string_view text);

// The file's text of these names: each once, in order, as many as keep the text within
// `file_bytes` (`left_out` counts the rest); names that are not UTF-8 are left out too.
std::string text_of(const std::vector<std::string>& names, std::size_t* left_out = nullptr);

// The names kept in the file; none when it is missing. A file that cannot be read (a link, not a
// plain file, too large) or is not of the file's form is kept aside as "<name>.bad", so the next
// write does not lose what it held, and reads as none.
std::vector<std::string> read(const std::filesystem::path& file);

// Replaces the file with these names, whole or not at all.
std::expected<void, std::string> write(const std::filesystem::path& file, const std::vector<std::string>& names);

}  // namespace system_requests::contacts::kept_groups
