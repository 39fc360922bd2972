/*
 * Finds which person holds an e-mail address or phone number, and prepares the arguments and
 * answers of contact lookups, birthday lists and name searches. append_address brings an address
 * to one comparable form, and both the stored and the asked addresses go through it. An
 * AddressBook gathers the stored forms with add, sorts them once in finish, and can then be
 * searched by find; Builder does the same for addresses that arrive as pairs of id and value. The
 * parse functions turn JSON arguments into checked values or a refusal text, and the remaining
 * functions write JSON or the words and query of a name search.
 */
#include "system/contacts/finding.hpp"

#include "system/fields.hpp"
#include "unicode/text.hpp"

#include <algorithm>
#include <cstring>
#include <unordered_map>

namespace system_requests::contacts::rules {

namespace {

// A phone's key in the book: its last seven digits, or all of them.
std::string_view phone_key(std::string_view digits) {
  // Seven matches the least length same_phone accepts for a shared ending, so two numbers it calls
  // the same also share this key. Changing one number without the other would make find miss
  // people.
  return digits.size() > 7 ? digits.substr(digits.size() - 7) : digits;
}

// The key as a number: the digits' value with their count above, so "0123" and "123" differ.
std::uint32_t phone_number_key(std::string_view digits) {
  const auto key = phone_key(digits);
  std::uint32_t value = 0;
  for (char c : key) value = value * 10 + static_cast<std::uint32_t>(c - '0');
  // Seven digits give at most 9999999, below 2^24 (16777216), so the value never reaches the
  // count's bits. "0123" gives 4 << 24 | 123 and "123" gives 3 << 24 | 123.
  return static_cast<std::uint32_t>(key.size()) << 24 | value;
}

// Appends the address that `text` stands for (see address_of) to `out` and gives its kind; for
// none, `out` is left as it was. ASCII text is read in place, without ICU or a string of its own.
Address::Kind append_address(std::string& out, std::string_view text) {
  // Trimming takes no "@" and no ASCII digit, so the kind and a phone's digits are the untrimmed
  // text's.
  const auto from = out.size();
  // An "@" anywhere makes the text an e-mail address; nothing else about its form is checked. The
  // empty test comes first because an empty view may hold a null pointer, which memchr must not
  // get.
  if (!text.empty() && std::memchr(text.data(), '@', text.size())) {
    auto trimmed = text;
    while (!trimmed.empty() && unicode::ascii_space(trimmed.front())) trimmed.remove_prefix(1);
    while (!trimmed.empty() && unicode::ascii_space(trimmed.back())) trimmed.remove_suffix(1);
    out.resize(from + trimmed.size());
    auto* to = out.data() + from;
    // Gathers the bits of all bytes, so one test after the loop shows whether any byte was outside
    // ASCII.
    unsigned char bytes = 0;
    for (char c : trimmed) {
      bytes |= static_cast<unsigned char>(c);
      *to++ = c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
    }
    if (bytes >= 0x80) {
      // Not plain ASCII: trimmed and lower-cased by ICU.
      out.resize(from);
      // Starts again from the untrimmed text, since ICU also knows spaces that the ASCII trimming
      // leaves.
      out += lower_text(trim_text(text));
    }
    return Address::Kind::email;
  }
  // Makes room for the case that every byte is a digit; the resize below cuts off what was not
  // used, down to the old length when there were no digits.
  out.resize(from + text.size());
  auto* const first = out.data() + from;
  auto* to = first;
  for (char c : text)
    if (c >= '0' && c <= '9') *to++ = c;
  std::size_t count = static_cast<std::size_t>(to - first);
  // A leading "00" stands for "+", which was dropped with the other non-digits. "0049 30 1234567"
  // and "+49 30 1234567" both become "49301234567". A bare "00" leaves nothing and so is no
  // address.
  if (count >= 2 && first[0] == '0' && first[1] == '0') {
    std::memmove(first, first + 2, count - 2);
    count -= 2;
  }
  out.resize(from + count);
  return count ? Address::Kind::phone : Address::Kind::none;
}

// `a` and `b` are digit texts; with equal lengths `a` is the shorter one.
bool same_phone(std::string_view a, std::string_view b) {
  std::string_view shorter = a.size() <= b.size() ? a : b;
  std::string_view longer = a.size() <= b.size() ? b : a;
  if (shorter == longer) return true;
  // Drops the national leading zero, which an international form lacks: "0301234567" becomes
  // "301234567", the ending of "49301234567", so the two are the same. What is left must have
  // seven digits, so a short number such as "112" matches only itself.
  if (shorter.starts_with('0')) shorter.remove_prefix(1);
  return shorter.size() >= 7 && longer.ends_with(shorter);
}

// Gives the day a birthday falls on in `year`, or none for a date that no year has, such as 31
// April.
std::optional<std::chrono::sys_days> occurrence(const Birthday& birthday, std::chrono::year year) {
  using namespace std::chrono;
  // Checked before the chrono types are made, because month and day do not keep values above 255
  // as given.
  if (birthday.month < 1 || birthday.month > 12 || birthday.day < 1 || birthday.day > 31) return std::nullopt;
  year_month_day date{year, month{birthday.month}, day{birthday.day}};
  if (date.ok()) return sys_days(date);
  // In a year without 29 February the birthday is kept on the 28th: for 2027 it gives 2027-02-28.
  if (birthday.month == 2 && birthday.day == 29) return sys_days(year_month_day{year, February, day{28}});
  return std::nullopt;
}

}  // namespace

Address address_of(std::string_view text) {
  Address address;
  address.kind = append_address(address.text, text);
  return address;
}

// A text that is no address equals nothing, not even itself, and an e-mail address never equals a
// phone number.
bool same_address(std::string_view a, std::string_view b) {
  const auto first = address_of(a);
  const auto second = address_of(b);
  if (first.kind == Address::Kind::none || first.kind != second.kind) return false;
  if (first.kind == Address::Kind::email) return first.text == second.text;
  return same_phone(first.text, second.text);
}

// Entries hold an offset and length into texts_, not a view, because texts_ may move as it grows.
// A value that is no address adds neither text nor entry. The lists are unsorted until finish
// runs.
void AddressBook::add(std::string_view value, std::size_t index) {
  const auto at = texts_.size();
  const auto kind = append_address(texts_, value);
  const std::string_view text(texts_.data() + at, texts_.size() - at);
  if (kind == Address::Kind::email)
    emails_.push_back({std::hash<std::string_view>{}(text), at, text.size(), index});
  else if (kind == Address::Kind::phone)
    phones_.push_back({phone_number_key(text), at, text.size(), index});
}

// find needs this order: its binary search goes by key, and the index as second criterion puts the
// earliest person first among equal keys.
void AddressBook::finish() {
  const auto by_key = [](const Entry& a, const Entry& b) { return a.key != b.key ? a.key < b.key : a.index < b.index; };
  std::sort(emails_.begin(), emails_.end(), by_key);
  std::sort(phones_.begin(), phones_.end(), by_key);
}

// A person's index is the position in `people`, so when two people share an address the earlier
// one in the list is found.
AddressBook::AddressBook(std::vector<PersonRecord> people) : people_(std::move(people)) {
  for (std::size_t index = 0; index < people_.size(); ++index) {
    ids_.push_back(people_[index].id);
    for (const auto* list : {&people_[index].emails, &people_[index].phones})
      for (const auto& entry : *list) add(entry.value, index);
  }
  finish();
}

AddressBook AddressBook::of_addresses(const std::vector<std::pair<std::string, std::string>>& addresses) {
  Builder builder;
  for (const auto& [id, value] : addresses) builder.add(id, value);
  return std::move(builder).build();
}

// Neighbouring addresses of one id share a run, so the id is stored once. Ids a, a, b, a make the
// runs a, b, a. Entries carry the run's number for now; build turns it into a person's index.
void AddressBook::Builder::add(std::string_view id, std::string_view value) {
  if (runs_.empty() || id_of(runs_.back()) != id) {
    runs_.push_back({ids_text_.size(), id.size()});
    ids_text_.append(id);
  }
  book_.add(value, runs_.size() - 1);
}

AddressBook AddressBook::Builder::build() && {
  // People are indexed by id: the runs in id order, equal ids one person.
  std::vector<std::size_t> order(runs_.size());
  for (std::size_t run = 0; run < order.size(); ++run) order[run] = run;
  const auto by_id = [&](std::size_t a, std::size_t b) { return id_of(runs_[a]) < id_of(runs_[b]); };
  // Usually one or two lists each in id order (the e-mail addresses, then the phones).
  const auto middle = std::is_sorted_until(order.begin(), order.end(), by_id);
  // For ids a, c, a, b `middle` points at the second a; both parts are sorted, so a merge does.
  // Any other order gets a full sort.
  if (std::is_sorted(middle, order.end(), by_id))
    std::inplace_merge(order.begin(), middle, order.end(), by_id);
  else
    std::sort(order.begin(), order.end(), by_id);
  std::vector<std::size_t> index_of_run(runs_.size());
  for (auto run : order) {
    const auto id = id_of(runs_[run]);
    // Equal ids are neighbours in this order, so comparing with the last one suffices. The runs a,
    // b, a give the ids a, b and the indexes 0, 1, 0. Here the lowest id wins a shared address.
    if (book_.ids_.empty() || book_.ids_.back() != id) book_.ids_.emplace_back(id);
    index_of_run[run] = book_.ids_.size() - 1;
  }
  // Must come before finish, which sorts by index as well as key.
  for (auto* entries : {&book_.emails_, &book_.phones_})
    for (auto& entry : *entries) entry.index = index_of_run[entry.index];
  book_.finish();
  return std::move(book_);
}

// Brings `asked` to the stored form, then looks among the e-mail or the phone entries by its kind.
// Gives an index into ids_, or none for a text that is no address or that nobody holds.
std::optional<std::size_t> AddressBook::find(std::string_view asked) const {
  const auto address = address_of(asked);
  // The entries of one key are by index: the first that is the same address is the first person
  // holding it.
  const auto first = [&](const std::vector<Entry>& entries, std::uint64_t key,
                         const auto& same) -> std::optional<std::size_t> {
    auto at = std::lower_bound(entries.begin(), entries.end(), key,
                               [](const Entry& entry, std::uint64_t key) { return entry.key < key; });
    // An equal key only makes a candidate: hashes can collide, and "0301234567" and "0401234567"
    // share their last seven digits. The texts themselves decide.
    for (; at != entries.end() && at->key == key; ++at)
      if (same(text_of(*at))) return at->index;
    return std::nullopt;
  };
  if (address.kind == Address::Kind::email)
    return first(emails_, std::hash<std::string_view>{}(address.text),
                 [&](std::string_view held) { return held == address.text; });
  if (address.kind == Address::Kind::phone)
    return first(phones_, phone_number_key(address.text),
                 [&](std::string_view held) { return same_phone(address.text, held); });
  return std::nullopt;
}

// One result for each asked text, in the same order and with repeats kept, so that found_text can
// pair the two lists by position.
std::vector<std::optional<std::string>> AddressBook::owners(const std::vector<std::string>& asked) const {
  std::vector<std::optional<std::string>> found;
  found.reserve(asked.size());
  for (const auto& text : asked) {
    auto index = find(text);
    found.push_back(index ? std::optional<std::string>(ids_[*index]) : std::nullopt);
  }
  return found;
}

JsonText AddressBook::found_text(const std::vector<std::string>& asked) const {
  return rules::found_text(asked, owners(asked), people_);
}

JsonText found_text(const std::vector<std::string>& asked, const std::vector<std::optional<std::string>>& owners,
                    const std::vector<PersonRecord>& people) {
  std::unordered_map<std::string_view, const PersonRecord*> by_id;
  // The map holds views and pointers into `people`, which must stay unchanged until the text is
  // written. Of people with equal ids the first is kept.
  for (const auto& person : people) by_id.try_emplace(person.id, &person);
  return write_found(asked, people.size() * contact_text_size, [&](JsonWriter& out, std::size_t i) {
    // `owners` must be at least as long as `asked`. False says that nothing was written, either
    // because nobody holds the address or because its owner is not among `people`.
    if (!owners[i]) return false;
    const auto found = by_id.find(*owners[i]);
    if (found == by_id.end()) return false;
    write_contact(out, *found->second);
    return true;
  });
}

// An empty list is accepted; a missing one, one that is too long or one with an entry that is not
// text is refused whole. A text that is no address passes here and simply finds no owner.
Read<std::vector<std::string>> parse_addresses(const json& args) {
  const auto refused = [] {
    return std::unexpected("addresses is a list of at most " + std::to_string(most_addresses) +
                           " email addresses or phone numbers.");
  };
  const auto* list = fields::find(args, "addresses");
  if (!list || !list->is_array() || list->size() > most_addresses) return refused();
  std::vector<std::string> texts;
  for (const auto& entry : *list) {
    if (!entry.is_string()) return refused();
    texts.push_back(entry.get<std::string>());
  }
  return texts;
}

Read<std::uint32_t> parse_days(const json& args) {
  const auto* days = fields::find(args, "days");
  // A missing or null value means 30 days.
  if (!days || days->is_null()) return 30u;
  auto n = fields::whole_number(*days);
  if (!n || *n < 1 || *n > most_days)
    return std::unexpected("days is a whole number from 1 to " + std::to_string(most_days) + ".");
  return static_cast<std::uint32_t>(*n);
}

// Lists the birthdays from `today` up to, but not including, `today` plus `days`, so one day means
// today alone. A person is listed at most once, with the next occurrence.
json birthdays_json(const std::vector<PersonRecord>& people, std::chrono::sys_days today, std::uint32_t days) {
  using namespace std::chrono;
  struct Listed {
    sys_days date;
    const PersonRecord* person;
  };
  std::vector<Listed> listed;
  const auto end = today + std::chrono::days(days);
  const auto this_year = year_month_day(today).year();
  for (const auto& person : people) {
    if (!person.birthday) continue;
    auto next = occurrence(*person.birthday, this_year);
    // This year's day is over, so next year's counts. On 30 December 2025 with 7 days, a birthday
    // on 2 January moves from 2025-01-02 to 2026-01-02, before the end at 2026-01-06.
    if (next && *next < today) next = occurrence(*person.birthday, this_year + years(1));
    if (next && *next >= today && *next < end) listed.push_back({*next, &person});
  }
  // The id settles equal dates, so the order does not depend on that of `people`.
  std::sort(listed.begin(), listed.end(), [](const Listed& a, const Listed& b) {
    return a.date != b.date ? a.date < b.date : a.person->id < b.person->id;
  });
  json list = json::array();
  for (const auto& [date, person] : listed) {
    const year_month_day ymd(date);
    char text[16];
    std::snprintf(text, sizeof text, "%04d-%02u-%02u", static_cast<int>(ymd.year()), static_cast<unsigned>(ymd.month()),
                  static_cast<unsigned>(ymd.day()));
    // Stays null when the birth year is not known; otherwise it is the difference of the years, as
    // 2026 and 1990 give 36.
    json turns = nullptr;
    if (person->birthday->year)
      turns =
          static_cast<std::int64_t>(static_cast<int>(ymd.year())) - static_cast<std::int64_t>(*person->birthday->year);
    list.push_back({{"contact", contact_json(*person)}, {"date", text}, {"turns", std::move(turns)}});
  }
  return json{{"birthdays", std::move(list)}};
}

Read<SearchAsked> parse_search(const json& args) {
  SearchAsked asked;
  const auto* query = fields::find(args, "query");
  if (!query || !query->is_string() || unicode::is_blank(query->get_ref<const std::string&>()))
    return std::unexpected("Give part of a name as query.");
  asked.query = std::string(unicode::trim(query->get_ref<const std::string&>()));
  // A missing or null limit keeps the one SearchAsked starts with.
  if (const auto* limit = fields::find(args, "limit"); limit && !limit->is_null()) {
    auto n = fields::whole_number(*limit);
    if (!n || *n < 1) return std::unexpected("limit is a whole number of at least 1.");
    asked.limit = *n;
  }
  return asked;
}

// Makes each word a quoted prefix term of an SQLite full-text query: jo sm becomes "jo"* "sm"*.
// The quotes keep a word such as OR from being read as an operator. A blank query would give an
// empty text, which parse_search rules out beforehand.
std::string name_match(std::string_view query) {
  std::string match;
  const auto composed = unicode::nfc(query);
  for (auto word : unicode::split_blank(composed)) {
    if (!match.empty()) match += ' ';
    match += '"';
    // A quote inside a word is doubled, or it would end the quoted term early.
    for (char c : word) match += c == '"' ? std::string("\"\"") : std::string(1, c);
    match += "\"*";
  }
  return match;
}

std::string name_words(const PersonRecord& person, std::string_view additional_names) {
  std::string words;
  // A full name that only joins the given and family names adds nothing; the middle names are
  // there also when the full name leaves them out.
  std::string joined = person.given_name;
  // The space goes in only after a given name, so a family name alone still equals a full name
  // made of just that.
  if (!person.family_name.empty()) joined += (joined.empty() ? "" : " ") + person.family_name;
  const std::string none;
  // Both choices are named strings, so the reference binds without a copy; `none` has to outlive
  // the loop below.
  const std::string& full = person.full_name == joined ? none : person.full_name;
  const std::string middle(additional_names);
  for (const auto* part :
       {&full, &person.given_name, &middle, &person.family_name, &person.nickname, &person.organization}) {
    if (part->empty()) continue;
    if (!words.empty()) words += ' ';
    words += *part;
  }
  // Composed the same way as in name_match, so an accented letter matches whether it was stored as
  // one character or as a letter and a mark.
  return unicode::nfc(words);
}

JsonText contacts_text(const std::vector<PersonRecord>& people) {
  JsonWriter out(people.size() * contact_text_size + 16);
  out.begin_object();
  out.key("contacts");
  out.begin_array();
  for (const auto& person : people) write_contact(out, person);
  out.end_array();
  out.end_object();
  return std::move(out).done();
}

// Sorted first because std::unique removes only neighbouring repeats. The result no longer lines
// up with the asked addresses.
std::vector<std::string> AddressBook::ids_of(const std::vector<std::optional<std::string>>& owners) {
  std::vector<std::string> ids;
  for (const auto& owner : owners)
    if (owner) ids.push_back(*owner);
  std::sort(ids.begin(), ids.end());
  ids.erase(std::unique(ids.begin(), ids.end()), ids.end());
  return ids;
}

}  // namespace system_requests::contacts::rules
