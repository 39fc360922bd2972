// The writer's steps sent: the neighbours of one kind on one calendar together in one call, ids a
// calendar gives new objects followed, removals of objects already gone no failure.

#include "system/calendar/eds_writer.hpp"

#include "platform/eds/calls.hpp"
#include "platform/eds/seams.hpp"
#include "system/ical/zones.hpp"

namespace system_requests::calendar::data_server {

// Cuts the plan, in its own order, into runs of neighbours with the same kind, source and mod, and
// hands each run to send_steps as one half-open range. A plan of create, create, modify on one
// calendar goes out as [0,2) and then [2,3). The first failure ends it: runs already sent stay on
// the calendar, and the caller puts them back by what sent_ names.
std::expected<void, std::string> Writer::send_all() {
  for (std::size_t first = 0; first < plan_.size();) {
    std::size_t end = first + 1;
    // A zone goes alone, since send_steps reads only the first step of a zone run.
    if (plan_[first].kind != Step::Kind::zone)
      while (end < plan_.size() && plan_[end].kind == plan_[first].kind && plan_[end].source == plan_[first].source &&
             plan_[end].mod == plan_[first].mod)
        ++end;
    if (auto sent = send_steps(first, end); !sent) return sent;
    first = end;
  }
  return {};
}

// The objects the plan is about to touch, told before a call goes out so that State::hold can keep
// them as they were. Ids are those the steps carry, as the calendar has given none yet. Zones
// touch no object, and a text without an identity is passed over.
std::set<std::pair<std::string, std::string>> Writer::planned() const {
  std::set<std::pair<std::string, std::string>> out;
  for (const auto& step : plan_) {
    if (step.kind == Step::Kind::zone) continue;
    if (step.kind == Step::Kind::remove)
      out.insert({step.source->uid, step.uid});
    else if (auto identity = icalendar::identity_of(step.text, {}))
      out.insert({step.source->uid, identity->uid});
  }
  return out;
}

// Null when the text does not parse; otherwise the caller owns the component. If an earlier step
// of this write created "a" and the calendar named it "b", a later step on "a" goes out as "b".
ICalComponent* Writer::component_of_step(const Step& step) {
  ICalComponent* component = state_.glib->i_cal_component_new_from_string(step.text.c_str());
  if (!component) return nullptr;
  const char* uid = state_.glib->i_cal_component_get_uid(component);
  if (uid)
    if (auto given = state_.given.find(uid); given != state_.given.end())
      state_.glib->i_cal_component_set_uid(component, given->second.c_str());
  return component;
}

std::string Writer::uid_of(ICalComponent* component) const {
  const char* uid = state_.glib->i_cal_component_get_uid(component);
  return uid ? uid : "";
}

// The steps in [first, end) share kind, source and mod, so the first speaks for all of them.
std::expected<void, std::string> Writer::send_steps(std::size_t first, std::size_t end) {
  const Step& lead = plan_[first];
  Source& source = *lead.source;
  const auto& ecal = *state_.ecal;
  if (lead.kind == Step::Kind::zone) {
    // Under the TZID the events name it by: libical's own copy has a prefix of its own.
    const auto definition = zones::definition_of(lead.text);
    if (!definition) return {};
    ICalComponent* component = state_.glib->i_cal_component_new_from_string(definition->c_str());
    if (!component) return {};
    ICalTimezone* named = state_.glib->i_cal_timezone_new();
    const bool made = state_.glib->i_cal_timezone_set_component(named, component);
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
  // Asked before sent_ is filled, so a refused run names nothing to put back.
  if (auto refused = eds::refused(call)) return std::unexpected("the calendar did not take the change: " + *refused);
  if (lead.kind == Step::Kind::remove) return remove_steps(first, end);
  GSList* components = nullptr;
  std::vector<std::string> uids;
  // Backwards, because each component is prepended: the list ends up in plan order, which the
  // matching of answered ids by position relies on.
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
    // Noted before the call, since one that fails or runs out of time may still have been carried
    // out.
    sent_.insert({source.uid, uids.back()});
    if (lead.kind != Step::Kind::create) continue;
    // Where a calendar gives new objects ids of its own.
    if (auto id = eds::given_id(uids.back()); id != uids.back())
      state_.glib->i_cal_component_set_uid(component, id.c_str());
  }
  eds::Deadline deadline;
  GError* error = nullptr;
  // Filled by a create only; after a modify it is still null and the matching loop does nothing.
  GSList* given = nullptr;
  const bool ok = eds::blocking([&] {
    return lead.kind == Step::Kind::create
               ? ecal.e_cal_client_create_objects_sync(source.client(), components, E_CAL_OPERATION_FLAG_NONE,
                                                       &given, deadline.cancellable(), &error)
               : ecal.e_cal_client_modify_objects_sync(source.client(), components, lead.mod,
                                                       E_CAL_OPERATION_FLAG_NONE, deadline.cancellable(), &error);
  });
  g_slist_free_full(components, g_object_unref);
  if (!ok) return std::unexpected(failed("the calendar did not take the change", error, deadline));
  // The ids the calendar answers are the objects' ids from now on.
  std::size_t k = 0;
  // With "a" and "b" sent and "a" and "x" answered, only "b" is renamed. An object with no id
  // answered keeps its own.
  for (GSList* at = given; at && k < uids.size(); at = at->next, ++k)
    if (at->data && uids[k] != static_cast<const char*>(at->data)) given_as(source, uids[k], static_cast<const char*>(at->data));
  g_slist_free_full(given, g_free);
  return {};
}

// Tries the whole run in one call, and goes step by step only when that call says an object was
// not found.
std::expected<void, std::string> Writer::remove_steps(std::size_t first, std::size_t end) {
  const Step& lead = plan_[first];
  Source& source = *lead.source;
  const auto& ecal = *state_.ecal;
  const auto id_of = [&](const Step& step) {
    auto given = state_.given.find(step.uid);
    return given == state_.given.end() ? step.uid : given->second;
  };
  GSList* ids = nullptr;
  for (std::size_t i = end; i-- > first;) {
    const auto uid = id_of(plan_[i]);
    sent_.insert({source.uid, uid});
    // A null occurrence id stands for the object itself.
    ids = g_slist_prepend(ids, ecal.e_cal_component_id_new(uid.c_str(),
                                                           plan_[i].rid.empty() ? nullptr : plan_[i].rid.c_str()));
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
  // The failed call does not tell which objects it removed, so each step is sent again by itself.
  // One already gone, whether before the write or by that call, counts as removed.
  for (std::size_t i = first; i < end; ++i) {
    const auto uid = id_of(plan_[i]);
    // A fresh time limit for each step, so a long run does not use up one shared limit.
    eds::Deadline one;
    GError* failure = nullptr;
    if (eds::blocking([&] {
          return ecal.e_cal_client_remove_object_sync(source.client(), uid.c_str(),
                                                      plan_[i].rid.empty() ? nullptr : plan_[i].rid.c_str(),
                                                      plan_[i].mod, E_CAL_OPERATION_FLAG_NONE, one.cancellable(),
                                                      &failure);
        }))
      continue;
    if (failure && g_error_matches(failure, client_errors(), E_CAL_CLIENT_ERROR_OBJECT_NOT_FOUND)) {
      g_error_free(failure);
      continue;
    }
    return std::unexpected(failed("the calendar did not take the removal", failure, one));
  }
  return {};
}

// Makes `to` the object's id for the rest of the write: later steps find it through state_.given,
// and the components in memory move under it.
void Writer::given_as(Source& source, const std::string& from, const std::string& to) {
  state_.given[from] = to;
  sent_.insert({source.uid, to});
  auto it = state_.objects.find(from);
  if (it == state_.objects.end()) return;
  for (auto& [slot, raw] : it->second) {
    ICalComponent* component = state_.glib->i_cal_component_new_from_string(raw.text.c_str());
    if (!component) continue;
    state_.glib->i_cal_component_set_uid(component, to.c_str());
    // The text is written anew so that the UID inside it agrees with the key it is about to be
    // held under.
    raw.text = text_of(*state_.glib, component);
    if (raw.event) raw.event->id = to;
    g_object_unref(component);
  }
  // Taken out before the erase, which ends the iterator; whatever was held under `to` is replaced.
  auto moved = std::move(it->second);
  state_.objects.erase(it);
  state_.objects[to] = std::move(moved);
  // Both ids are touched, so the next settle drops the records under the old id and makes those
  // under the new one.
  state_.touched.insert(from);
  state_.touched.insert(to);
}

}  // namespace system_requests::calendar::data_server
