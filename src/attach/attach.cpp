#include "attach/attach.hpp"

#include "rpc/engine_client.hpp"

namespace attach {

namespace {

asio::awaitable<void> role_loop(app::Handle app, std::string role, OnAttach on_attach, Handler handler,
                                std::chrono::steady_clock::duration pause) {
  const auto& client = app.state<rpc::EngineClient>();
  // Built outside the co_await: g++ 12 cannot keep an initializer list alive across a suspension.
  const nlohmann::json params{{"role", role}};
  for (;;) {
    auto attached = co_await client.subscribe("shell.attach", params);
    if (attached) {
      if (on_attach) on_attach();
      while (auto event = co_await attached->next_event()) handler(std::move(*event));
      handler(std::nullopt);
    }
    if (!co_await runtime::sleep_for(pause)) co_return;
  }
}

}  // namespace

void serve_role(const app::Handle& app, std::string role, OnAttach on_attach, Handler handler,
                std::chrono::steady_clock::duration pause) {
  runtime::spawn(app.executor(), role_loop(app, std::move(role), std::move(on_attach), std::move(handler), pause));
}

}  // namespace attach
