#include "page/bridge.hpp"

#include <nlohmann/json.hpp>
#include <sodium.h>

namespace page {

std::string bridge_script(std::string_view label, std::string_view token) {
  // The token lives in this closure only: page scripts and frames never see it.
  std::string script = "(() => {\nconst token = " + nlohmann::json(std::string(token)).dump() +
                       ";\nconst label = " + nlohmann::json(std::string(label)).dump() + ";\n";
  script += R"JS(const handler = window.webkit.messageHandlers.tovra;
// The page's private node: detached, held only by the page's bridge module and this closure.
// Events on it are dispatched synchronously in both worlds, and a DOM attribute is plain text
// that both worlds read, so a call reaches the handler without a task hop.
let node = null;
function tell(text) {
  node.setAttribute("data-answer", text);
  node.dispatchEvent(new Event("tovra-bridge-answer"));
}
function answer(id, reply) {
  if (reply && reply.ok === true) tell(JSON.stringify({ id, ok: true, value: reply.value }));
  else tell(JSON.stringify({ id, ok: false, error: reply ? reply.error : "The shell gave no answer." }));
}
function call() {
  const text = node.getAttribute("data-call");
  node.removeAttribute("data-call");
  let data;
  try {
    data = JSON.parse(text);
  } catch {
    return;
  }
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
}
function hello(event) {
  if (node) return;
  const given = event.relatedTarget;
  // Only a node nobody else can find: not in the document, made by this document.
  if (!(given instanceof Element) || given.isConnected || given.ownerDocument !== document) return;
  node = given;
  node.addEventListener("tovra-bridge-call", call);
  node.setAttribute("data-label", label);
}
document.addEventListener("tovra-bridge-hello", hello);
// The shell hands a channel message over as JSON text it wrote itself; it goes on as it is.
globalThis.__tovraChannel = (channel, message) => {
  if (node && typeof message === "string")
    tell('{"channel":' + JSON.stringify(Number(channel)) + ',"message":' + message + '}');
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
