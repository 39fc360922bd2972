#include "system/ical/owed.hpp"

#include "system/stores/store_worker.hpp"

#include <cstdio>

namespace system_requests::ical {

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

void Owed::read_earlier() {
  for (const auto& entry : take_back_.read())
    if (auto undo = undo_of(entry)) owed_.push_back(std::move(*undo));
}

void Owed::pay() {
  if (owed_.empty()) return;
  const auto had = owed_.size();
  std::erase_if(owed_, [&](const Undo& undo) { return restore(undo); });
  if (owed_.size() != had) keep();
}

void Owed::drop_source(const std::string& uid) {
  if (std::erase_if(owed_, [&](const Undo& undo) { return undo.source == uid; }) > 0) keep();
}

bool Owed::keep(home_files::Lasting lasting) {
  std::vector<nlohmann::json> entries;
  for (const auto* list : {&owed_, &on_its_way_})
    for (const auto& undo : *list) entries.push_back(kept_of(undo));
  auto kept = take_back_.keep(entries, lasting);
  if (!kept) std::fprintf(stderr, "%s\n", kept.error().c_str());
  return kept.has_value();
}

void Owed::hold(const Sent& planned) {
  on_its_way_.clear();
  const auto& before = objects_->before();
  for (const auto& [source, id] : planned) {
    Undo undo{source, id, {}, {}};
    if (auto it = before.find(id); it != before.end() && it->second) undo.texts = texts_in(*it->second, source);
    if (const Slots* now = objects_->find(id)) undo.sent = texts_in(*now, source);
    on_its_way_.push_back(std::move(undo));
  }
  if (!on_its_way_.empty()) stores::change_on_its_way(keep(home_files::Lasting::app_end));
}

void Owed::answered() {
  if (on_its_way_.empty()) return;
  on_its_way_.clear();
  keep(home_files::Lasting::app_end);
}

bool Owed::restore(const Undo& undo) {
  Source* source = sources_->named(undo.source);
  if (!source) return true;  // the calendar went: nothing is left there to put back
  if (!source->open()) return false;
  const auto& ecal = sources_->ecal();
  const auto& glib = sources_->glib();
  // What the calendar holds of the object now: as it was, nothing to do; changed since by another
  // program (or never written by this one: an id that was taken), theirs to keep.
  auto now = sources_->read_object(*source, undo.uid);
  if (!now) return false;
  put_back_(*source, undo.uid, false);
  if (same_(undo.source, *now, undo.texts) || !same_(undo.source, *now, undo.sent)) return true;
  {
    eds::Deadline deadline;
    GError* error = nullptr;
    const bool removed = eds::blocking([&] {
      return ecal.e_cal_client_remove_object_sync(source->client(), undo.uid.c_str(), nullptr, E_CAL_OBJ_MOD_ALL,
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
    ICalComponent* component = glib.i_cal_component_new_from_string(undo.texts[i].c_str());
    if (!component) continue;
    GSList* one = g_slist_prepend(nullptr, component);
    eds::Deadline deadline;
    GError* error = nullptr;
    const bool put = eds::blocking([&] {
      return i == 0 ? ecal.e_cal_client_create_objects_sync(source->client(), one, E_CAL_OPERATION_FLAG_NONE, nullptr,
                                                            deadline.cancellable(), &error)
                    : ecal.e_cal_client_modify_objects_sync(source->client(), one, E_CAL_OBJ_MOD_THIS,
                                                            E_CAL_OPERATION_FLAG_NONE, deadline.cancellable(), &error);
    });
    g_slist_free_full(one, g_object_unref);
    g_clear_error(&error);
    if (!put) return false;
  }
  // The copy follows now, not at the views' later word.
  put_back_(*source, undo.uid, true);
  return true;
}

std::vector<Undo> Owed::undos(const Sent& sent, const std::map<std::string, std::string>& given) const {
  std::map<std::string, std::string> sent_as;  // the id given -> the id it was sent with
  for (const auto& [from, to] : given) sent_as[to] = from;
  const auto& before = objects_->before();
  std::vector<Undo> out;
  for (const auto& [source, id] : sent) {
    Undo undo{source, id, {}, {}};
    const auto original = sent_as.contains(id) ? sent_as[id] : id;
    if (auto it = before.find(original); it != before.end() && it->second && original == id)
      undo.texts = texts_in(*it->second, source);
    if (const Slots* now = objects_->find(id)) undo.sent = texts_in(*now, source);
    out.push_back(std::move(undo));
  }
  return out;
}

void Owed::put_back(std::vector<Undo> undos) {
  // What the data server does not take now is owed until it answers again.
  for (auto& undo : undos)
    if (!restore(undo)) owed_.push_back(std::move(undo));
  on_its_way_.clear();
  keep();
}

}  // namespace system_requests::ical
