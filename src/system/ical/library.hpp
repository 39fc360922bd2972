#pragma once
// libical, the one table of it that reading and writing components, expanding rules and reading
// zones share: loaded at its first use, as the data server's libraries are.

#include "lazy_library/lazy_library.hpp"

#include <libical/ical.h>

#include <string>

namespace system_requests::ical {

// clang-format off
#define ICAL_FUNCTIONS(X)                                                                                      \
  X(icalerror_set_errors_are_fatal) X(icalerror_clear_errno) X(icalmemory_free_buffer)                         \
  X(icalcomponent_new_from_string) X(icalcomponent_new) X(icalcomponent_free) X(icalcomponent_isa)             \
  X(icalcomponent_as_ical_string_r) X(icalcomponent_get_first_component) X(icalcomponent_get_next_component)   \
  X(icalcomponent_remove_component) X(icalcomponent_new_clone) X(icalcomponent_get_first_property)             \
  X(icalcomponent_get_next_property) X(icalcomponent_add_property) X(icalcomponent_remove_property)            \
  X(icalproperty_new_from_string) X(icalproperty_free) X(icalproperty_as_ical_string_r)                        \
  X(icalproperty_get_value_as_string_r) X(icalproperty_get_parameter_as_string_r) X(icalproperty_get_value)    \
  X(icalproperty_get_x_name) X(icalproperty_set_tzid) X(icalvalue_get_text) X(icalproperty_get_duration)       \
  X(icaldurationtype_as_int) X(icaldurationtype_from_string) X(icaldurationtype_is_bad_duration) X(icalproperty_new_summary) X(icalproperty_new_description)                       \
  X(icalproperty_new_location) X(icalproperty_new_url) X(icalproperty_new_attendee)                            \
  X(icalproperty_add_parameter) X(icalparameter_new_cn) X(icalparameter_new_partstat) X(icalproperty_new_uid)  \
  X(icaltime_from_string) X(icaltime_as_ical_string_r) X(icaltime_is_null_time) X(icaltime_null_time)          \
  X(icaltime_is_utc) X(icaltime_as_timet_with_zone) X(icaltimezone_get_utc_timezone) X(icaltimezone_new)       \
  X(icaltimezone_set_component) X(icaltimezone_free) X(icaltimezone_get_location)                              \
  X(icaltimezone_get_builtin_timezone) X(icaltimezone_get_component) X(icaltimezone_get_utc_offset_of_utc_time) X(icalproperty_get_tzid) X(icalrecurrencetype_clear)               \
  X(icalrecurrencetype_from_string) X(icalrecurrencetype_as_string_r) X(icalrecur_iterator_new)                \
  X(icalrecur_iterator_free) X(icalrecur_iterator_set_start) X(icalrecur_iterator_next)
// clang-format on

struct Ical {
  ICAL_FUNCTIONS(TOVRA_LAZY_MEMBER)
};

// libical, with its errors not fatal; none when it cannot be loaded (said once).
const Ical* ical();

// A recurrence rule as libical writes it.
std::string rule_text(const Ical& api, icalrecurrencetype value);

}  // namespace system_requests::ical
