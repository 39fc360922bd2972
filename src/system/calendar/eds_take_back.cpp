// What failed writes owe: each object a write touched as it was, put back on the data server at
// once or, when it does not answer, once it does again; kept in the app home meanwhile, so a next
// start takes back what an ended run owed.

#include "system/calendar/eds_held.hpp"

#include "system/stores/store_worker.hpp"

#include <cstdio>

namespace system_requests::calendar::data_server {

namespace {

// The texts of an object's components in one source, the object itself first.
std::vector<std::string> texts_in(const std::map<Slot, Raw>& slots, const std::string& source) {
  std::vector<std::string> out;
  for (const auto& [slot, raw] : slots)
    if (slot.first == source) {
      if (slot.second.empty())
        out.insert(out.begin(), raw.text);
      else
        out.push_back(raw.text);
    }
  return out;
}
}  // namespace

// An Undo as the app home keeps it (see TakeBack), and back; none for an entry that is not one.
nlohmann::json kept_of(const Undo& undo) {
  return {{"source", undo.source}, {"uid", undo.uid}, {"texts", undo.texts}, {"sent", undo.sent}};
}
std::optional<Undo> undo_of(const nlohmann::json& entry) {
  const auto text = [&](const char* key) -> const std::string* {
    auto at = entry.find(key);
    return at != entry.end() ? at->get_ptr<const std::string*>() : nullptr;
  };
  const auto texts = [&](const char* key) -> std::optional<std::vector<std::string>> {
    auto at = entry.find(key);
    if (at == entry.end() || !at->is_array()) return std::nullopt;
    std::vector<std::string> out;
    for (const auto& one : *at) {
      if (!one.is_string()) return std::nullopt;
      out.push_back(one.get<std::string>());
    }
    return out;
  };
  auto* source = text("source");
  auto* uid = text("uid");
  auto before = texts("texts");
  auto sent = texts("sent");
  if (!source || !uid || uid->empty() || !before || !sent) return std::nullopt;
  return Undo{*source, *uid, std::move(*before), std::move(*sent)};
}

void State::pay_owed() {
  if (owed.empty()) return;
  const auto had = owed.size();
  std::erase_if(owed, [&](const Undo& undo) { return restore(undo); });
  if (owed.size() != had) keep_owed();
}

bool State::keep_owed(home_files::Lasting lasting) {
  if (!take_back) return false;
  std::vector<nlohmann::json> entries;
  for (const auto* list : {&owed, &on_its_way})
    for (const auto& undo : *list) entries.push_back(kept_of(undo));
  auto kept = take_back->keep(entries, lasting);
  if (!kept) std::fprintf(stderr, "%s\n", kept.error().c_str());
  return kept.has_value();
}

void State::hold(const std::set<std::pair<std::string, std::string>>& planned) {
  on_its_way.clear();
  for (const auto& [source, id] : planned) {
    Undo undo{source, id, {}, {}};
    if (auto it = before.find(id); it != before.end() && it->second) undo.texts = texts_in(*it->second, source);
    if (auto it = objects.find(id); it != objects.end()) undo.sent = texts_in(it->second, source);
    on_its_way.push_back(std::move(undo));
  }
  if (!on_its_way.empty()) stores::change_on_its_way(keep_owed(home_files::Lasting::app_end));
}

void State::let_go_of_on_its_way() {
  if (on_its_way.empty()) return;
  on_its_way.clear();
  keep_owed(home_files::Lasting::app_end);
}

bool State::restore(const Undo& undo) {
  Source* source = source_named(undo.source);
  if (!source) return true;  // the calendar went: nothing is left there to put back
  if (!source->open()) return false;
  // What the calendar holds of the object now: as it was, nothing to do; changed since by another
  // program (or never written by this one: an id that was taken), theirs to keep.
  std::vector<std::string> now;
  {
    eds::Deadline deadline;
    GError* error = nullptr;
    GSList* components = nullptr;
    const bool read = eds::blocking([&] {
      return ecal->e_cal_client_get_objects_for_uid_sync(source->client(), undo.uid.c_str(), &components,
                                                         deadline.cancellable(), &error);
    });
    if (!read) {
      const bool gone = error && g_error_matches(error, client_errors(), E_CAL_CLIENT_ERROR_OBJECT_NOT_FOUND);
      g_clear_error(&error);
      if (!gone) return false;
    }
    for (GSList* at = components; at; at = at->next)
      now.push_back(
          text_of(*glib, ecal->e_cal_component_get_icalcomponent(static_cast<ECalComponent*>(at->data))));
    g_slist_free_full(components, g_object_unref);
  }
  ours.insert(undo.uid);
  const auto held = records_in(undo.source, now);
  if (held == records_in(undo.source, undo.texts) || held != records_in(undo.source, undo.sent)) return true;
  {
    eds::Deadline deadline;
    GError* error = nullptr;
    const bool removed = eds::blocking([&] {
      return ecal->e_cal_client_remove_object_sync(source->client(), undo.uid.c_str(), nullptr, E_CAL_OBJ_MOD_ALL,
                                                   E_CAL_OPERATION_FLAG_NONE, deadline.cancellable(), &error);
    });
    if (!removed) {
      const bool gone = error && g_error_matches(error, client_errors(), E_CAL_CLIENT_ERROR_OBJECT_NOT_FOUND);
      g_clear_error(&error);
      if (!gone) return false;
    }
  }
  // The object itself first, then its changed occurrences onto it.
  for (std::size_t i = 0; i < undo.texts.size(); ++i) {
    ICalComponent* component = glib->i_cal_component_new_from_string(undo.texts[i].c_str());
    if (!component) continue;
    GSList* one = g_slist_prepend(nullptr, component);
    eds::Deadline deadline;
    GError* error = nullptr;
    const bool put = eds::blocking([&] {
      return i == 0 ? ecal->e_cal_client_create_objects_sync(source->client(), one, E_CAL_OPERATION_FLAG_NONE,
                                                              nullptr, deadline.cancellable(), &error)
                    : ecal->e_cal_client_modify_objects_sync(source->client(), one, E_CAL_OBJ_MOD_THIS,
                                                              E_CAL_OPERATION_FLAG_NONE, deadline.cancellable(), &error);
    });
    g_slist_free_full(one, g_object_unref);
    g_clear_error(&error);
    if (!put) return false;
  }
  // The copy follows now, not at the views' later word.
  (void)read_again(*this, *source, undo.uid);
  return true;
}

void State::put_back(const std::set<std::pair<std::string, std::string>>& sent) {
  std::map<std::string, std::string> sent_as;  // the id given -> the id it was sent with
  for (const auto& [from, to] : given) sent_as[to] = from;
  // Each object a call went out for: as it was in that source, and as the write would have made it.
  std::vector<Undo> undos;
  for (const auto& [source, id] : sent) {
    Undo undo{source, id, {}, {}};
    const auto original = sent_as.contains(id) ? sent_as[id] : id;
    if (auto it = before.find(original); it != before.end() && it->second && original == id)
      undo.texts = texts_in(*it->second, source);
    if (auto it = objects.find(id); it != objects.end()) undo.sent = texts_in(it->second, source);
    undos.push_back(std::move(undo));
  }
  // In memory: each object as it was, and none under an id a calendar gave it.
  for (const auto& [id, original] : sent_as) {
    objects.erase(id);
    touched.insert(id);
  }
  for (const auto& [uid, had] : before) {
    if (had)
      objects[uid] = *had;
    else
      objects.erase(uid);
    touched.insert(uid);
  }
  // On the data server; what it does not take now is owed until it answers again.
  for (auto& undo : undos)
    if (!restore(undo)) owed.push_back(std::move(undo));
  given.clear();
  on_its_way.clear();
  keep_owed();
}

}  // namespace system_requests::calendar::data_server
