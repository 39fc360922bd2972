#include "system/contacts/finding.hpp"

#include "system/fields.hpp"
#include "unicode/text.hpp"

#include <algorithm>

namespace system_requests::contacts::rules {

namespace {

// A phone's key in the book: its last seven digits, or all of them.
std::string_view phone_key(std::string_view digits) {
  return digits.size() > 7 ? digits.substr(digits.size() - 7) : digits;
}

// `a` and `b` are digit texts; with equal lengths `a` is the shorter one.
bool same_phone(std::string_view a, std::string_view b) {
  std::string_view shorter = a.size() <= b.size() ? a : b;
  std::string_view longer = a.size() <= b.size() ? b : a;
  if (shorter == longer) return true;
  if (shorter.starts_with('0')) shorter.remove_prefix(1);
  return shorter.size() >= 7 && longer.ends_with(shorter);
}

std::optional<std::chrono::sys_days> occurrence(const Birthday& birthday, std::chrono::year year) {
  using namespace std::chrono;
  if (birthday.month < 1 || birthday.month > 12 || birthday.day < 1 || birthday.day > 31) return std::nullopt;
  year_month_day date{year, month{birthday.month}, day{birthday.day}};
  if (date.ok()) return sys_days(date);
  if (birthday.month == 2 && birthday.day == 29) return sys_days(year_month_day{year, February, day{28}});
  return std::nullopt;
}

}  // namespace

Address address_of(std::string_view text) {
  const auto trimmed = trim_text(text);
  if (trimmed.find('@') != std::string_view::npos) return {Address::Kind::email, lower_text(trimmed)};
  std::string digits;
  for (char c : trimmed)
    if (c >= '0' && c <= '9') digits += c;
  if (digits.starts_with("00")) digits.erase(0, 2);
  if (digits.empty()) return {};
  return {Address::Kind::phone, std::move(digits)};
}

bool same_address(std::string_view a, std::string_view b) {
  const auto first = address_of(a);
  const auto second = address_of(b);
  if (first.kind == Address::Kind::none || first.kind != second.kind) return false;
  if (first.kind == Address::Kind::email) return first.text == second.text;
  return same_phone(first.text, second.text);
}

void AddressBook::add(std::string_view value, std::size_t index) {
  auto address = address_of(value);
  if (address.kind == Address::Kind::email) {
    // The first person keeps an address that several share.
    auto [at, added] = emails_.try_emplace(std::move(address.text), index);
    if (!added && index < at->second) at->second = index;
  } else if (address.kind == Address::Kind::phone) {
    const std::string key(phone_key(address.text));
    phones_[key].emplace_back(std::move(address.text), index);
  }
}

AddressBook::AddressBook(std::vector<PersonRecord> people) : people_(std::move(people)) {
  for (std::size_t index = 0; index < people_.size(); ++index) {
    ids_.push_back(people_[index].id);
    for (const auto* list : {&people_[index].emails, &people_[index].phones})
      for (const auto& entry : *list) add(entry.value, index);
  }
}

AddressBook AddressBook::of_addresses(const std::vector<std::pair<std::string, std::string>>& addresses) {
  AddressBook book;
  const auto by_id = [](const auto& a, const auto& b) { return a.first < b.first; };
  if (std::is_sorted(addresses.begin(), addresses.end(), by_id)) {
    // The store gives them by id: each person's index is known as it comes.
    for (const auto& [id, value] : addresses) {
      if (book.ids_.empty() || book.ids_.back() != id) book.ids_.push_back(id);
      book.add(value, book.ids_.size() - 1);
    }
    return book;
  }
  for (const auto& [id, _] : addresses) book.ids_.push_back(id);
  std::sort(book.ids_.begin(), book.ids_.end());
  book.ids_.erase(std::unique(book.ids_.begin(), book.ids_.end()), book.ids_.end());
  for (const auto& [id, value] : addresses) {
    const auto at = std::lower_bound(book.ids_.begin(), book.ids_.end(), id) - book.ids_.begin();
    book.add(value, static_cast<std::size_t>(at));
  }
  return book;
}

std::optional<std::size_t> AddressBook::find(std::string_view asked) const {
  const auto address = address_of(asked);
  if (address.kind == Address::Kind::email) {
    auto found = emails_.find(address.text);
    if (found == emails_.end()) return std::nullopt;
    return found->second;
  }
  if (address.kind != Address::Kind::phone) return std::nullopt;
  auto pairs = phones_.find(std::string(phone_key(address.text)));
  if (pairs == phones_.end()) return std::nullopt;
  std::optional<std::size_t> best;
  for (const auto& [digits, index] : pairs->second)
    if (same_phone(address.text, digits) && (!best || index < *best)) best = index;
  return best;
}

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
  for (const auto& person : people) by_id.try_emplace(person.id, &person);
  JsonWriter out(people.size() * contact_text_size + asked.size() * 64 + 16);
  out.begin_object();
  out.key("found");
  out.begin_array();
  for (std::size_t i = 0; i < asked.size(); ++i) {
    out.begin_object();
    out.key("address");
    out.string(asked[i]);
    out.key("contact");
    const PersonRecord* person = nullptr;
    if (owners[i])
      if (auto found = by_id.find(*owners[i]); found != by_id.end()) person = found->second;
    if (person)
      write_contact(out, *person);
    else
      out.null();
    out.end_object();
  }
  out.end_array();
  out.end_object();
  return std::move(out).done();
}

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
  if (!days || days->is_null()) return 30u;
  auto n = fields::whole_number(*days);
  if (!n || *n < 1 || *n > most_days)
    return std::unexpected("days is a whole number from 1 to " + std::to_string(most_days) + ".");
  return static_cast<std::uint32_t>(*n);
}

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
    if (next && *next < today) next = occurrence(*person.birthday, this_year + years(1));
    if (next && *next >= today && *next < end) listed.push_back({*next, &person});
  }
  std::sort(listed.begin(), listed.end(), [](const Listed& a, const Listed& b) {
    return a.date != b.date ? a.date < b.date : a.person->id < b.person->id;
  });
  json list = json::array();
  for (const auto& [date, person] : listed) {
    const year_month_day ymd(date);
    char text[16];
    std::snprintf(text, sizeof text, "%04d-%02u-%02u", static_cast<int>(ymd.year()), static_cast<unsigned>(ymd.month()),
                  static_cast<unsigned>(ymd.day()));
    json turns = nullptr;
    if (person->birthday->year)
      turns = static_cast<std::int64_t>(static_cast<int>(ymd.year())) - static_cast<std::int64_t>(*person->birthday->year);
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
  if (const auto* limit = fields::find(args, "limit"); limit && !limit->is_null()) {
    auto n = fields::whole_number(*limit);
    if (!n || *n < 1) return std::unexpected("limit is a whole number of at least 1.");
    asked.limit = *n;
  }
  return asked;
}

std::string name_match(std::string_view query) {
  std::string match;
  const auto composed = unicode::nfc(query);
  for (auto word : unicode::split_blank(composed)) {
    if (!match.empty()) match += ' ';
    match += '"';
    for (char c : word) match += c == '"' ? std::string("\"\"") : std::string(1, c);
    match += "\"*";
  }
  return match;
}

std::string name_words(const PersonRecord& person) {
  std::string words;
  for (const auto* part : {&person.given_name, &person.family_name, &person.nickname, &person.organization}) {
    if (part->empty()) continue;
    if (!words.empty()) words += ' ';
    words += *part;
  }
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

}  // namespace system_requests::contacts::rules
