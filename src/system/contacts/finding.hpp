#pragma once
// Finding people by e-mail address or phone number, the coming birthdays, and name search.

#include "system/contacts/records.hpp"

#include <chrono>

namespace system_requests::contacts::rules {

struct Address {
  enum class Kind { none, email, phone } kind = Kind::none;
  std::string text;  // the lower-cased address, or the phone's ASCII digits
  bool operator==(const Address&) const = default;
};

// Trimmed; with "@" a lower-cased e-mail address, else the ASCII digits without a leading "00".
Address address_of(std::string_view text);
// With equal lengths of two phones, `a`'s digits are the ones whose trunk "0" may be dropped.
bool same_address(std::string_view a, std::string_view b);

// Everyone with an e-mail address or phone number, indexed; never changed once built. A person's
// index is its place among the people it was built from.
class AddressBook {
 public:
  explicit AddressBook(std::vector<PersonRecord> people);
  // From (person id, address) pairs alone; people are then ordered by their ids, and the answer
  // needs the found people read separately (`owners`, then `found_text` with them).
  static AddressBook of_addresses(const std::vector<std::pair<std::string, std::string>>& addresses);

  // Takes the pairs of `of_addresses` one by one (below).
  class Builder;

  // {"found": [{"address": as asked, "contact": person or null}, ...]}, one per asked text.
  JsonText found_text(const std::vector<std::string>& asked) const;
  // The id of the person found for each asked text.
  std::vector<std::optional<std::string>> owners(const std::vector<std::string>& asked) const;
  // The people those owners name: sorted, each once (what is read for the answer).
  static std::vector<std::string> ids_of(const std::vector<std::optional<std::string>>& owners);
  const std::vector<PersonRecord>& people() const { return people_; }

 private:
  AddressBook() = default;
  // The normalised addresses live in `texts_`; the tables name them by place, under a key that
  // several may share: for an e-mail address the hash of its text, for a phone its last seven
  // digits (or all) as a number with their count above.
  struct Entry {
    std::uint64_t key;
    std::size_t at;
    std::size_t size;
    std::size_t index;
  };
  void add(std::string_view value, std::size_t index);
  // Orders the tables by key, then index, for looking up.
  void finish();
  std::string_view text_of(const Entry& entry) const { return {texts_.data() + entry.at, entry.size}; }
  std::optional<std::size_t> find(std::string_view asked) const;
  std::vector<PersonRecord> people_;
  std::vector<std::string> ids_;
  std::string texts_;
  std::vector<Entry> emails_;
  std::vector<Entry> phones_;
};

// Takes (person id, address) pairs as `AddressBook::of_addresses` does, one by one, keeping only
// its own copy of the addresses; pairs grouped by id in byte order (as the store gives them) cost
// least.
class AddressBook::Builder {
 public:
  void add(std::string_view id, std::string_view value);
  AddressBook build() &&;

 private:
  struct Run {
    std::size_t at;
    std::size_t size;
  };
  std::string_view id_of(const Run& run) const { return {ids_text_.data() + run.at, run.size}; }
  std::string ids_text_;   // each run's id, one after another
  std::vector<Run> runs_;  // pairs in a row with one id; a pair's index is its run until built
  AddressBook book_;
};

// {"found": [{"address": asked, "contact": person or null}, ...]}; `contact(out, i)` writes the
// person found for the i-th asked text and says whether there was one.
template <class WriteContact>
JsonText write_found(const std::vector<std::string>& asked, std::size_t size_hint, WriteContact&& contact) {
  JsonWriter out(size_hint + asked.size() * 64 + 16);
  out.begin_object();
  out.key("found");
  out.begin_array();
  for (std::size_t i = 0; i < asked.size(); ++i) {
    out.begin_object();
    out.key("address");
    out.string(asked[i]);
    out.key("contact");
    if (!contact(out, i)) out.null();
    out.end_object();
  }
  out.end_array();
  out.end_object();
  return std::move(out).done();
}

// The answer for asked texts whose owners (by `AddressBook::owners`) were read as `people`; an
// owner no longer among them is answered as nobody.
JsonText found_text(const std::vector<std::string>& asked, const std::vector<std::optional<std::string>>& owners,
                    const std::vector<PersonRecord>& people);

inline constexpr std::size_t most_addresses = 500;
inline constexpr std::uint32_t most_days = 366;

Read<std::vector<std::string>> parse_addresses(const json& args);
Read<std::uint32_t> parse_days(const json& args);
// {"birthdays": [...]}: the next occurrence within [today, today + days), by date then id.
json birthdays_json(const std::vector<PersonRecord>& people, std::chrono::sys_days today, std::uint32_t days);

struct SearchAsked {
  std::string query;  // trimmed
  std::uint64_t limit = 25;
};
Read<SearchAsked> parse_search(const json& args);
// The query as a full-text match: each word quoted (inner quotes doubled) and taken as a prefix.
std::string name_match(std::string_view query);
// The words a person is found by in a name search: the name parts the desktop's own contacts search
// looks at (the full name, the given, middle and family names, the nickname) and the organization.
std::string name_words(const PersonRecord& person, std::string_view additional_names = {});

// {"contacts": [...]}.
JsonText contacts_text(const std::vector<PersonRecord>& people);

}  // namespace system_requests::contacts::rules
