#include "page/bridge.hpp"

#include <nlohmann/json.hpp>
#include <sodium.h>

namespace page {

std::string bridge_script(std::string_view label, std::string_view token) {
  // The token lives in this closure only: page scripts and frames never see it.
  std::string script = "(() => {\nconst token = " + nlohmann::json(std::string(token)).dump() +
                       ";\nconst label = " + nlohmann::json(std::string(label)).dump() + ";\n";
  script += R"JS(const handler = window.webkit.messageHandlers.tovra;
let port = null;
function answer(id, reply) {
  if (reply && reply.ok === true) port.postMessage({ id, ok: true, value: reply.value });
  else port.postMessage({ id, ok: false, error: reply ? reply.error : "The shell gave no answer." });
}
function hello() {
  if (port) return;
  const channel = new MessageChannel();
  port = channel.port1;
  port.onmessage = (event) => {
    const data = event.data;
    if (data === null || typeof data !== "object") return;
    const id = data.id;
    let sent;
    try {
      sent = handler.postMessage({ token, cmd: String(data.cmd), args: data.args ?? {} });
    } catch (error) {
      answer(id, { ok: false, error: "The command could not be sent: " + String(error && error.message || error) });
      return;
    }
    sent.then((reply) => answer(id, reply),
              (error) => answer(id, { ok: false, error: String(error && error.message || error) }));
  };
  window.postMessage({ tovraBridge: 1, label }, "*", [channel.port2]);
}
document.addEventListener("tovra-bridge-hello", hello);
globalThis.__tovraChannel = (channel, message) => {
  if (port) port.postMessage({ channel, message });
};
})();
)JS";
  return script;
}

std::string new_token() {
  unsigned char bytes[16];
  randombytes_buf(bytes, sizeof bytes);
  char hex[sizeof bytes * 2 + 1];
  sodium_bin2hex(hex, sizeof hex, bytes, sizeof bytes);
  return hex;
}

bool gets_bridge(std::string_view label) { return !label.starts_with("sign-in-"); }

std::optional<std::string> refusal(const config::AppContext& context, const Sender& sender, std::string_view command) {
  if (!sender.token_matches || !sender.on_app_scheme) return "The command did not come from the app's own page.";
  if (config::command_granted(context, sender.label, command)) return std::nullopt;
  if (config::granted_commands(context, sender.label).empty())
    return "The window " + sender.label + " may not use " + std::string(command) + ".";
  return "There is no command " + std::string(command) + ".";
}

}  // namespace page
