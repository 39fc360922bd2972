/*
 * Loads libical's function table once per process and writes recurrence rules as text through it.
 */
#include "system/ical/library.hpp"

namespace system_requests::ical {

const Ical* ical() {
  static const auto loaded = [] {
    auto api = TOVRA_LAZY_LOAD(Ical, ICAL_FUNCTIONS, "libical.so.3", "the calendar library");
    if (api) api->icalerror_set_errors_are_fatal(0);
    return api;
  }();
  return lazy_library::or_said_once(loaded);
}

std::string rule_text(const Ical& api, icalrecurrencetype value) {
  // The _r call hands over a buffer the caller owns, so it is copied, then freed.
  char* text = api.icalrecurrencetype_as_string_r(&value);
  std::string out = text ? text : "";
  api.icalmemory_free_buffer(text);
  return out;
}

}  // namespace system_requests::ical
