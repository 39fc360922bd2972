#include "platform/app_scope.hpp"

#include "error_text/error_text.hpp"

#include <poll.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <memory>
#include <utility>

namespace platform {

namespace {

constexpr const char* systemd = "org.freedesktop.systemd1";

std::string app_id_of(GAppInfo* info) {
  std::string id = g_app_info_get_id(info) ? g_app_info_get_id(info) : "";
  if (id.ends_with(".desktop")) id.resize(id.size() - 8);
  if (id.empty() && g_app_info_get_executable(info)) {
    gchar* base = g_path_get_basename(g_app_info_get_executable(info));
    id = base;
    g_free(base);
  }
  return id.empty() ? "program" : id;
}

// One scope asked for. Everything of it happens on the main context: the call, the manager's answer
// and then the end of the scope's start job. A refusal of either is said on standard error, and the
// program keeps running where it is: it was opened for the person.
struct Asked {
  std::string name;
  std::uint32_t pid = 0;
  int program = -1;  // a pidfd: a program that has ended needs no scope
  guint subscription = 0;
  guint deadline = 0;
  GDBusConnection* bus = nullptr;
  ~Asked() {
    if (program >= 0) ::close(program);
    if (bus) g_object_unref(bus);
  }
};
using Held = std::shared_ptr<Asked>;

// A start job that never ends (a manager that sends no word of it) is not waited for beyond this.
constexpr guint job_wait_seconds = 60;

void say_refused(const Asked& asked, const std::string& reason) {
  std::fprintf(stderr, "failed to move the opened program into %s: %s\n", asked.name.c_str(), reason.c_str());
}

bool program_ended(const Asked& asked) {
  if (asked.program < 0) return false;
  pollfd ended{asked.program, POLLIN, 0};
  return ::poll(&ended, 1, 0) == 1;
}

void stop_waiting(Asked& asked) {
  if (asked.subscription) g_dbus_connection_signal_unsubscribe(asked.bus, std::exchange(asked.subscription, 0u));
  if (asked.deadline) g_source_remove(std::exchange(asked.deadline, 0u));
}

void on_answer(GObject* bus, GAsyncResult* result, gpointer data) {
  const std::unique_ptr<Held> held(static_cast<Held*>(data));
  Asked& asked = **held;
  GError* error = nullptr;
  GVariant* reply = g_dbus_connection_call_finish(G_DBUS_CONNECTION(bus), result, &error);
  if (reply) {
    g_variant_unref(reply);  // the job: its end is read from JobRemoved, by the unit's name
    return;
  }
  stop_waiting(asked);
  // No user manager on this session's bus: there is no unit's group to leave either.
  const bool no_manager = g_error_matches(error, G_DBUS_ERROR, G_DBUS_ERROR_SERVICE_UNKNOWN) ||
                          g_error_matches(error, G_DBUS_ERROR, G_DBUS_ERROR_NAME_HAS_NO_OWNER);
  if (!no_manager) {
    g_dbus_error_strip_remote_error(error);
    say_refused(asked, error_text::of(error));
  }
  g_error_free(error);
}

void on_job_removed(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*, GVariant* parameters,
                    gpointer data) {
  Asked& asked = **static_cast<Held*>(data);
  if (!g_variant_is_of_type(parameters, G_VARIANT_TYPE("(uoss)"))) return;
  const gchar *unit = nullptr, *job_result = nullptr;
  g_variant_get(parameters, "(u&o&s&s)", nullptr, nullptr, &unit, &job_result);
  // The unit is new, so its first job to end is the start job.
  if (asked.name != unit) return;
  const std::string ended(job_result);
  stop_waiting(asked);
  // A program that has already ended left nothing behind in the app's group.
  if (ended != "done" && !program_ended(asked)) say_refused(asked, "its start job ended \"" + ended + "\"");
}

gboolean on_deadline(gpointer data) {
  Asked& asked = **static_cast<Held*>(data);
  asked.deadline = 0;
  stop_waiting(asked);
  return G_SOURCE_REMOVE;
}

void release(gpointer data) { delete static_cast<Held*>(data); }

// On the main context (its thread-default is the global one). The job's end is listened for before
// the call, so it cannot pass unseen.
gboolean ask(gpointer data) {
  const Held& held = *static_cast<Held*>(data);
  Asked& asked = *held;
  GVariantBuilder properties;
  g_variant_builder_init(&properties, G_VARIANT_TYPE("a(sv)"));
  g_variant_builder_add(&properties, "(sv)", "Description", g_variant_new_string("Opened by The Tovra App"));
  g_variant_builder_add(&properties, "(sv)", "PIDs",
                        g_variant_new_fixed_array(G_VARIANT_TYPE_UINT32, &asked.pid, 1, sizeof asked.pid));
  // Gone once it ends, failed or not: nothing is left for the person to reset.
  g_variant_builder_add(&properties, "(sv)", "CollectMode", g_variant_new_string("inactive-or-failed"));
  GVariantBuilder auxiliary;
  g_variant_builder_init(&auxiliary, G_VARIANT_TYPE("a(sa(sv))"));
  asked.subscription = g_dbus_connection_signal_subscribe(
      asked.bus, systemd, "org.freedesktop.systemd1.Manager", "JobRemoved", "/org/freedesktop/systemd1", nullptr,
      G_DBUS_SIGNAL_FLAGS_NONE, on_job_removed, new Held(held), release);
  asked.deadline =
      g_timeout_add_seconds_full(G_PRIORITY_DEFAULT, job_wait_seconds, on_deadline, new Held(held), release);
  g_dbus_connection_call(
      asked.bus, systemd, "/org/freedesktop/systemd1", "org.freedesktop.systemd1.Manager", "StartTransientUnit",
      g_variant_new("(ssa(sv)a(sa(sv)))", asked.name.c_str(), "fail", &properties, &auxiliary), G_VARIANT_TYPE("(o)"),
      G_DBUS_CALL_FLAGS_NO_AUTO_START, -1, nullptr, on_answer, new Held(held));
  return G_SOURCE_REMOVE;
}

void start_scope(const std::string& name, std::uint32_t pid) {
  GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
  if (!bus) return;  // no session bus: no user manager to ask either
  auto asked = std::make_shared<Asked>();
  asked->name = name;
  asked->pid = pid;
  asked->bus = bus;
  asked->program = static_cast<int>(::syscall(SYS_pidfd_open, static_cast<pid_t>(pid), 0));
  if (asked->program < 0 && errno == ESRCH) return;  // ended already: nothing to move
  // The launching thread (the main one, or a worker with no loop of its own) never waits on the
  // bus; from a worker the asking is handed to the main context.
  g_main_context_invoke_full(nullptr, G_PRIORITY_DEFAULT, ask, new Held(std::move(asked)), release);
}

void on_launched(GAppLaunchContext*, GAppInfo* info, GVariant* platform_data, gpointer) {
  gint32 pid = 0;
  if (!platform_data || !g_variant_lookup(platform_data, "pid", "i", &pid) || pid <= 0) return;
  start_scope(scope_name(app_id_of(info), pid), static_cast<std::uint32_t>(pid));
}

}  // namespace

GAppLaunchContext* scoped_launch_context() {
  GAppLaunchContext* context = g_app_launch_context_new();
  g_signal_connect(context, "launched", G_CALLBACK(on_launched), nullptr);
  return context;
}

std::string scope_name(std::string_view app_id, std::int64_t pid) {
  std::string escaped;
  for (std::size_t i = 0; i < app_id.size(); ++i) {
    const unsigned char c = static_cast<unsigned char>(app_id[i]);
    const bool plain = g_ascii_isalnum(c) || c == ':' || c == '_' || (c == '.' && i > 0);
    if (plain) {
      escaped += static_cast<char>(c);
    } else {
      char hex[5];
      std::snprintf(hex, sizeof hex, "\\x%02x", c);
      escaped += hex;
    }
  }
  return "app-tovra-" + escaped + "-" + std::to_string(pid) + ".scope";
}

}  // namespace platform
