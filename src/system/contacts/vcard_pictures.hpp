#pragma once
// A card's picture: inline, a data: address, or a file of the data server's own address-book
// folder (where its local books keep pictures), never any other file a card names; and the listing
// of those folders a load looks pictures up in.

#include "system/contacts/vcards.hpp"

#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

namespace system_requests::contacts::vcards {

// How big a card's picture may be when read.
inline constexpr std::size_t photo_limit = 32u << 20;

// The plain files of the picture folders of the data server's own address-book folder, each folder
// listed once when a card first names it: a load asks of every card whether its picture file is
// there, and a listing costs a few calls where a look at each file costs one per card. A file the
// listing does not show as a plain file is looked at as read() looks. Of a listed file its size is
// not known: the limit holds when its bytes are read. Shared by the threads of one load.
class PictureListing {
 public:
  // Whether the folder's listing shows this file (a path as a card names it) as a plain file there.
  bool plain_file(const std::string& path);

  // A folder's plain files: their names one after another in one text, and where each is, in the
  // names' order. One block for tens of thousands of names, made and let go of at each load.
  struct Files {
    std::string names;
    std::vector<std::pair<std::uint32_t, std::uint32_t>> sorted;  // start in names, length
    bool has(std::string_view name) const;
  };

 private:
  struct Hash {
    using is_transparent = void;
    std::size_t operator()(std::string_view text) const noexcept { return std::hash<std::string_view>{}(text); }
  };
  std::mutex lock_;
  // By folder as named: its plain files, or none when it is not a folder of the data server's own.
  std::unordered_map<std::string, std::optional<Files>, Hash, std::equal_to<>> folders_;
};

// The picture of a PHOTO entry: inline (ENCODING=b), a data: address, or a local book's file.
// Without `want_bytes`, a zero-length text says there is one: a load asks it of every card.
std::optional<std::string> photo_of(EVCardAttribute* attr, bool want_bytes, PictureListing* listing);

}  // namespace system_requests::contacts::vcards
