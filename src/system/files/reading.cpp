#include "system/files/reading.hpp"

#include "base64/base64.hpp"
#include "system/answer_room.hpp"
#include "system/fields.hpp"
#include "system/files/file_access.hpp"
#include "system/files/rules.hpp"
#include "system/json_text.hpp"
#include "system/own_files.hpp"

#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>

namespace system_requests::files::tools {

using paths::Folder;

namespace {

// A Base64 chunk is read a piece at a time into the answer, each piece where its text goes and
// encoded there in place: no buffer of its own to allocate (and fault in) for every chunk, and the
// piece is still in the cache when it is encoded. A whole number of 3-byte groups, so the pieces'
// texts join into the chunk's.
constexpr std::size_t base64_piece = std::size_t{3} * 64 * 1024;

// What a read holds at once: for Base64 the answer, for text the chunk and the answer.
std::uint64_t read_holds(std::uint64_t wanted, bool as_base64, std::size_t relative) {
  const std::uint64_t around = relative + 96;
  return as_base64 ? base64::encoded_size(wanted) + around : 2 * wanted + around;
}

// "next" (where the following chunk starts, null at the end), "path" and "size", in key order.
void write_place(JsonWriter& out, std::uint64_t next, std::uint64_t size, const std::string& relative) {
  out.key("next");
  if (next < size)
    out.number(next);
  else
    out.null();
  out.key("path");
  out.string(relative);
  out.key("size");
  out.number(size);
}

// {"base64","next","path","size"}, the chunk's Base64 written into the answer as it is read.
Outcome read_base64(int fd, std::uint64_t from, std::uint64_t size, const std::string& relative) {
  const std::uint64_t wanted = from < size ? std::min(rules::chunk_limit, size - from) : 0;
  JsonWriter out = answer_writer(base64::encoded_size(wanted) + relative.size() + 96);
  out.begin_object();
  out.key("base64");
  out.begin_verbatim();
  std::uint64_t got = 0;
  // Each piece is read whole (a whole number of 3-byte groups) until the chunk's or the file's
  // end, so only the last is encoded with padding.
  for (bool ended = false; got < wanted && !ended;) {
    const auto asked = static_cast<std::size_t>(std::min<std::uint64_t>(base64_piece, wanted - got));
    // The piece's bytes at the end of the room its text takes (as base64::encode_into allows).
    const std::size_t text = base64::encoded_size(asked);
    char* const room = out.verbatim_room(text);
    char* const piece = room + (text - asked);
    auto n = read_at(fd, piece, asked, from + got);
    if (!n) return std::unexpected(paths::io_failure(n.error(), relative));
    ended = *n < asked;
    got += *n;
    out.verbatim_wrote(base64::encode_into({piece, *n}, room));
  }
  out.end_verbatim();
  write_place(out, from + got, size, relative);
  out.end_object();
  return std::move(out).done();
}

// {"next","path","size","text"}: the chunk read whole, checked as UTF-8, less a character cut at
// its end.
Outcome read_text(int fd, std::uint64_t from, std::uint64_t size, const std::string& relative) {
  std::string chunk;
  if (from < size) {
    std::expected<std::size_t, std::error_code> got = 0;
    chunk.resize_and_overwrite(static_cast<std::size_t>(std::min(rules::chunk_limit, size - from)),
                               [&](char* into, std::size_t length) {
                                 got = read_at(fd, into, length, from);
                                 return got ? *got : 0;
                               });
    if (!got) return std::unexpected(paths::io_failure(got.error(), relative));
  }
  auto text = rules::text_of(chunk, from + chunk.size() >= size, relative);
  if (!text) return std::unexpected(text.error());
  return text_answer(from + text->size(), size, relative, *text);
}

}  // namespace

JsonText text_answer(std::uint64_t next, std::uint64_t size, const std::string& relative, std::string_view text) {
  JsonWriter out = answer_writer(text.size() + relative.size() + 96);
  out.begin_object();
  write_place(out, next, size, relative);
  out.key("text");
  out.string(text);
  out.end_object();
  return std::move(out).done();
}

Outcome read(const Folder& folder, const json& args) {
  auto resolved = folder.path_arg(args, "path");
  if (!resolved) return std::unexpected(resolved.error());
  auto from = rules::from_field(args);
  if (!from) return std::unexpected(from.error());
  auto as = fields::required_text(args, "as");
  if (!as) return std::unexpected(Failure::problem(as.error()));
  if (*as != "text" && *as != "base64") return std::unexpected(Failure::problem("as must be \"text\" or \"base64\"."));
  const auto& relative = resolved->relative;
  auto place = folder.locate(*resolved, Folder::Last::followed);
  if (!place) return std::unexpected(paths::walk_failure(place.error(), relative));
  const bool as_base64 = *as == "base64";
  // Room for the answer is taken before the file is opened: no descriptor is held while it waits.
  if (auto seen = stat_of(*place); seen && S_ISREG(seen->st_mode) && !own_files::held_open(*seen) &&
                                   *from < static_cast<std::uint64_t>(seen->st_size)) {
    const auto wanted = std::min(rules::chunk_limit, static_cast<std::uint64_t>(seen->st_size) - *from);
    make_room(static_cast<std::size_t>(read_holds(wanted, as_base64, relative.size())));
  }
  // Non-blocking, so a FIFO or a device in the folder cannot hold the worker; only regular
  // files are read, and never a store the app keeps open.
  auto opened = open_unheld(*place, O_RDONLY | O_NONBLOCK);
  if (!opened && opened.error() == NotOpened::held)
    return std::unexpected(Failure::problem(fill(own_files::inside_text, relative)));
  if (!opened) return std::unexpected(paths::io_failure(last_error(), relative));
  const Fd& file = opened->file;
  const struct stat& st = opened->st;
  if (S_ISDIR(st.st_mode))
    return std::unexpected(Failure::problem(fill("{} is a folder; list it instead.", paths::named(relative))));
  if (!S_ISREG(st.st_mode))
    return std::unexpected(
        Failure::problem(fill(fill("{} could not be used: {}", relative), "it is not a regular file")));
  // Written as text, keys in byte order: a chunk of megabytes is not built as a value and written
  // out again.
  const auto size = static_cast<std::uint64_t>(st.st_size);
  return as_base64 ? read_base64(file.get(), *from, size, relative) : read_text(file.get(), *from, size, relative);
}

}  // namespace system_requests::files::tools
