/*
 * Receives capture requests, does the window work and sends back the outcome. The handler only
 * parses and spawns, so several requests can be in progress together and finish in another order;
 * the id carried into each answer tells them apart. The blocking work runs on the pool, and the
 * reply is sent after it returns.
 */
#include "capture/capture.hpp"

#include "attach/attach.hpp"
#include "rpc/engine_client.hpp"
#include "runtime/runtime.hpp"

#include <cstdio>

namespace capture {

// Opening and closing succeed with a JSON null, a shot with its file's path. The file is written
// only once the picture exists, so a failed picture leaves an older file alone.
std::expected<json, std::string> answer(Windows& windows, const CaptureRequest& request) {
  if (const auto* open = std::get_if<PreviewOpen>(&request.ask)) {
    if (auto opened = windows.open_preview(*open); !opened) return std::unexpected(opened.error());
    return json(nullptr);
  }
  if (const auto* close = std::get_if<PreviewClose>(&request.ask)) {
    if (auto closed = windows.close_preview(close->preview); !closed) return std::unexpected(closed.error());
    return json(nullptr);
  }
  const auto& shot = std::get<Shot>(request.ask);
  auto bytes = windows.picture(shot);
  if (!bytes) return std::unexpected(bytes.error());
  if (auto written = write_file(shot.file, *bytes); !written) return std::unexpected(written.error());
  return json(shot.file);
}

namespace {

asio::awaitable<void> answer_task(core::Handle app, std::shared_ptr<Windows> windows, CaptureRequest request) {
  // Copied first, because the request is moved into the work below.
  const auto id = request.id;
  auto work = [windows, request = std::move(request)] { return answer(*windows, request); };
  auto worked = co_await runtime::on_blocking_pool(app.blocking(), std::move(work));
  // If the pool gives no result, a fixed problem text takes its place, so an answer is still sent.
  const auto outcome =
      worked ? std::move(*worked) : std::expected<json, std::string>(std::unexpected(std::string(no_screenshot)));
  std::optional<json> params(answer_params(id, outcome));
  auto sent = co_await app.state<rpc::EngineClient>().call("shell.answer", std::move(params));
  if (!sent) std::fprintf(stderr, "failed to answer a capture request: %s\n", sent.error().c_str());
}

}  // namespace

void serve_capture(const core::Handle& app, const std::shared_ptr<Windows>& windows) {
  auto on_attach = [windows] { windows->close_every_preview(); };
  auto handler = [app, windows](std::optional<json> params) {
    // No params means the stream ended; tasks already started carry on.
    if (!params) return;
    auto request = parse_capture_request(*params);
    if (!request) return;  // unreadable requests get no answer
    runtime::spawn(app.executor(), answer_task(app, windows, std::move(*request)));
  };
  attach::serve_role(app, "capture", std::move(on_attach), std::move(handler));
}

}  // namespace capture
