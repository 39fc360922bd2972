#include "updates/showing_reports.hpp"

#include "rpc/engine_client.hpp"
#include "updates/updates.hpp"

#include <cstdio>
#include <memory>
#include <mutex>
#include <optional>

namespace updates {

namespace {

// Managed state.
struct ShowingReports {
  std::mutex mutex;
  std::optional<bool> latest;      // the window's last state
  bool due = false;                // `latest` is still to be told
  bool again = false;              // told even when the engine has it
  bool sending = false;            // a call is on its way
  std::optional<bool> engine_has;  // what the engine took last; none after a failed call
};

ShowingReports& reports_of(const core::Handle& app) {
  if (auto* reports = app.try_state<ShowingReports>()) return *reports;
  return app.manage(std::make_shared<ShowingReports>());
}

asio::awaitable<void> keep_telling(core::Handle app, ShowingReports& reports) {
  for (;;) {
    bool shown = false;
    bool tell = false;
    {
      std::lock_guard lock(reports.mutex);
      if (!reports.due) {
        reports.sending = false;
        break;
      }
      reports.due = false;
      shown = *reports.latest;
      tell = reports.again || reports.engine_has != shown;
      reports.again = false;
    }
    if (!tell) continue;
    auto told = co_await app.state<rpc::EngineClient>().call("updates.windowShowing", showing_params(shown));
    if (!told) std::fprintf(stderr, "failed to tell the engine whether the window shows: %s\n", told.error().c_str());
    std::lock_guard lock(reports.mutex);
    reports.engine_has = told ? std::optional<bool>(shown) : std::nullopt;
  }
}

// Tells `shown`, or with `again` the last state (`shown` only when there is none yet).
void ask(const core::Handle& app, ShowingReports& reports, bool shown, bool again) {
  {
    std::lock_guard lock(reports.mutex);
    if (!again || !reports.latest) reports.latest = shown;
    reports.due = true;
    reports.again = reports.again || again;
    if (reports.sending) return;
    reports.sending = true;
  }
  runtime::spawn(app.executor(), keep_telling(app, reports));
}

}  // namespace

void report_showing(const core::Handle& app, bool shown) { ask(app, reports_of(app), shown, false); }

void report_showing_again(const core::Handle& app, const std::function<bool()>& fallback) {
  auto& reports = reports_of(app);
  bool known;
  {
    std::lock_guard lock(reports.mutex);
    known = reports.latest.has_value();
  }
  // A show or hide that comes while the fallback is asked is the later state, and stays.
  ask(app, reports, known || !fallback ? true : fallback(), true);
}

}  // namespace updates
