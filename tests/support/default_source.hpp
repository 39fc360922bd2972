#pragma once
// The data server's default calendar, task list or address book as another program on the bus
// finds it. A registry made while this process's stores make theirs can come up before its
// sources are in (seen on a loaded machine), so an empty one is dropped and made again.

#include <libedataserver/libedataserver.h>

#include <chrono>
#include <string>
#include <thread>

namespace testsupport {

enum class DefaultKind { calendar, task_list, address_book };

struct DefaultSource {
  ESourceRegistry* registry = nullptr;  // owned by the caller
  ESource* source = nullptr;            // owned by the caller
  std::string problem;
};

inline DefaultSource default_source(DefaultKind kind) {
  const char* builtin = kind == DefaultKind::calendar    ? "system-calendar"
                        : kind == DefaultKind::task_list ? "system-task-list"
                                                         : "system-address-book";
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  DefaultSource out;
  for (;;) {
    GError* error = nullptr;
    out.registry = e_source_registry_new_sync(nullptr, &error);
    if (!out.registry) {
      out.problem = error ? error->message : "no registry";
      g_clear_error(&error);
    } else if (ESource* known = e_source_registry_ref_source(out.registry, builtin)) {
      g_object_unref(known);
      out.source = kind == DefaultKind::calendar    ? e_source_registry_ref_default_calendar(out.registry)
                   : kind == DefaultKind::task_list ? e_source_registry_ref_default_task_list(out.registry)
                                                    : e_source_registry_ref_default_address_book(out.registry);
      if (out.source) return out;
    } else {
      out.problem = std::string("the registry has no ") + builtin;
    }
    if (out.registry) g_object_unref(out.registry);
    out.registry = nullptr;
    if (std::chrono::steady_clock::now() > deadline) return out;
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
}

}  // namespace testsupport
