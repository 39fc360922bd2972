#pragma once
// A person as an address book of the data server keeps it (a vCard 3.0) and as the Contacts service
// stores it (a JSON body, its groups, a picture), both ways. A card that another program wrote
// carries more than the service knows of (addresses, notes, web pages, its own labels and
// parameters): writing changes only the parts whose reading differs from what is wanted, so the
// rest stays as that program left it.

#include "system/contacts/records.hpp"
#include "lazy_library/lazy_library.hpp"

#include <libebook-contacts/libebook-contacts.h>
#include <nlohmann/json.hpp>

#include <cstdint>
#include <expected>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace system_requests::contacts::vcards {

using nlohmann::json;

#define EDS_CARD_FUNCTIONS(X)                                                                                   \
  X(e_contact_new) X(e_contact_new_from_vcard) X(e_vcard_to_string) X(e_vcard_get_attributes)                  \
  X(e_vcard_attribute_new) X(e_vcard_attribute_copy) X(e_vcard_remove_attribute)               \
  X(e_vcard_append_attribute) X(e_vcard_attribute_add_value) X(e_vcard_attribute_add_value_decoded)             \
  X(e_vcard_attribute_get_group) X(e_vcard_attribute_get_name) X(e_vcard_attribute_get_values)                  \
  X(e_vcard_attribute_get_value_decoded) X(e_vcard_attribute_get_params) X(e_vcard_attribute_param_get_name)    \
  X(e_vcard_attribute_param_get_values) X(e_vcard_attribute_param_new) X(e_vcard_attribute_param_add_value)     \
  X(e_vcard_attribute_add_param)

// The card functions, from libebook-contacts: opened at the first use, like the rest of the data
// server's libraries.
struct Cards {
  EDS_CARD_FUNCTIONS(TOVRA_LAZY_MEMBER)
};
const std::expected<Cards, std::string>& cards();

// An e-mail address or phone number with its label in the service's stored form ("_$!<Home>!$_",
// a custom text, or none).
struct Entry {
  std::string value;
  std::optional<std::string> label;
  bool operator==(const Entry&) const = default;
};

struct Person {
  // The full name as the card writes it (FN), with the additional names and titles another
  // program put there; zero-length when it writes none.
  std::string full_name;
  std::string given_name, family_name, nickname, organization;
  // The middle names of the card's N, which the desktop's own name search finds a person by; kept
  // as the card has them (the service writes no such part).
  std::string additional_names;
  std::vector<Entry> emails, phones;
  std::vector<rules::Profile> profiles;
  std::optional<rules::Birthday> birthday;
  std::vector<std::string> groups;  // group names
  bool has_photo = false;
  bool operator==(const Person&) const = default;
};

// How big a card's picture may be when read.
inline constexpr std::size_t photo_limit = 32u << 20;

// The person a card holds, and the bytes of its picture when it has one that can be read (inline,
// or a file in the data server's own address-book folder, where its local books keep pictures).
Person read(EVCard* card, std::optional<std::string>* photo = nullptr);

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

// The person a card holds, its picture file looked up in `listing` first.
Person read(EVCard* card, PictureListing& listing);

// The service's stored body of a person (without groups, which are records of their own): the one
// writer of it, for a first load's rows and a live change's records alike. Byte for byte the compact
// dump of the same body as a value (keys in byte order, invalid UTF-8 replaced), with no document
// built: a first load writes tens of thousands.
std::string body_text_of(const Person& person);
// The same body as a value, for a record: read back from that text, so the store writes the same
// bytes either way.
json body_of(const Person& person);
// The person of a stored body (fields of the wrong type read as not set, as the service reads them).
Person person_of_body(const json& body);

// What a write does to the picture: leave it, remove it, or set these bytes.
struct PhotoChange {
  enum class Kind { keep, remove, set } kind = Kind::keep;
  std::string bytes;
};

// Brings the card to `wanted`; the parts that already read as wanted are left untouched. The full
// name (`wanted.full_name` is not read) stays as the card has it unless a name part changes: then
// it is made from the card's name parts, its additional names and titles kept. One the card made
// from its other parts (a person without names, named by an address) follows those parts. The name
// a person is filed under (X-EVOLUTION-FILE-AS) follows a new name or organization when it was
// one of the forms the desktop's contact editor makes of the old ones; one of another form stays.
// `wanted.additional_names` is not read either: the card's stay.
void write(EVCard* card, const Person& wanted, const PhotoChange& photo = {});

// The store-form label of a card entry's TYPE parameters (upper-case words), and the words for a
// label: both directions of the label table, for entries that carry no label of their own.
std::optional<std::string> label_of_types(const std::vector<std::string>& types);
std::vector<std::string> types_of_label(std::string_view label, bool phone);

}  // namespace system_requests::contacts::vcards
