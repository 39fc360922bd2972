/*
 * Reads a feed update, derives the resume parameters, and keeps the table of delivered
 * notifications. An entry enters through `add` before the server has given an id, `shown` fills
 * that in, and `closed` or `take` removes it. Local numbers identify entries throughout, because
 * server ids come late and can be reused. The table has no lock, so its callers must stay on one
 * thread.
 */
#include "notify/update.hpp"

#include <algorithm>

namespace notify {

namespace {

// An empty array is fine; a missing or null one is an error.
std::expected<std::vector<Posted>, std::string> posted_list(const json& object, const char* key) {
  auto it = object.find(key);
  if (it == object.end() || !it->is_array()) return std::unexpected(std::string("the update has no array ") + key);
  std::vector<Posted> out;
  for (const auto& entry : *it) {
    auto posted = parse_posted(entry);
    if (!posted) return std::unexpected(posted.error());
    out.push_back(std::move(*posted));
  }
  return out;
}

}  // namespace

std::expected<Update, std::string> parse_update(const json& value) {
  if (!value.is_object()) return std::unexpected("the update is not an object");
  Update update;
  auto epoch = value.find("epoch");
  if (epoch == value.end() || !epoch->is_string()) return std::unexpected("the update has no epoch text");
  update.epoch = epoch->get<std::string>();
  auto badge = value.find("badge");
  // A fraction or a number beyond 64 signed bits gives none and so refuses the update; negative
  // values pass.
  auto badge_number = badge == value.end() ? std::nullopt : integer_in(*badge, INT64_MIN, INT64_MAX);
  if (!badge_number) return std::unexpected("the update has no whole badge");
  update.badge = *badge_number;
  auto up_to = value.find("upTo");
  auto up_to_number = up_to == value.end() ? std::nullopt : integer_in(*up_to, INT32_MIN, INT32_MAX);
  if (!up_to_number) return std::unexpected("the update has no 32-bit upTo");
  update.up_to = static_cast<std::int32_t>(*up_to_number);
  auto menu = value.find("menuBar");
  if (menu == value.end()) return std::unexpected("the update has no menuBar");
  auto items = parse_module_items(*menu);
  if (!items) return std::unexpected(items.error());
  update.menu_bar = std::move(*items);
  for (auto [key, list] :
       {std::pair{"recent", &update.recent}, {"show", &update.show}, {"withdraw", &update.withdraw}}) {
    auto read = posted_list(value, key);
    if (!read) return std::unexpected(read.error());
    *list = std::move(*read);
  }
  return update;
}

std::optional<json> subscribe_params(const std::optional<Resume>& resume) {
  if (!resume) return std::nullopt;
  return json{{"epoch", resume->epoch}, {"after", resume->after}};
}

bool epoch_changed(const std::optional<Resume>& before, std::string_view epoch) {
  return before && before->epoch != epoch;
}

std::uint64_t Delivered::add(DeliveredEntry entry) {
  // Overwrites whatever number the caller set. Numbers start at 1 and are not handed out again, so
  // a late answer from the server cannot reach a different entry.
  entry.local = next_++;
  entries_.push_back(std::move(entry));
  return entries_.back().local;
}

bool Delivered::shown(std::uint64_t local, std::uint32_t server_id, std::string server) {
  auto it = std::find_if(entries_.begin(), entries_.end(), [&](const auto& e) { return e.local == local; });
  if (it == entries_.end()) return false;
  it->server_id = server_id;
  it->server = std::move(server);
  // If entry 1 holds server id 7 and entry 3 is now shown as 7, entry 1 goes. Entries still
  // waiting for an id compare unequal and stay. The erase may move elements, so `it` must not be
  // used after it.
  std::erase_if(entries_, [&](const DeliveredEntry& e) { return e.server_id == server_id && e.local != local; });
  return true;
}

void Delivered::closed(std::uint32_t server_id) {
  std::erase_if(entries_, [&](const DeliveredEntry& e) { return e.server_id == server_id; });
}

// An entry whose post is still on its way is removed without giving an id; its later `shown`
// returns false, which tells the caller to close it. Unknown numbers are ignored.
std::vector<std::uint32_t> Delivered::take(const std::vector<std::uint64_t>& locals) {
  std::vector<std::uint32_t> ids;
  std::erase_if(entries_, [&](const DeliveredEntry& e) {
    if (std::find(locals.begin(), locals.end(), e.local) == locals.end()) return false;
    if (e.server_id) ids.push_back(*e.server_id);
    return true;
  });
  return ids;
}

// The pointer is good only until the table next changes.
const DeliveredEntry* Delivered::find(std::uint32_t server_id) const {
  auto it = std::find_if(entries_.begin(), entries_.end(), [&](const auto& e) { return e.server_id == server_id; });
  return it == entries_.end() ? nullptr : &*it;
}

// If two entries carry the same engine id, the one added first is found.
const DeliveredEntry* Delivered::of_posted(std::int32_t id) const {
  auto it =
      std::find_if(entries_.begin(), entries_.end(), [&](const auto& e) { return e.posted && e.posted->id == id; });
  return it == entries_.end() ? nullptr : &*it;
}

std::vector<std::uint64_t> Delivered::matching(const std::vector<Posted>& withdrawn) const {
  std::vector<std::uint64_t> out;
  for (const auto& entry : entries_) {
    // An absent and an empty shown body count as the same, and then only a withdrawal without a
    // body matches. One withdrawal can match several entries, the shell's own notices included,
    // since `posted` is not looked at.
    const bool has_text = entry.body && !entry.body->empty();
    const bool match = std::any_of(withdrawn.begin(), withdrawn.end(), [&](const Posted& w) {
      if (w.title != entry.title) return false;
      return has_text ? (w.body && *w.body == *entry.body) : !w.body.has_value();
    });
    if (match) out.push_back(entry.local);
  }
  return out;
}

// A copy of the numbers, so it can be handed to `take` while that removes the entries.
std::vector<std::uint64_t> Delivered::all() const {
  std::vector<std::uint64_t> out;
  out.reserve(entries_.size());
  for (const auto& entry : entries_) out.push_back(entry.local);
  return out;
}

}  // namespace notify
