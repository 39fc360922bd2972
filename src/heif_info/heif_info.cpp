/*
 * Finds the width, height and EXIF data of a HEIF file's primary picture. read opens a path for
 * read_descriptor; that and read_bytes differ only in how they feed libheif, and both leave the
 * rest to facts_of. A failure gives no facts, while a picture without usable EXIF still gives its
 * size. looks_like and in_type_box judge a file's first bytes without loading the library.
 */
#include "heif_info/heif_info.hpp"

#include "lazy_library/lazy_library.hpp"

#include <fcntl.h>
#include <libheif/heif.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <functional>
#include <memory>

namespace heif_info {

namespace {

// clang-format off
#define HEIF_FUNCTIONS(X)                                                                                   \
  X(heif_context_alloc) X(heif_context_free) X(heif_context_read_from_reader)                               \
  X(heif_context_read_from_memory_without_copy)                                                             \
  X(heif_context_set_maximum_image_size_limit) X(heif_context_get_primary_image_handle)                     \
  X(heif_image_handle_release) X(heif_image_handle_get_width) X(heif_image_handle_get_height)               \
  X(heif_image_handle_get_list_of_metadata_block_IDs) X(heif_image_handle_get_metadata_size)                \
  X(heif_image_handle_get_metadata)
// clang-format on

struct Heif {
  // The same list makes the members and drives the loading, so a further libheif function is added
  // to the list alone.
  HEIF_FUNCTIONS(TOVRA_LAZY_MEMBER)
};

// libheif, loaded at the first HEIF file read; none when it cannot be (said once), and then HEIF
// files have no facts.
const Heif* heif_library() {
  // Tried once in the process, by whichever thread comes first; a failure is kept too and not
  // tried again.
  static const auto loaded = TOVRA_LAZY_LOAD(Heif, HEIF_FUNCTIONS, "libheif.so.1", "the HEIF picture library");
  return lazy_library::or_said_once(loaded);
}

// Wider or taller than this is no photo; libheif refuses to go on with such a file.
constexpr int most_side = 1 << 16;
// The EXIF blocks of one picture looked at; files carry one.
constexpr int most_blocks = 8;

// Four bytes each, compared exactly. A file with another major brand still counts if it lists one
// of these as compatible.
constexpr std::array brands{"heic", "heix", "heim", "heis", "hevc", "hevx", "mif1", "msf1"};

bool is_brand(std::string_view four) {
  for (std::string_view brand : brands)
    if (four == brand) return true;
  return false;
}

// Needs at least four bytes. The step through unsigned char keeps a byte of 0x80 or more from
// being sign-extended; 00 00 00 18 gives 24.
std::uint32_t big_endian(std::string_view bytes) {
  return static_cast<std::uint32_t>(static_cast<unsigned char>(bytes[0])) << 24 |
         static_cast<std::uint32_t>(static_cast<unsigned char>(bytes[1])) << 16 |
         static_cast<std::uint32_t>(static_cast<unsigned char>(bytes[2])) << 8 |
         static_cast<std::uint32_t>(static_cast<unsigned char>(bytes[3]));
}

}  // namespace

bool looks_like(std::string_view head) {
  // Sixteen bytes hold the four fields before the compatible brands.
  if (head.size() < 16 || head.substr(4, 4) != "ftyp") return false;
  // The box: its size, "ftyp", the major brand, a version, then compatible brands.
  const std::size_t size = std::min<std::size_t>(big_endian(head), head.size());
  // Also refuses the special box sizes 0 and 1. The size was cut to the bytes at hand, so a box
  // longer than `head` is searched as far as it goes.
  if (size < 16) return false;
  if (is_brand(head.substr(8, 4))) return true;
  // A box of 24 bytes has brands at 16 and 20; a rest shorter than four bytes is not read.
  for (std::size_t at = 16; at + 4 <= size; at += 4)
    if (is_brand(head.substr(at, 4))) return true;
  return false;
}

// A weaker test than looks_like: any brand passes, and eight bytes are enough.
bool in_type_box(std::string_view head) { return head.size() >= 8 && head.substr(4, 4) == "ftyp"; }

// The stored item starts with a four-byte offset to the TIFF header, counted from just after
// itself. The result has "Exif\0\0" in front whether or not the writer put it there.
std::optional<std::string> exif_of_item(std::string_view stored) {
  if (stored.size() < 4) return std::nullopt;
  const std::uint64_t offset = big_endian(stored);
  // The size was checked first, so the subtraction cannot wrap.
  if (offset > stored.size() - 4) return std::nullopt;
  // For an item that holds "Exif\0\0" before the header, offset 6 lands on the header and offset 0
  // on the prefix, which is then removed.
  std::string_view tiff = stored.substr(4 + offset);
  // Writers put "Exif\0\0" before the TIFF header and count it in the offset, or not.
  if (tiff.starts_with(std::string_view("Exif\0\0", 6))) tiff.remove_prefix(6);
  // The lengths are given because the marks contain zero bytes, at which a plain literal would be
  // cut.
  if (!tiff.starts_with(std::string_view("II*\0", 4)) && !tiff.starts_with(std::string_view("MM\0*", 4)))
    return std::nullopt;
  return std::string("Exif\0\0", 6) + std::string(tiff);
}

namespace {

using Context = std::unique_ptr<heif_context, decltype(&::heif_context_free)>;

// The facts of what `open` read into a fresh context.
std::optional<Facts> facts_of(const std::function<heif_error(const Heif&, heif_context*)>& open) {
  const Heif* library = heif_library();
  if (!library) return std::nullopt;
  const Heif& api = *library;
  Context context(api.heif_context_alloc(), api.heif_context_free);
  if (!context) return std::nullopt;
  // Set before `open`, so that the limit already holds while the file is read.
  api.heif_context_set_maximum_image_size_limit(context.get(), most_side);
  if (open(api, context.get()).code != heif_error_Ok) return std::nullopt;
  heif_image_handle* raw = nullptr;
  if (api.heif_context_get_primary_image_handle(context.get(), &raw).code != heif_error_Ok || !raw) return std::nullopt;
  // Declared after the context, so it is released before it.
  std::unique_ptr<heif_image_handle, decltype(&::heif_image_handle_release)> handle(raw, api.heif_image_handle_release);
  Facts facts;
  facts.width = api.heif_image_handle_get_width(handle.get());
  facts.height = api.heif_image_handle_get_height(handle.get());
  // Facts that are returned have sides from 1 to 65536.
  if (facts.width <= 0 || facts.height <= 0 || facts.width > most_side || facts.height > most_side) return std::nullopt;

  std::array<heif_item_id, most_blocks> ids{};
  const int count = api.heif_image_handle_get_list_of_metadata_block_IDs(handle.get(), "Exif", ids.data(), most_blocks);
  for (int i = 0; i < count && i < most_blocks && !facts.exif; ++i) {
    const std::size_t size = api.heif_image_handle_get_metadata_size(handle.get(), ids[i]);
    // The size comes from the file, so it is checked before that much memory is taken.
    if (size == 0 || size > most_exif_bytes) continue;
    std::string stored(size, '\0');
    if (api.heif_image_handle_get_metadata(handle.get(), ids[i], stored.data()).code != heif_error_Ok) continue;
    // Stays empty when the block is malformed, and the loop then tries the next one.
    facts.exif = exif_of_item(stored);
  }
  return facts;
}

// libheif reads a descriptor's file through these, at its own position, never past the end.
struct Reading {
  int fd;
  std::int64_t size;
  // Kept here because pread leaves the descriptor's own offset alone.
  std::int64_t at = 0;
};

// The fields go by position: interface version, get position, read, seek, wait for size.
constexpr heif_reader descriptor_reader{
    1,
    [](void* data) -> std::int64_t { return static_cast<Reading*>(data)->at; },
    [](void* into, size_t size, void* data) -> int {
      auto* reading = static_cast<Reading*>(data);
      auto* bytes = static_cast<char*>(into);
      std::size_t got = 0;
      // pread may give fewer bytes than asked, while libheif expects all of them or a failure.
      while (got < size) {
        const auto n = ::pread(reading->fd, bytes + got, size - got, static_cast<off_t>(reading->at + got));
        if (n < 0 && errno == EINTR) continue;
        // Zero means the file ended early, for instance because it shrank after its size was
        // taken.
        if (n <= 0) return 1;
        got += static_cast<std::size_t>(n);
      }
      reading->at += static_cast<std::int64_t>(size);
      return 0;
    },
    [](std::int64_t position, void* data) -> int {
      auto* reading = static_cast<Reading*>(data);
      // The position just past the last byte is allowed.
      if (position < 0 || position > reading->size) return 1;
      reading->at = position;
      return 0;
    },
    [](std::int64_t target, void* data) -> heif_reader_grow_status {
      // The file is complete from the start, so there is nothing to wait for.
      return target <= static_cast<Reading*>(data)->size ? heif_reader_grow_status_size_reached
                                                         : heif_reader_grow_status_size_beyond_eof;
    },
};

}  // namespace

std::optional<Facts> read(const std::string& path) {
  // Without waiting on a FIFO; only a plain file is read.
  const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return std::nullopt;
  // read_descriptor leaves the descriptor open; it is closed here whatever the result.
  auto facts = read_descriptor(fd);
  ::close(fd);
  return facts;
}

std::optional<Facts> read_descriptor(int fd) {
  struct stat info {};
  // Tested on the open descriptor, so the answer is about the very file that is read.
  if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode) || static_cast<std::uint64_t>(info.st_size) > most_file_bytes)
    return std::nullopt;
  // Outlives the context, which facts_of frees before it returns.
  Reading reading{fd, static_cast<std::int64_t>(info.st_size)};
  return facts_of([&reading](const Heif& api, heif_context* context) {
    return api.heif_context_read_from_reader(context, &descriptor_reader, &reading, nullptr);
  });
}

std::optional<Facts> read_bytes(std::string_view bytes) {
  if (bytes.size() > most_file_bytes) return std::nullopt;
  // libheif uses the caller's bytes in place, so they must stay valid during the call; the facts
  // hold copies.
  return facts_of([bytes](const Heif& api, heif_context* context) {
    return api.heif_context_read_from_memory_without_copy(context, bytes.data(), bytes.size(), nullptr);
  });
}

}  // namespace heif_info
