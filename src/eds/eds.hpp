#pragma once
// Evolution Data Server: where the desktop keeps the person's calendars, task lists and address
// books, shared with the desktop's calendar, contacts and mail programs and its online accounts.
// Its libraries pull in a large tree (phone numbers, mail, crypto), so they are opened at the
// first use of a service that needs them, never at start; their objects are cast plainly, as the
// checked casts would call into them.
//
// Clients and views deliver their signals on the thread-default main context of the thread that
// made them: each store worker runs a context of its own between jobs (see StoreWorker). How calls
// share a request's time and let reads through while they wait: calls.hpp; a client's life:
// life.hpp.

#include "lazy_library/lazy_library.hpp"

#include <libedataserver/libedataserver.h>

#include <chrono>
#include <expected>
#include <memory>
#include <string>
#include <string_view>

namespace eds {

// Lets go of a GObject reference.
struct Unref {
  void operator()(gpointer object) const {
    if (object) g_object_unref(object);
  }
};
template <class T>
using Ref = std::unique_ptr<T, Unref>;

// clang-format off
#define EDS_SOURCE_FUNCTIONS(X)                                                                             \
  X(e_source_registry_new_sync) X(e_source_registry_ref_source) X(e_source_registry_list_sources)             \
  X(e_source_registry_list_enabled) X(e_source_registry_ref_builtin_calendar)                                 \
  X(e_source_registry_ref_default_calendar) X(e_source_registry_ref_default_task_list)                        \
  X(e_source_registry_ref_default_address_book) X(e_source_get_uid) X(e_source_get_parent)                    \
  X(e_source_get_display_name) X(e_source_get_enabled) X(e_source_get_writable) X(e_source_get_removable)     \
  X(e_source_has_extension) X(e_source_get_extension) X(e_source_selectable_get_color)                        \
  X(e_source_backend_get_backend_name) X(e_client_is_readonly) X(e_client_get_source)
// clang-format on

// The registry and source functions every store uses, from libedataserver.
struct Sources {
  EDS_SOURCE_FUNCTIONS(TOVRA_LAZY_MEMBER)
};
// The table, or why the library could not be opened.
const std::expected<Sources, std::string>& sources();

// What a service answers when the data server is not on this computer or does not start.
std::string missing_text(std::string_view service);

// How long one call to the data server may take (10 s): the bus's own limit is 25 s, and a hung
// backend holds a call that long. One request's calls together keep to it too (RequestTime).
std::chrono::milliseconds call_limit();
// Tests shorten it, so a hung data server is waited for briefly; never set in the app.
void set_call_limit_for_tests(std::chrono::milliseconds limit);

// A time limit for calls: the cancellable given to them is cancelled when the limit passes, from a
// thread of its own, as a blocking call does not run its caller's context. It ends no later than
// the request this thread works on must be answered; once the app stops waiting, at once.
class Deadline {
 public:
  Deadline();  // the call limit
  explicit Deadline(std::chrono::milliseconds limit);
  ~Deadline();
  Deadline(const Deadline&) = delete;
  Deadline& operator=(const Deadline&) = delete;

  GCancellable* cancellable() const { return cancellable_; }
  // True once the limit has passed (a call given the cancellable then failed as cancelled).
  bool passed() const;

 private:
  GCancellable* cancellable_;
  std::uint64_t id_;
};

// From now on every deadline has passed, those running and those made later: the app is ending,
// and a call still waiting on the data server must let its thread go.
void stop_waiting();
// True once stop_waiting was called: a wait of the app's own (a view's first read) ends too.
bool stopped_waiting();

// The error's text (zero-length error: "unknown error"), the error freed.
std::string take_error(GError* error);

// The registry of the person's sources, on the calling thread's context. A bus without the data
// server's services still gives a registry, with no sources at all: that is told apart by the
// built-in calendar missing, and is a failure here.
std::expected<Ref<ESourceRegistry>, std::string> open_registry();

}  // namespace eds
