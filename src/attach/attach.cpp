#include "attach/attach.hpp"

#include "core/main_pace.hpp"
#include "error_text/error_text.hpp"
#include "rpc/engine_client.hpp"

#include <cstdio>
#include <exception>

namespace attach {

namespace {

asio::awaitable<void> role_loop(core::Handle app, std::string role, OnAttach on_attach, Handler handler,
                                std::chrono::steady_clock::duration pause, Busy busy) {
  const auto& client = app.state<rpc::EngineClient>();
  // Built outside the co_await: g++ 12 cannot keep an initializer list alive across a suspension.
  const nlohmann::json params{{"role", role}};
  // A failing step must not end the role for good: an event whose handling throws is skipped, and
  // anything else that throws ends this attachment, after which the role attaches again.
  auto handle = [&](std::optional<nlohmann::json> event) {
    try {
      handler(std::move(event));
    } catch (const std::exception& e) {
      std::fprintf(stderr, "failed to handle a %s request: %s\n", role.c_str(), error_text::of(e).c_str());
    }
  };
  // Why attaching fails, said once until it changes or attaching works: a refused socket folder
  // fails every second, and the person should find the reason in the log, not a line a second.
  std::string last_failure;
  for (;;) {
    try {
      auto attached = co_await client.subscribe("shell.attach", params);
      if (!attached && attached.error() != last_failure) {
        last_failure = attached.error();
        std::fprintf(stderr, "failed to attach as the %s role: %s\n", role.c_str(), last_failure.c_str());
      }
      if (attached) {
        last_failure.clear();
        if (on_attach) on_attach();
        auto pacer = std::make_shared<runtime::Pacer>(core::main_marks, 0);
        while (auto event = co_await attached->next_event()) {
          handle(std::move(*event));
          // While too much of the role's work is unfinished, the stream is not read. A role that
          // counts its own work never waits behind the window's (a storm of shows must not hold
          // up the computer's requests).
          if (busy) {
            while (busy())
              if (!co_await runtime::sleep_for(std::chrono::milliseconds(5))) co_return;
          } else if (!co_await core::main_caught_up(app, pacer)) {
            co_return;
          }
        }
        handle(std::nullopt);
      }
    } catch (const std::exception& e) {
      std::fprintf(stderr, "failed to serve the %s role: %s\n", role.c_str(), error_text::of(e).c_str());
    }
    if (!co_await runtime::sleep_for(pause)) co_return;
  }
}

}  // namespace

void serve_role(const core::Handle& app, std::string role, OnAttach on_attach, Handler handler,
                std::chrono::steady_clock::duration pause, Busy busy) {
  runtime::spawn(app.executor(),
                 role_loop(app, std::move(role), std::move(on_attach), std::move(handler), pause, std::move(busy)));
}

}  // namespace attach
