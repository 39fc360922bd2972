#pragma once
// The calendar libraries of the data server, opened at the first use of a calendar store: the client
// (libecal), the components it hands over (libical-glib) and what making a source takes
// (libedataserver); with the few helpers every part of the store uses on them.

#include "eds/eds.hpp"
#include "lazy_library/lazy_library.hpp"

#include <libecal/libecal.h>

#include <expected>
#include <string>

namespace system_requests::ical {

// clang-format off
#define ECAL_FUNCTIONS(X)                                                                                    \
  X(e_cal_client_connect_sync) X(e_cal_client_create_objects_sync) X(e_cal_client_modify_objects_sync)       \
  X(e_cal_client_remove_objects_sync) X(e_cal_client_remove_object_sync) X(e_cal_client_add_timezone_sync)   \
  X(e_cal_client_get_view_sync) X(e_cal_client_view_start) X(e_cal_client_view_set_flags)                   \
  X(e_cal_component_id_get_uid) X(e_cal_component_id_get_rid) X(e_cal_component_id_new)                     \
  X(e_cal_component_id_free) X(e_cal_client_get_objects_for_uid_sync) X(e_cal_component_get_icalcomponent) \
  X(e_cal_client_get_timezone_sync) X(e_cal_client_get_object_list_sync)
// clang-format on

struct Ecal {
  ECAL_FUNCTIONS(TOVRA_LAZY_MEMBER)
};

const std::expected<Ecal, std::string>& ecal();

// clang-format off
#define ICAL_GLIB_FUNCTIONS(X)                                                                               \
  X(i_cal_component_new_from_string) X(i_cal_component_as_ical_string) X(i_cal_component_get_uid)           \
  X(i_cal_component_set_uid) X(i_cal_timezone_new) X(i_cal_timezone_get_component) X(i_cal_timezone_set_component) \
  X(i_cal_object_get_native)
// clang-format on

struct IcalGlib {
  ICAL_GLIB_FUNCTIONS(TOVRA_LAZY_MEMBER)
};

const std::expected<IcalGlib, std::string>& ical_glib();

// What making a source takes, beside what every store uses.
// clang-format off
#define SOURCE_MAKING_FUNCTIONS(X)                                                                       \
  X(e_source_new_with_uid) X(e_source_set_display_name) X(e_source_set_parent)                          \
  X(e_source_backend_set_backend_name) X(e_source_selectable_set_color) X(e_source_registry_commit_source_sync) \
  X(e_source_registry_set_default_calendar) X(e_source_registry_set_default_task_list)
// clang-format on

struct SourceMaking {
  SOURCE_MAKING_FUNCTIONS(TOVRA_LAZY_MEMBER)
};

const std::expected<SourceMaking, std::string>& source_making();

// The text of a component the data server handed over.
std::string text_of(const IcalGlib& glib, ICalComponent* component);

// The error domain of the calendar client, by its name: the program does not link the library.
GQuark client_errors();

// A failed call's text, told apart from one that ran out of time.
std::string failed(const char* what, GError* error, const eds::Deadline& deadline);

}  // namespace system_requests::ical
