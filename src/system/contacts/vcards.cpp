#include "system/contacts/vcards.hpp"

#include "base64/base64.hpp"
#include "home_files/home_files.hpp"
#include "system/contacts/people.hpp"
#include "system/json_text.hpp"

#include <dirent.h>
#include <glib.h>
#include <glib/gstdio.h>

#include <algorithm>
#include <array>
#include <charconv>
#include <chrono>
#include <cstdlib>
#include <limits>
#include <map>

namespace system_requests::contacts::vcards {

namespace {

const Cards& api() { return *cards(); }

std::string upper(std::string_view text) {
  std::string out(text);
  for (char& c : out)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  return out;
}

std::string lower(std::string_view text) {
  std::string out(text);
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return out;
}

std::string name_of(EVCardAttribute* attr) {
  const char* name = api().e_vcard_attribute_get_name(attr);
  return upper(name ? name : "");
}

std::string group_of(EVCardAttribute* attr) {
  const char* group = api().e_vcard_attribute_get_group(attr);
  return lower(group ? group : "");
}

std::vector<EVCardAttribute*> attributes(EVCard* card) {
  std::vector<EVCardAttribute*> found;
  for (GList* at = api().e_vcard_get_attributes(card); at; at = at->next)
    found.push_back(static_cast<EVCardAttribute*>(at->data));
  return found;
}

std::vector<std::string> values_of(EVCardAttribute* attr) {
  std::vector<std::string> found;
  for (GList* at = api().e_vcard_attribute_get_values(attr); at; at = at->next)
    found.emplace_back(at->data ? static_cast<const char*>(at->data) : "");
  return found;
}

std::string first_value(EVCardAttribute* attr) {
  GList* values = api().e_vcard_attribute_get_values(attr);
  return values && values->data ? std::string(static_cast<const char*>(values->data)) : std::string();
}

// Whether the attribute has this (upper-case) name, with no text made: a load reads every card.
bool named(EVCardAttribute* attr, const char* name) {
  const char* own = api().e_vcard_attribute_get_name(attr);
  return g_ascii_strcasecmp(own ? own : "", name) == 0;
}

// The values of a parameter, upper-cased and split at commas (some writers put several in one).
std::vector<std::string> param_words(EVCardAttribute* attr, std::string_view param) {
  std::vector<std::string> words;
  for (GList* at = api().e_vcard_attribute_get_params(attr); at; at = at->next) {
    auto* p = static_cast<EVCardAttributeParam*>(at->data);
    const char* name = api().e_vcard_attribute_param_get_name(p);
    if (!name || upper(name) != param) continue;
    for (GList* v = api().e_vcard_attribute_param_get_values(p); v; v = v->next) {
      std::string_view text = v->data ? static_cast<const char*>(v->data) : "";
      while (!text.empty()) {
        const auto comma = text.find(',');
        const auto word = text.substr(0, comma);
        if (!word.empty()) words.push_back(upper(word));
        if (comma == std::string_view::npos) break;
        text.remove_prefix(comma + 1);
      }
    }
  }
  return words;
}

std::string param_text(EVCardAttribute* attr, std::string_view param) {
  for (GList* at = api().e_vcard_attribute_get_params(attr); at; at = at->next) {
    auto* p = static_cast<EVCardAttributeParam*>(at->data);
    const char* name = api().e_vcard_attribute_param_get_name(p);
    if (!name || upper(name) != param) continue;
    GList* v = api().e_vcard_attribute_param_get_values(p);
    if (v && v->data) return static_cast<const char*>(v->data);
  }
  return {};
}

std::string wrapped(std::string_view word) {
  return std::string(rules::label_open) + std::string(word) + std::string(rules::label_close);
}

template <class T>
std::optional<T> digits_of(std::string_view text) {
  if (text.empty()) return std::nullopt;
  for (char c : text)
    if (c < '0' || c > '9') return std::nullopt;
  T value{};
  auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

// "1990-05-17", "19900517", "--05-17" or "--0517", a time after a "T" ignored. A year the writer
// marks as left out (X-APPLE-OMIT-YEAR) is none.
std::optional<rules::Birthday> birthday_of(EVCardAttribute* attr) {
  std::string text = first_value(attr);
  if (auto t = text.find('T'); t != std::string::npos) text.resize(t);
  rules::Birthday birthday;
  std::string_view rest = text;
  if (rest.starts_with("--")) {
    rest.remove_prefix(2);
  } else {
    const auto dash = rest.find('-');
    const auto year_text = dash == std::string_view::npos ? rest.substr(0, 4) : rest.substr(0, dash);
    auto year = digits_of<std::int32_t>(year_text);
    if (!year) return std::nullopt;
    birthday.year = *year;
    rest.remove_prefix(dash == std::string_view::npos ? 4 : dash + 1);
    if (const auto omitted = param_text(attr, "X-APPLE-OMIT-YEAR"); !omitted.empty() && omitted == year_text)
      birthday.year.reset();
  }
  std::string_view month_text, day_text;
  if (auto dash = rest.find('-'); dash != std::string_view::npos) {
    month_text = rest.substr(0, dash);
    day_text = rest.substr(dash + 1);
  } else if (rest.size() == 4) {
    month_text = rest.substr(0, 2);
    day_text = rest.substr(2);
  } else {
    return std::nullopt;
  }
  auto month = digits_of<std::uint32_t>(month_text);
  auto day = digits_of<std::uint32_t>(day_text);
  if (!month || !day) return std::nullopt;
  birthday.month = *month;
  birthday.day = *day;
  if (!rules::birthday_exists(birthday)) return std::nullopt;
  return birthday;
}

bool within(const std::string& path, const std::string& folder) {
  return path.size() > folder.size() && path.compare(0, folder.size(), folder) == 0 && path[folder.size()] == '/';
}

std::optional<std::string> real_path(const std::string& path) {
  char* real = ::realpath(path.c_str(), nullptr);
  if (!real) return std::nullopt;
  std::string out = real;
  std::free(real);
  return out;
}

// The real path of a folder, looked up again after a second: a load asks whether every card's
// picture file is there, and those files share a folder or two.
std::optional<std::string> real_folder(const std::string& folder) {
  struct Seen {
    std::string real;
    std::chrono::steady_clock::time_point at;
  };
  thread_local std::map<std::string, Seen> seen;
  const auto now = std::chrono::steady_clock::now();
  if (auto it = seen.find(folder); it != seen.end() && now - it->second.at < std::chrono::seconds(1))
    return it->second.real;
  auto real = real_path(folder);
  if (!real) {
    seen.erase(folder);
    return std::nullopt;
  }
  if (seen.size() >= 16) seen.clear();
  seen[folder] = Seen{*real, now};
  return real;
}

// The real path of a file, its folder's looked up as real_folder does; a file that is a link is
// resolved whole.
std::optional<std::string> real_file(const std::string& path, GStatBuf& seen) {
  const auto slash = path.rfind('/');
  if (slash != std::string::npos && slash > 0) {
    const auto base = path.substr(slash + 1);
    if (!base.empty() && base != "." && base != "..")
      if (auto folder = real_folder(path.substr(0, slash))) {
        auto file = *folder + "/" + base;
        if (g_lstat(file.c_str(), &seen) != 0) return std::nullopt;
        if (!S_ISLNK(seen.st_mode)) return file;
      }
  }
  auto real = real_path(path);
  if (!real || g_stat(real->c_str(), &seen) != 0) return std::nullopt;
  return real;
}

// A picture file the data server's local books keep, never any other file a card may name. Only
// whether there is one (no bytes wanted) is looked at as a load asks it of every card: the folders'
// real paths kept a second.
std::string books_folder() { return std::string(g_get_user_data_dir()) + "/evolution/addressbook"; }

std::optional<std::string> photo_file(const std::string& uri, bool want_bytes, PictureListing* listing) {
  gchar* name = g_filename_from_uri(uri.c_str(), nullptr, nullptr);
  if (!name) return std::nullopt;
  const std::string given = name;
  g_free(name);
  if (!want_bytes && listing && listing->plain_file(given)) return std::string();
  const std::string books = books_folder();
  if (!want_bytes) {
    GStatBuf seen{};
    auto folder = real_folder(books);
    auto path = folder ? real_file(given, seen) : std::nullopt;
    if (!path || !within(*path, *folder) || !S_ISREG(seen.st_mode) ||
        static_cast<std::size_t>(seen.st_size) > photo_limit)
      return std::nullopt;
    return std::string();
  }
  auto path = real_path(given);
  auto folder = real_path(books);
  if (!path || !folder || !within(*path, *folder)) return std::nullopt;
  // Read as the app's own files are: a FIFO or device put there after the check never holds the
  // worker, and a file that grows past the limit is not read whole.
  auto bytes = home_files::read(*path, photo_limit);
  if (!bytes) return std::nullopt;
  return std::move(*bytes);
}

// The picture of a PHOTO entry: inline (ENCODING=b), a data: address, or a local book's file.
// Without `want_bytes`, a zero-length text says there is one: a load asks it of every card.
std::optional<std::string> photo_of(EVCardAttribute* attr, bool want_bytes, PictureListing* listing) {
  const auto encoding = param_words(attr, "ENCODING");
  if (std::find(encoding.begin(), encoding.end(), "B") != encoding.end() ||
      std::find(encoding.begin(), encoding.end(), "BASE64") != encoding.end()) {
    GString* decoded = api().e_vcard_attribute_get_value_decoded(attr);
    if (!decoded) return std::nullopt;
    std::optional<std::string> bytes;
    if (decoded->len > 0 && decoded->len <= photo_limit)
      bytes = want_bytes ? std::string(decoded->str, decoded->len) : std::string();
    g_string_free(decoded, TRUE);
    return bytes;
  }
  const auto value = first_value(attr);
  if (value.starts_with("data:")) {
    const auto comma = value.find(',');
    if (comma == std::string::npos || value.substr(0, comma).find(";base64") == std::string::npos) return std::nullopt;
    auto bytes = base64::decode(std::string_view(value).substr(comma + 1));
    if (!bytes || bytes->empty() || bytes->size() > photo_limit) return std::nullopt;
    if (!want_bytes) bytes->clear();
    return bytes;
  }
  if (value.starts_with("file:")) return photo_file(value, want_bytes, listing);
  return std::nullopt;
}

constexpr std::string_view label_attribute = "X-ABLABEL";

std::map<std::string, std::string> labels_by_group(EVCard* card) {
  std::map<std::string, std::string> labels;
  for (GList* at = api().e_vcard_get_attributes(card); at; at = at->next) {
    auto* attr = static_cast<EVCardAttribute*>(at->data);
    const char* group = api().e_vcard_attribute_get_group(attr);
    if (group && *group && named(attr, "X-ABLABEL")) labels.emplace(lower(group), first_value(attr));
  }
  return labels;
}

Entry entry_of(EVCardAttribute* attr, const std::map<std::string, std::string>& labels) {
  Entry entry{first_value(attr), std::nullopt};
  if (!labels.empty())
    if (const auto group = group_of(attr); !group.empty())
      if (auto label = labels.find(group); label != labels.end()) {
        entry.label = label->second;
        return entry;
      }
  entry.label = label_of_types(param_words(attr, "TYPE"));
  return entry;
}

EVCardAttribute* new_attribute(const char* group, const char* name) { return api().e_vcard_attribute_new(group, name); }

void add_types(EVCardAttribute* attr, const std::vector<std::string>& types) {
  if (types.empty()) return;
  auto* param = api().e_vcard_attribute_param_new("TYPE");
  for (const auto& type : types) api().e_vcard_attribute_param_add_value(param, type.c_str());
  api().e_vcard_attribute_add_param(attr, param);
}

void remove_named(EVCard* card, std::string_view name) {
  for (auto* attr : attributes(card))
    if (name_of(attr) == name) api().e_vcard_remove_attribute(card, attr);
}

// Replaces every entry of a name with one of these values (none: the entries go).
void put_single(EVCard* card, const char* name, const std::vector<std::string>& values) {
  remove_named(card, name);
  if (values.empty()) return;
  auto* attr = new_attribute(nullptr, name);
  for (const auto& value : values) api().e_vcard_attribute_add_value(attr, value.c_str());
  api().e_vcard_append_attribute(card, attr);
}

// The next free "itemN" group, for an entry with a label of its own.
class Groups {
 public:
  explicit Groups(EVCard* card) {
    for (auto* attr : attributes(card)) {
      const auto group = group_of(attr);
      if (!group.starts_with("item")) continue;
      if (auto n = digits_of<unsigned>(std::string_view(group).substr(4)); n) last_ = std::max(last_, *n);
    }
  }
  std::string next() { return "item" + std::to_string(++last_); }

 private:
  unsigned last_ = 0;
};

// Brings the e-mail or phone entries to `wanted`: an entry that reads as a wanted one is kept whole
// (its parameters and label), the others are made from the label table.
void put_entries(EVCard* card, const char* name, const std::vector<Entry>& wanted, bool phone) {
  const auto labels = labels_by_group(card);
  std::vector<std::pair<EVCardAttribute*, Entry>> existing;
  for (auto* attr : attributes(card))
    if (name_of(attr) == name) existing.emplace_back(attr, entry_of(attr, labels));
  std::vector<EVCardAttribute*> fresh;
  std::vector<bool> used(existing.size(), false);
  Groups groups(card);
  for (const auto& entry : wanted) {
    bool kept = false;
    for (std::size_t i = 0; i < existing.size() && !kept; ++i) {
      if (used[i] || existing[i].second != entry) continue;
      used[i] = true;
      kept = true;
      fresh.push_back(api().e_vcard_attribute_copy(existing[i].first));
    }
    if (kept) continue;
    const auto types = entry.label ? types_of_label(*entry.label, phone) : std::vector<std::string>{};
    EVCardAttribute* attr = nullptr;
    if (entry.label && types.empty()) {
      const auto group = groups.next();
      attr = new_attribute(group.c_str(), name);
      auto* label = new_attribute(group.c_str(), "X-ABLabel");
      api().e_vcard_attribute_add_value(label, entry.label->c_str());
      fresh.push_back(attr);
      fresh.push_back(label);
    } else {
      attr = new_attribute(nullptr, name);
      add_types(attr, types);
      fresh.push_back(attr);
    }
    api().e_vcard_attribute_add_value(attr, entry.value.c_str());
  }
  for (auto& [attr, entry] : existing) api().e_vcard_remove_attribute(card, attr);
  for (auto* attr : fresh) api().e_vcard_append_attribute(card, attr);
  // Labels whose entry went go with it.
  std::map<std::string, int> grouped;
  for (auto* attr : attributes(card))
    if (name_of(attr) != label_attribute && !group_of(attr).empty()) ++grouped[group_of(attr)];
  for (auto* attr : attributes(card))
    if (name_of(attr) == label_attribute && !group_of(attr).empty() && !grouped.contains(group_of(attr)))
      api().e_vcard_remove_attribute(card, attr);
}

std::vector<std::string> photo_types(std::string_view bytes) {
  const auto kind = rules::picture_kind(bytes).value_or("image/jpeg");
  return {upper(kind.substr(kind.find('/') + 1))};
}

// The plain files of a folder a card names, when it is the data server's own address-book folder
// or one inside it; none for any other folder, one that cannot be listed, or one too large to list.
std::optional<PictureListing::Files> plain_files_of(const std::string& folder) {
  constexpr std::size_t most = 200000;
  const auto books = real_path(books_folder());
  const auto real = books ? real_path(folder) : std::nullopt;
  if (!real || (*real != *books && !within(*real, *books))) return std::nullopt;
  DIR* listed = ::opendir(real->c_str());
  if (!listed) return std::nullopt;
  PictureListing::Files files;
  std::size_t entries = 0;
  while (const dirent* entry = ::readdir(listed)) {
    if (++entries > most) {
      ::closedir(listed);
      return std::nullopt;
    }
    // A file system that gives no kinds lists nothing: each file is looked at.
    if (entry->d_type != DT_REG) continue;
    const std::string_view name = entry->d_name;
    files.sorted.emplace_back(static_cast<std::uint32_t>(files.names.size()), static_cast<std::uint32_t>(name.size()));
    files.names += name;
  }
  ::closedir(listed);
  const std::string_view names = files.names;
  std::sort(files.sorted.begin(), files.sorted.end(), [names](const auto& a, const auto& b) {
    return names.substr(a.first, a.second) < names.substr(b.first, b.second);
  });
  return files;
}

// The full name of a card's name parts (N: family, given, additional, prefixes, suffixes) in the
// order they are said: prefixes, given, additional, family, suffixes.
std::string composed_name(const std::vector<std::string>& parts) {
  std::string out;
  for (std::size_t at : {3u, 1u, 2u, 0u, 4u}) {
    if (at >= parts.size() || parts[at].empty()) continue;
    if (!out.empty()) out += ' ';
    out += parts[at];
  }
  return out;
}

// The names the desktop's contact editor offers to file a person under, in its order, made of the
// name parts (N) and the organization: "Family, Given", "Given Family", "Family, Given Additional",
// the organization, "Family, Given (Organization)" and "Organization (Family, Given)".
std::array<std::string, 6> filing_forms(const std::vector<std::string>& parts, const std::string& organization) {
  const auto part = [&](std::size_t at) { return at < parts.size() ? parts[at] : std::string(); };
  const auto joined = [](const std::string& a, const std::string& b, const char* between) {
    return a.empty() ? b : b.empty() ? a : a + between + b;
  };
  const std::string family = part(0), given = part(1), additional = part(2);
  const std::string family_first = joined(family, given, ", ");
  return {family_first,
          joined(given, family, " "),
          additional.empty() ? family_first : family_first + " " + additional,
          organization,
          family_first + " (" + organization + ")",
          organization + " (" + family_first + ")"};
}

// Whether the editor offers that form for these parts: one with the middle names needs some, one
// with the organization needs one, and one with both needs a name as well.
bool filing_form_fits(std::size_t form, const std::vector<std::string>& parts, const std::string& organization) {
  const auto has = [&](std::size_t at) { return at < parts.size() && !parts[at].empty(); };
  switch (form) {
    case 2:
      return has(2);
    case 3:
      return !organization.empty();
    case 4:
    case 5:
      return !organization.empty() && (has(0) || has(1));
    default:
      return true;
  }
}

// After a new name or organization, the name the card is filed under takes the same form of the new
// ones, when it was one of the forms made of the old ones; a name of the person's own stays. A form
// that no longer fits (the organization gone) gives way to the data server's own: "Family, Given",
// else the organization; with neither the card has none, and the data server makes one as it reads.
void refile(EVCard* card, const std::vector<std::string>& parts_before, const std::string& organization_before,
            const std::vector<std::string>& parts_now, const std::string& organization_now) {
  std::string filed;
  for (auto* attr : attributes(card))
    if (name_of(attr) == "X-EVOLUTION-FILE-AS") {
      filed = first_value(attr);
      break;
    }
  if (filed.empty()) return;  // none written: the data server makes it from the name each time
  const auto before = filing_forms(parts_before, organization_before);
  const auto form = static_cast<std::size_t>(std::find(before.begin(), before.end(), filed) - before.begin());
  if (form == before.size()) return;
  const auto now = filing_forms(parts_now, organization_now);
  std::string wanted = filing_form_fits(form, parts_now, organization_now) ? now[form] : now[0];
  if (wanted.empty()) wanted = organization_now;
  if (wanted != filed)
    put_single(card, "X-EVOLUTION-FILE-AS", wanted.empty() ? std::vector<std::string>{} : std::vector{wanted});
}

Person read_card(EVCard* card, std::optional<std::string>* photo, PictureListing* listing) {
  Person person;
  const auto labels = labels_by_group(card);
  std::string full_name;
  bool has_n = false;
  bool photo_seen = false;
  for (GList* at = api().e_vcard_get_attributes(card); at; at = at->next) {
    auto* attr = static_cast<EVCardAttribute*>(at->data);
    const auto name = [attr](const char* wanted) { return named(attr, wanted); };
    if (name("N")) {
      has_n = true;
      const auto values = values_of(attr);
      if (!values.empty()) person.family_name = values[0];
      if (values.size() > 1) person.given_name = values[1];
      if (values.size() > 2) person.additional_names = values[2];
    } else if (name("FN")) {
      full_name = first_value(attr);
    } else if (name("NICKNAME")) {
      if (person.nickname.empty()) person.nickname = first_value(attr);
    } else if (name("ORG")) {
      if (person.organization.empty()) person.organization = first_value(attr);
    } else if (name("EMAIL")) {
      person.emails.push_back(entry_of(attr, labels));
    } else if (name("TEL")) {
      person.phones.push_back(entry_of(attr, labels));
    } else if (name("X-SOCIALPROFILE")) {
      rules::Profile profile{param_text(attr, "TYPE"), first_value(attr)};
      if (profile.value.empty()) profile.value = param_text(attr, "X-USER");
      person.profiles.push_back(std::move(profile));
    } else if (name("BDAY")) {
      if (!person.birthday) person.birthday = birthday_of(attr);
    } else if (name("CATEGORIES")) {
      for (auto& group : values_of(attr))
        if (!group.empty() && std::find(person.groups.begin(), person.groups.end(), group) == person.groups.end())
          person.groups.push_back(std::move(group));
    } else if (!photo_seen && name("PHOTO")) {
      auto bytes = photo_of(attr, photo != nullptr, listing);
      if (bytes) {
        photo_seen = true;
        person.has_photo = true;
        if (photo) *photo = std::move(bytes);
      }
    }
  }
  // A card with a full name only (some programs write no N) keeps that name as the given one.
  if (!has_n) person.given_name = full_name;
  person.full_name = std::move(full_name);
  return person;
}

}  // namespace

const std::expected<Cards, std::string>& cards() {
  static const auto loaded =
      TOVRA_LAZY_LOAD(Cards, EDS_CARD_FUNCTIONS, "libebook-contacts-1.2.so.4", "the contacts library");
  return loaded;
}

std::optional<std::string> label_of_types(const std::vector<std::string>& types) {
  const auto has = [&](std::string_view word) { return std::find(types.begin(), types.end(), word) != types.end(); };
  if (has("FAX")) {
    if (has("HOME")) return wrapped("HomeFAX");
    if (has("WORK")) return wrapped("WorkFAX");
    return wrapped("OtherFAX");
  }
  static constexpr std::array<std::pair<std::string_view, std::string_view>, 9> table{{{"CELL", "Mobile"},
                                                                                     {"MOBILE", "Mobile"},
                                                                                     {"PAGER", "Pager"},
                                                                                     {"MAIN", "Main"},
                                                                                     {"HOME", "Home"},
                                                                                     {"WORK", "Work"},
                                                                                     {"OTHER", "Other"},
                                                                                     {"SCHOOL", "School"},
                                                                                     {"X-SCHOOL", "School"}}};
  if (has("IPHONE")) return std::string("iPhone");
  for (const auto& [type, word] : table)
    if (has(type)) return wrapped(word);
  static constexpr std::array<std::string_view, 6> plain{"INTERNET", "VOICE", "PREF", "X400", "MSG", "TEXT"};
  for (const auto& type : types) {
    if (std::find(plain.begin(), plain.end(), type) != plain.end()) continue;
    std::string_view word = type;
    for (std::string_view prefix : {"X-EVOLUTION-", "X-"})
      if (word.starts_with(prefix)) {
        word.remove_prefix(prefix.size());
        break;
      }
    if (!word.empty()) return lower(word);
  }
  if (has("PREF")) return wrapped("Main");
  return std::nullopt;
}

std::vector<std::string> types_of_label(std::string_view label, bool phone) {
  if (phone && label == "iPhone") return {"IPHONE"};
  const auto word = rules::plain_label(label);
  if (word == label) return {};  // a custom label: kept as the writer's own text
  const auto voice = [&](std::string type) {
    return phone ? std::vector<std::string>{std::move(type), "VOICE"} : std::vector<std::string>{std::move(type)};
  };
  if (word == "home") return voice("HOME");
  if (word == "work") return voice("WORK");
  if (word == "other") return voice("OTHER");
  if (word == "main") return {"PREF"};
  if (!phone) return {};
  if (word == "mobile") return {"CELL"};
  if (word == "pager") return {"PAGER"};
  if (word == "homefax") return {"HOME", "FAX"};
  if (word == "workfax") return {"WORK", "FAX"};
  if (word == "otherfax") return {"OTHER", "FAX"};
  return {};
}

bool PictureListing::Files::has(std::string_view name) const {
  const std::string_view all = names;
  const auto at = std::lower_bound(sorted.begin(), sorted.end(), name, [all](const auto& file, std::string_view wanted) {
    return all.substr(file.first, file.second) < wanted;
  });
  return at != sorted.end() && all.substr(at->first, at->second) == name;
}

bool PictureListing::plain_file(const std::string& path) {
  const std::string_view whole = path;
  const auto slash = whole.rfind('/');
  if (slash == std::string_view::npos || slash == 0 || slash + 1 == whole.size()) return false;
  const std::string_view base = whole.substr(slash + 1);
  if (base == "." || base == "..") return false;
  const std::string_view folder = whole.substr(0, slash);
  std::lock_guard held(lock_);
  auto at = folders_.find(folder);
  if (at == folders_.end()) {
    // Bounded: a card names what it likes.
    if (folders_.size() >= 64) return false;
    std::string named(folder);
    auto files = plain_files_of(named);
    at = folders_.emplace(std::move(named), std::move(files)).first;
  }
  return at->second && at->second->has(base);
}

Person read(EVCard* card, std::optional<std::string>* photo) { return read_card(card, photo, nullptr); }

Person read(EVCard* card, PictureListing& listing) { return read_card(card, nullptr, &listing); }

std::string body_text_of(const Person& person) {
  // Keys in byte order, as the document's map holds them.
  JsonWriter out(256);
  const auto entries = [&](const std::vector<Entry>& list) {
    out.begin_array();
    for (const auto& entry : list) {
      out.begin_object();
      out.key(JsonWriter::Key("label"));
      if (entry.label)
        out.string(*entry.label);
      else
        out.null();
      out.key(JsonWriter::Key("value"));
      out.string(entry.value);
      out.end_object();
    }
    out.end_array();
  };
  out.begin_object();
  if (!person.additional_names.empty()) {
    out.key(JsonWriter::Key("additional_names"));
    out.string(person.additional_names);
  }
  if (person.birthday) {
    out.key(JsonWriter::Key("birthday"));
    out.begin_object();
    out.key(JsonWriter::Key("day"));
    out.number(std::uint64_t{person.birthday->day});
    out.key(JsonWriter::Key("month"));
    out.number(std::uint64_t{person.birthday->month});
    if (person.birthday->year) {
      out.key(JsonWriter::Key("year"));
      out.number(std::int64_t{*person.birthday->year});
    }
    out.end_object();
  }
  out.key(JsonWriter::Key("emails"));
  entries(person.emails);
  out.key(JsonWriter::Key("family_name"));
  out.string(person.family_name);
  if (!person.full_name.empty()) {
    out.key(JsonWriter::Key("full_name"));
    out.string(person.full_name);
  }
  out.key(JsonWriter::Key("given_name"));
  out.string(person.given_name);
  out.key(JsonWriter::Key("has_photo"));
  out.boolean(person.has_photo);
  out.key(JsonWriter::Key("nickname"));
  out.string(person.nickname);
  out.key(JsonWriter::Key("organization"));
  out.string(person.organization);
  out.key(JsonWriter::Key("phones"));
  entries(person.phones);
  if (!person.profiles.empty()) {
    out.key(JsonWriter::Key("profiles"));
    out.begin_array();
    for (const auto& profile : person.profiles) {
      out.begin_object();
      out.key(JsonWriter::Key("service"));
      out.string(profile.service);
      out.key(JsonWriter::Key("username"));
      out.string(profile.value);
      out.end_object();
    }
    out.end_array();
  }
  out.end_object();
  return std::move(out).done().text();
}

json body_of(const Person& person) {
  // Our own text, so never refused; the store dumps the value back to the same bytes.
  return json::parse(body_text_of(person), nullptr, false);
}

Person person_of_body(const json& body) {
  Person person;
  if (!body.is_object()) return person;
  const auto text = [](const json& object, const char* key) {
    auto at = object.find(key);
    return at != object.end() && at->is_string() ? at->get<std::string>() : std::string();
  };
  person.full_name = text(body, "full_name");
  person.additional_names = text(body, "additional_names");
  person.given_name = text(body, "given_name");
  person.family_name = text(body, "family_name");
  person.nickname = text(body, "nickname");
  person.organization = text(body, "organization");
  for (auto [key, list] : {std::pair{"emails", &person.emails}, std::pair{"phones", &person.phones}}) {
    auto at = body.find(key);
    if (at == body.end() || !at->is_array()) continue;
    for (const auto& entry : *at) {
      if (!entry.is_object()) continue;
      auto value = entry.find("value");
      if (value == entry.end() || !value->is_string()) continue;
      Entry read{value->get<std::string>(), std::nullopt};
      if (auto label = entry.find("label"); label != entry.end() && label->is_string())
        read.label = label->get<std::string>();
      list->push_back(std::move(read));
    }
  }
  if (auto profiles = body.find("profiles"); profiles != body.end() && profiles->is_array()) {
    for (const auto& profile : *profiles) {
      if (!profile.is_object()) continue;
      rules::Profile read{text(profile, "service"), {}};
      for (const char* key : {"username", "user_identifier", "url"})
        if (read.value.empty()) read.value = text(profile, key);
      person.profiles.push_back(std::move(read));
    }
  }
  // A card holds neither a year before 0 nor a day that never comes.
  if (auto birthday = birthday_of_body(body)) {
    if (birthday->year && *birthday->year < 0) birthday->year.reset();
    if (rules::birthday_exists(*birthday)) person.birthday = birthday;
  }
  auto photo = body.find("has_photo");
  person.has_photo = photo != body.end() && photo->is_boolean() && photo->get<bool>();
  return person;
}

void write(EVCard* card, const Person& wanted, const PhotoChange& photo) {
  const auto now = read(card);
  std::vector<std::string> name_parts;
  for (auto* attr : attributes(card))
    if (name_of(attr) == "N") {
      name_parts = values_of(attr);
      name_parts.resize(std::max<std::size_t>(name_parts.size(), 1));
    }
  // The full name the card would make of its parts, as the desktop makes one when it has no other.
  const auto made_name = [&](const Person& person, const std::vector<std::string>& parts) {
    rules::PersonRecord shown;
    shown.full_name = composed_name(parts);
    shown.given_name = person.given_name;
    shown.family_name = person.family_name;
    shown.nickname = person.nickname;
    shown.organization = person.organization;
    for (const auto& e : person.emails) shown.emails.push_back({e.value, e.label});
    for (const auto& p : person.phones) shown.phones.push_back({p.value, p.label});
    return rules::display_name(shown);
  };
  const std::string made_before = made_name(now, name_parts);
  const auto parts_before = name_parts;
  const bool renamed = now.given_name != wanted.given_name || now.family_name != wanted.family_name;
  if (renamed || name_parts.empty()) {
    // Additional names, prefixes and suffixes another program wrote stay.
    name_parts.resize(std::max<std::size_t>(name_parts.size(), 5));
    name_parts[0] = wanted.family_name;
    name_parts[1] = wanted.given_name;
    put_single(card, "N", name_parts);
  }
  // A full name as written stays until a name part changes; one made of the other parts follows them.
  const std::string made_now = made_name(wanted, name_parts);
  if (now.full_name.empty() || now.full_name == made_before) {
    if (now.full_name != made_now) put_single(card, "FN", {made_now});
  } else if (renamed) {
    const auto composed = composed_name(name_parts);
    put_single(card, "FN", {composed.empty() ? made_now : composed});
  }
  if (now.nickname != wanted.nickname)
    put_single(card, "NICKNAME", wanted.nickname.empty() ? std::vector<std::string>{} : std::vector{wanted.nickname});
  if (now.organization != wanted.organization) {
    std::vector<std::string> parts;
    for (auto* attr : attributes(card))
      if (name_of(attr) == "ORG") {
        parts = values_of(attr);
        break;
      }
    if (parts.empty()) parts.resize(1);
    parts[0] = wanted.organization;
    const bool empty = std::all_of(parts.begin(), parts.end(), [](const std::string& part) { return part.empty(); });
    put_single(card, "ORG", empty ? std::vector<std::string>{} : parts);
  }
  if (renamed || now.organization != wanted.organization)
    refile(card, parts_before, now.organization, name_parts, wanted.organization);
  if (now.emails != wanted.emails) put_entries(card, "EMAIL", wanted.emails, false);
  if (now.phones != wanted.phones) put_entries(card, "TEL", wanted.phones, true);
  if (now.profiles != wanted.profiles) {
    remove_named(card, "X-SOCIALPROFILE");
    for (const auto& profile : wanted.profiles) {
      auto* attr = new_attribute(nullptr, "X-SOCIALPROFILE");
      if (!profile.service.empty()) {
        auto* param = api().e_vcard_attribute_param_new("TYPE");
        api().e_vcard_attribute_param_add_value(param, profile.service.c_str());
        api().e_vcard_attribute_add_param(attr, param);
      }
      api().e_vcard_attribute_add_value(attr, profile.value.c_str());
      api().e_vcard_append_attribute(card, attr);
    }
  }
  if (now.birthday != wanted.birthday)
    put_single(card, "BDAY",
               wanted.birthday ? std::vector{rules::birthday_text(*wanted.birthday)} : std::vector<std::string>{});
  if (now.groups != wanted.groups) put_single(card, "CATEGORIES", wanted.groups);
  if (photo.kind != PhotoChange::Kind::keep) remove_named(card, "PHOTO");
  if (photo.kind == PhotoChange::Kind::set && photo.bytes.size() <= photo_limit) {
    auto* attr = new_attribute(nullptr, "PHOTO");
    auto* encoding = api().e_vcard_attribute_param_new("ENCODING");
    api().e_vcard_attribute_param_add_value(encoding, "b");
    api().e_vcard_attribute_add_param(attr, encoding);
    add_types(attr, photo_types(photo.bytes));
    api().e_vcard_attribute_add_value_decoded(attr, photo.bytes.data(), static_cast<int>(photo.bytes.size()));
    api().e_vcard_append_attribute(card, attr);
  }
}

}  // namespace system_requests::contacts::vcards
