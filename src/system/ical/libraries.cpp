/*
 * Each accessor keeps its load's outcome, a function table or an error text, in a function-local
 * static, so concurrent first callers share one attempt and a failure is not retried.
 */
#include "system/ical/libraries.hpp"

namespace system_requests::ical {

const std::expected<Ecal, std::string>& ecal() {
  static const auto loaded = TOVRA_LAZY_LOAD(Ecal, ECAL_FUNCTIONS, "libecal-2.0.so.2", "the calendar library");
  return loaded;
}

const std::expected<IcalGlib, std::string>& ical_glib() {
  static const auto loaded =
      TOVRA_LAZY_LOAD(IcalGlib, ICAL_GLIB_FUNCTIONS, "libical-glib.so.3", "the calendar library");
  return loaded;
}

const std::expected<SourceMaking, std::string>& source_making() {
  static const auto loaded = TOVRA_LAZY_LOAD(SourceMaking, SOURCE_MAKING_FUNCTIONS, "libedataserver-1.2.so.27",
                                             "the calendar and contacts library");
  return loaded;
}

std::string text_of(const IcalGlib& glib, ICalComponent* component) {
  // The returned string is the caller's to free, so it is copied first; null reads as an empty
  // text.
  gchar* text = glib.i_cal_component_as_ical_string(component);
  std::string out = text ? text : "";
  g_free(text);
  return out;
}

GQuark client_errors() {
  // Equal strings give equal quarks, so this matches the library's own domain whichever registers
  // first.
  static const GQuark domain = g_quark_from_static_string("e-cal-client-error-quark");
  return domain;
}

std::string failed(const char* what, GError* error, const eds::Deadline& deadline) {
  // Checked first: once the deadline has passed, the timeout text replaces whatever the call
  // reported, and `error`, possibly null, is freed here.
  if (deadline.passed()) {
    if (error) g_error_free(error);
    return std::string(what) + ": the data server did not answer in time";
  }
  return std::string(what) + ": " + eds::take_error(error);
}

}  // namespace system_requests::ical
