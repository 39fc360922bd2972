/*
 * Turns what the card functions answer, GLib lists and C strings that may be null, into C++
 * strings, vectors and maps for the code that reads and writes cards. Labels take two passes:
 * labels_by_group gathers those of the whole card, then entry_of looks one up for each e-mail or
 * phone entry and falls back to its TYPE words.
 */
#include "system/contacts/vcard_attributes.hpp"

#include <glib.h>

#include <cstring>

namespace system_requests::contacts::vcards {

std::string upper(std::string_view text) {
  std::string out(text);
  // Only ASCII letters change, whatever the locale, so the other bytes of UTF-8 text pass through
  // whole.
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
  // The pointers are copied out of the card's list while the attributes stay the card's own, so a
  // caller can remove attributes as it walks the vector.
  std::vector<EVCardAttribute*> found;
  for (GList* at = api().e_vcard_get_attributes(card); at; at = at->next)
    found.push_back(static_cast<EVCardAttribute*>(at->data));
  return found;
}

std::vector<std::string> values_of(EVCardAttribute* attr) {
  std::vector<std::string> found;
  // A null value still takes its place as empty text, since the parts of N are read by position.
  for (GList* at = api().e_vcard_attribute_get_values(attr); at; at = at->next)
    found.emplace_back(at->data ? static_cast<const char*>(at->data) : "");
  return found;
}

std::string first_value(EVCardAttribute* attr) {
  GList* values = api().e_vcard_attribute_get_values(attr);
  return values && values->data ? std::string(static_cast<const char*>(values->data)) : std::string();
}

std::string stripped(std::string text) {
  g_strstrip(text.data());
  // g_strstrip works inside the same buffer, which the string's size does not follow: " Ann "
  // still counts 5 until this makes it 3.
  text.resize(std::strlen(text.c_str()));
  return text;
}

bool named(EVCardAttribute* attr, const char* name) {
  const char* own = api().e_vcard_attribute_get_name(attr);
  return g_ascii_strcasecmp(own ? own : "", name) == 0;
}

std::vector<std::string> param_words(EVCardAttribute* attr, std::string_view param) {
  std::vector<std::string> words;
  for (GList* at = api().e_vcard_attribute_get_params(attr); at; at = at->next) {
    auto* p = static_cast<EVCardAttributeParam*>(at->data);
    const char* name = api().e_vcard_attribute_param_get_name(p);
    // Only the card's side is upper-cased, so `param` must come in upper case to match.
    if (!name || upper(name) != param) continue;
    for (GList* v = api().e_vcard_attribute_param_get_values(p); v; v = v->next) {
      std::string_view text = v->data ? static_cast<const char*>(v->data) : "";
      while (!text.empty()) {
        const auto comma = text.find(',');
        const auto word = text.substr(0, comma);
        if (!word.empty()) words.push_back(upper(word));
        // Without this stop npos + 1 would wrap to 0 and the loop would never end. "home,,pref"
        // gives HOME and PREF.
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
    // A parameter with no first value is passed over; a later one of the same name may still
    // answer.
    if (v && v->data) return static_cast<const char*>(v->data);
  }
  return {};
}

std::map<std::string, std::string> labels_by_group(EVCard* card) {
  std::map<std::string, std::string> labels;
  for (GList* at = api().e_vcard_get_attributes(card); at; at = at->next) {
    auto* attr = static_cast<EVCardAttribute*>(at->data);
    const char* group = api().e_vcard_attribute_get_group(attr);
    // The first label of a group wins, as emplace does not overwrite. The key is lower-cased to
    // match group_of.
    if (group && *group && named(attr, "X-ABLABEL")) labels.emplace(lower(group), first_value(attr));
  }
  return labels;
}

Entry entry_of(EVCardAttribute* attr, const std::map<std::string, std::string>& labels, bool phone) {
  Entry entry{stripped(first_value(attr)), std::nullopt};
  // An empty label (some writers give every grouped entry one) labels nothing.
  if (!labels.empty())
    if (const auto group = group_of(attr); !group.empty())
      if (auto label = labels.find(group); label != labels.end() && !label->second.empty()) {
        entry.label = label->second;
        return entry;
      }
  entry.label = label_of_types(param_words(attr, "TYPE"), phone);
  return entry;
}

}  // namespace system_requests::contacts::vcards
