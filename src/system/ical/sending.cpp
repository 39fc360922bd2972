/*
 * Collects a write's calls as steps and later sends them in the order planned. send, erase and
 * remove_object add steps and change the in-memory objects at once, so further planning sees the
 * outcome, while the calendars hear nothing until send_all. That joins neighbouring steps of one
 * kind into one call and stops at the first failure. While sending, sent_ gathers the objects that
 * calls went out for and given_ maps the ids sent to those the calendar answered, so that later
 * steps reach objects under their new ids.
 */
#include "system/ical/sending.hpp"

#include "eds/calls.hpp"
#include "eds/seams.hpp"
#include "system/ical/zones.hpp"
#include "system/local_time.hpp"

namespace system_requests::ical {

std::expected<Source*, std::string> Plan::writable(const std::string& uid, std::string_view no_source,
                                                   std::string_view read_only) {
  // The first {} in the message becomes the UID asked for: "no calendar {}" with "work" gives "no
  // calendar work". Without a {} the message stays as it is.
  const auto said = [&](std::string_view text) {
    std::string out(text);
    if (auto at = out.find("{}"); at != std::string::npos) out.replace(at, 2, uid);
    return std::unexpected(out);
  };
  Source* source = sources_->named(uid);
  if (!source) return said(no_source);
  if (!source->writable) return said(read_only);
  return source;
}

std::expected<void, std::string> Plan::send(Source& source, const std::string& text, bool create, ECalObjModType mod) {
  // Parsed here only to refuse a bad text while nothing has been sent. The step keeps the text and
  // is parsed again when it goes out, as its UID may have changed by then.
  ICalComponent* component = sources_->glib().i_cal_component_new_from_string(text.c_str());
  if (!component) return std::unexpected("the record could not be made into a calendar entry");
  g_object_unref(component);
  plan_.push_back(Step{create ? Step::Kind::create : Step::Kind::modify, &source, text, {}, {}, mod});
  if (auto taken = read_(source.uid, text)) objects_->put(source.uid, text, std::move(*taken));
  return {};
}

// An empty rid stands for the whole object in this source, both in the step and in the in-memory
// drop.
void Plan::erase(Source& source, const std::string& uid, const std::string& rid, ECalObjModType mod) {
  plan_.push_back(Step{Step::Kind::remove, &source, {}, uid, rid, mod});
  objects_->drop(source.uid, uid, rid);
}

void Plan::add_zones_named(Source& source, const std::string& text) {
  // The TZID parameters of the component's lines, folded lines joined.
  std::string lines = text;
  // The longer fold goes first: taking out "\n " alone would leave the "\r" of a "\r\n " fold
  // inside the value.
  for (std::size_t at; (at = lines.find("\r\n ")) != std::string::npos;) lines.erase(at, 3);
  for (std::size_t at; (at = lines.find("\n ")) != std::string::npos;) lines.erase(at, 2);
  for (std::size_t at = 0; (at = lines.find(";TZID=", at)) != std::string::npos;) {
    at += 6;
    std::string zone;
    if (at < lines.size() && lines[at] == '"') {
      const auto close = lines.find('"', at + 1);
      if (close == std::string::npos) break;
      zone = lines.substr(at + 1, close - at - 1);
    } else {
      // An unquoted name ends at the next parameter, the value or the line's end:
      // ";TZID=Europe/Paris:2024" gives Europe/Paris. With no such end, npos - at is still large
      // enough for substr to take the rest.
      zone = lines.substr(at, lines.find_first_of(";:\r\n", at) - at);
    }
    // give_zone is asked last, so it hears only of names that local_time knows.
    if (zone.empty() || zone == "UTC" || !local_time::Zone::named(zone) || !source.give_zone(zone)) continue;
    // The step's text is the zone's name here, not a component; its mod is not used.
    plan_.push_back(Step{Step::Kind::zone, &source, zone, {}, {}, E_CAL_OBJ_MOD_THIS});
  }
}

// With a source named, the object goes from that one alone. Otherwise it goes from the first
// source that holds the object itself, or, when none does and just changed occurrences are left,
// from every source that has one.
void Plan::remove_object(const std::string& uid, const std::optional<std::string>& source) {
  if (source) {
    if (Source* in = sources_->named(*source)) erase(*in, uid, "", E_CAL_OBJ_MOD_ALL);
    return;
  }
  auto had = objects_->master(uid);
  if (!had) {
    const Slots* slots = objects_->find(uid);
    if (!slots) return;
    std::set<std::string> in;
    // The source UIDs are copied out first, because erase drops components and may free the very
    // slots being walked.
    for (const auto& [slot, component] : *slots) in.insert(slot.first);
    for (const auto& source_uid : in)
      if (Source* source = sources_->named(source_uid)) erase(*source, uid, "", E_CAL_OBJ_MOD_ALL);
    return;
  }
  if (Source* source = sources_->named(had->first)) erase(*source, uid, "", E_CAL_OBJ_MOD_ALL);
}

// Steps join while kind, source and mod stay the same; a zone goes alone. For one source, zone,
// create, create, modify makes the ranges [0,1), [1,3) and [3,4). After a failure the earlier
// calls stand, and sent_ names their objects.
std::expected<void, std::string> Plan::send_all() {
  for (std::size_t first = 0; first < plan_.size();) {
    std::size_t end = first + 1;
    if (plan_[first].kind != Step::Kind::zone)
      while (end < plan_.size() && plan_[end].kind == plan_[first].kind && plan_[end].source == plan_[first].source &&
             plan_[end].mod == plan_[first].mod)
        ++end;
    if (auto sent = send_steps(first, end); !sent) return sent;
    first = end;
  }
  return {};
}

// Names objects by the ids they are planned under, before a calendar has given others. A series
// and its changed occurrence in one source share a UID and so count once.
std::set<std::pair<std::string, std::string>> Plan::planned() const {
  std::set<std::pair<std::string, std::string>> out;
  for (const auto& step : plan_) {
    if (step.kind == Step::Kind::zone) continue;
    if (step.kind == Step::Kind::remove)
      out.insert({step.source->uid, step.uid});
    else if (auto identity = identity_of(step.text, {}))
      out.insert({step.source->uid, identity->uid});
  }
  return out;
}

// The caller owns the component returned. If an earlier create of "a" was answered with "b", a
// modify planned under "a" goes out as "b".
ICalComponent* Plan::component_of_step(const Step& step) {
  const auto& glib = sources_->glib();
  ICalComponent* component = glib.i_cal_component_new_from_string(step.text.c_str());
  if (!component) return nullptr;
  const char* uid = glib.i_cal_component_get_uid(component);
  if (uid)
    if (auto given = given_.find(uid); given != given_.end())
      glib.i_cal_component_set_uid(component, given->second.c_str());
  return component;
}

std::string Plan::uid_of(ICalComponent* component) const {
  const char* uid = sources_->glib().i_cal_component_get_uid(component);
  return uid ? uid : "";
}

std::expected<void, std::string> Plan::send_steps(std::size_t first, std::size_t end) {
  const Step& lead = plan_[first];
  Source& source = *lead.source;
  const auto& ecal = sources_->ecal();
  const auto& glib = sources_->glib();
  if (lead.kind == Step::Kind::zone) {
    // Under the TZID the events name it by: libical's own copy has a prefix of its own.
    const auto definition = zones::definition_of(lead.text);
    // A zone without a definition is passed over and the write goes on.
    if (!definition) return {};
    ICalComponent* component = glib.i_cal_component_new_from_string(definition->c_str());
    if (!component) return {};
    ICalTimezone* named = glib.i_cal_timezone_new();
    const bool made = glib.i_cal_timezone_set_component(named, component);
    g_object_unref(component);
    if (made) {
      eds::Deadline deadline;
      GError* error = nullptr;
      // A zone the calendar did not take is no failure of the write.
      if (!eds::blocking([&] {
            return ecal.e_cal_client_add_timezone_sync(source.client(), named, deadline.cancellable(), &error);
          }))
        g_clear_error(&error);
    }
    g_object_unref(named);
    return {};
  }
  const char* call = lead.kind == Step::Kind::create ? "add" : lead.kind == Step::Kind::modify ? "modify" : "remove";
  // Asked before anything enters sent_, so a refused call adds no object to be undone.
  if (auto refused = eds::refused(call)) return std::unexpected("the calendar did not take the change: " + *refused);
  if (lead.kind == Step::Kind::remove) return remove_steps(first, end);
  GSList* components = nullptr;
  std::vector<std::string> uids;
  // Walked from the back because each component is prepended: for first 1 and end 3, i is 2 and
  // then 1, and the list reads 1, 2. The answered ids are matched by position, so plan order must
  // hold.
  for (std::size_t i = end; i-- > first;) {
    ICalComponent* component = component_of_step(plan_[i]);
    if (!component) {
      g_slist_free_full(components, g_object_unref);
      return std::unexpected("the record could not be made into a calendar entry");
    }
    components = g_slist_prepend(components, component);
  }
  for (GSList* at = components; at; at = at->next) {
    auto* component = static_cast<ICalComponent*>(at->data);
    uids.push_back(uid_of(component));
    // Noted before the call, so that its objects are among those to undo even when the call fails.
    sent_.insert({source.uid, uids.back()});
    if (lead.kind != Step::Kind::create) continue;
    // Where a calendar gives new objects ids of its own.
    if (auto id = eds::given_id(uids.back()); id != uids.back()) glib.i_cal_component_set_uid(component, id.c_str());
  }
  eds::Deadline deadline;
  GError* error = nullptr;
  GSList* given = nullptr;
  const bool ok = eds::blocking([&] {
    return lead.kind == Step::Kind::create
               ? ecal.e_cal_client_create_objects_sync(source.client(), components, E_CAL_OPERATION_FLAG_NONE, &given,
                                                       deadline.cancellable(), &error)
               : ecal.e_cal_client_modify_objects_sync(source.client(), components, lead.mod, E_CAL_OPERATION_FLAG_NONE,
                                                       deadline.cancellable(), &error);
  });
  g_slist_free_full(components, g_object_unref);
  if (!ok) return std::unexpected(failed("the calendar did not take the change", error, deadline));
  // The ids the calendar answers are the objects' ids from now on.
  std::size_t k = 0;
  // given stays null after a modify, so this runs for creates alone. A null answer is skipped but
  // still counts as a position.
  for (GSList* at = given; at && k < uids.size(); at = at->next, ++k)
    if (at->data && uids[k] != static_cast<const char*>(at->data))
      given_as(source, uids[k], static_cast<const char*>(at->data));
  g_slist_free_full(given, g_free);
  return {};
}

// Tries the whole range in one call. If that reports an object not found, the steps are repeated
// one by one, so one that is already gone does not keep the others from being removed.
std::expected<void, std::string> Plan::remove_steps(std::size_t first, std::size_t end) {
  const Step& lead = plan_[first];
  Source& source = *lead.source;
  const auto& ecal = sources_->ecal();
  const auto id_of = [&](const Step& step) {
    auto given = given_.find(step.uid);
    return given == given_.end() ? step.uid : given->second;
  };
  GSList* ids = nullptr;
  for (std::size_t i = end; i-- > first;) {
    const auto uid = id_of(plan_[i]);
    sent_.insert({source.uid, uid});
    // An empty rid is passed as null, which means the object itself and not one occurrence.
    ids = g_slist_prepend(
        ids, ecal.e_cal_component_id_new(uid.c_str(), plan_[i].rid.empty() ? nullptr : plan_[i].rid.c_str()));
  }
  eds::Deadline deadline;
  GError* error = nullptr;
  const bool ok = eds::blocking([&] {
    return ecal.e_cal_client_remove_objects_sync(source.client(), ids, lead.mod, E_CAL_OPERATION_FLAG_NONE,
                                                 deadline.cancellable(), &error);
  });
  g_slist_free_full(ids, ecal.e_cal_component_id_free);
  if (ok) return {};
  if (!error || !g_error_matches(error, client_errors(), E_CAL_CLIENT_ERROR_OBJECT_NOT_FOUND))
    return std::unexpected(failed("the calendar did not take the removal", error, deadline));
  g_error_free(error);
  for (std::size_t i = first; i < end; ++i) {
    const auto uid = id_of(plan_[i]);
    // A fresh deadline for each removal, so the time the joint call took does not count against
    // it.
    eds::Deadline one;
    GError* failure = nullptr;
    if (eds::blocking([&] {
          return ecal.e_cal_client_remove_object_sync(
              source.client(), uid.c_str(), plan_[i].rid.empty() ? nullptr : plan_[i].rid.c_str(), plan_[i].mod,
              E_CAL_OPERATION_FLAG_NONE, one.cancellable(), &failure);
        }))
      continue;
    // Already gone is what the removal wanted; another failure ends the write.
    if (failure && g_error_matches(failure, client_errors(), E_CAL_CLIENT_ERROR_OBJECT_NOT_FOUND)) {
      g_error_free(failure);
      continue;
    }
    return std::unexpected(failed("the calendar did not take the removal", failure, one));
  }
  return {};
}

// The old id stays in sent_ beside the new one, and given_ must be set before the next step is
// built, as component_of_step and remove_steps look there.
void Plan::given_as(Source& source, const std::string& from, const std::string& to) {
  given_[from] = to;
  sent_.insert({source.uid, to});
  const auto& glib = sources_->glib();
  objects_->rename(from, to, [&](const Slot& slot, Component& component) {
    ICalComponent* parsed = glib.i_cal_component_new_from_string(component.text.c_str());
    if (!parsed) return;
    // The UID is also written inside the text, so moving the object to a new key is not enough. A
    // text that does not parse is left as it was.
    glib.i_cal_component_set_uid(parsed, to.c_str());
    component.text = text_of(glib, parsed);
    g_object_unref(parsed);
    // Read again under its new id.
    if (auto taken = read_(slot.first, component.text)) component.reading = std::move(taken->reading);
  });
}

}  // namespace system_requests::ical
