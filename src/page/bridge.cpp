/*
 * Builds the script that carries a page's calls to the shell's message handler and the answers
 * back, and decides whether a command that arrives may run. The page writes a call into an
 * attribute of a detached node and dispatches an event; the script splits the arguments into parts
 * and posts them with the token and a number of its own. The reply comes through the posted
 * promise or through __tovraAnswer, and whichever is first removes the number from the waiting
 * map, so a call is answered at most once. The C++ functions keep no state between calls.
 */
#include "page/bridge.hpp"

#include "page/arrivals.hpp"

#include <sodium.h>
#include <nlohmann/json.hpp>

namespace page {

// The constants have to come before the body, which reads them, and the function opened here is
// closed by the last line of the raw literal. Each text passes through a JSON dump, so quotes and
// backslashes in a label arrive as a valid script literal. The refusal texts are made with an
// empty command, because the script puts the command's name in front itself.
std::string bridge_script(std::string_view label, std::string_view token) {
  // The token lives in this closure only: page scripts and frames never see it.
  std::string script = "(() => {\nconst token = " + nlohmann::json(std::string(token)).dump() +
                       ";\nconst label = " + nlohmann::json(std::string(label)).dump() + ";\n";
  // The shell's own bounds and texts, so that the page hears the same refusal from either side.
  script += "const most = " + std::to_string(max_arguments_bytes) + ";\nconst piece = " + std::to_string(piece_units) +
            ";\nconst tooLarge = " + nlohmann::json(too_large("")).dump() +
            ";\nconst unreadable = " + nlohmann::json(unreadable_arguments("")).dump() + ";\n";
  // The first accepted hello fixes the node, and later ones are ignored. The shell sees the
  // script's own number, so two calls under the same page id stay apart. If unit 65535 of the
  // arguments is the first half of a surrogate pair, the first part ends at 65535 instead of 65536
  // and the pair opens the next. An answer is joined from its pieces before the waiting check, so
  // the pieces of an answer nobody waits for are dropped too. For id 7, {"ok":true,"value":1}
  // loses its brace and becomes {"id":7,"ok":true,"value":1}.
  script += R"JS(const handler = window.webkit.messageHandlers.tovra;
// The page's private node: detached, held only by the page's bridge module and this closure.
// Events on it are dispatched synchronously in both worlds, and a DOM attribute is plain text
// that both worlds read, so a call reaches the handler without a task hop.
let node = null;
// Calls sent and not yet answered: this script's number for each, to the page's id.
let calls = 0;
const waiting = new Map();
function tell(text) {
  node.setAttribute("data-answer", text);
  node.dispatchEvent(new Event("tovra-bridge-answer"));
}
function answer(id, reply) {
  if (reply && reply.ok === true) tell(JSON.stringify({ id, ok: true, value: reply.value }));
  else tell(JSON.stringify({ id, ok: false, error: reply ? reply.error : "The shell gave no answer." }));
}
function settle(key, reply) {
  if (!waiting.has(key)) return;
  const id = waiting.get(key);
  waiting.delete(key);
  answer(id, reply);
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
  const cmd = String(data.cmd);
  let args;
  try {
    args = JSON.stringify(data.args ?? {});
  } catch (error) {
    answer(id, { ok: false, error: cmd + unreadable + String(error && error.message || error) });
    return;
  }
  // Text the shell would refuse is not sent: its UTF-8 is at least as long as its UTF-16.
  if (args.length > most) {
    answer(id, { ok: false, error: cmd + tooLarge });
    return;
  }
  // The shell reads the arguments a piece at a time; a surrogate pair stays in one piece.
  const parts = [];
  for (let at = 0; at < args.length || parts.length === 0;) {
    let end = Math.min(at + piece, args.length);
    if (end < args.length && (args.charCodeAt(end - 1) & 0xfc00) === 0xd800) end -= 1;
    parts.push(args.slice(at, end));
    at = end;
  }
  const key = ++calls;
  waiting.set(key, id);
  let sent;
  try {
    sent = handler.postMessage({ token, call: key, cmd, parts });
  } catch (error) {
    settle(key, { ok: false, error: "The command could not be sent: " + String(error && error.message || error) });
    return;
  }
  // The shell replies at once only to what it refuses at once; other answers come later
  // through __tovraAnswer.
  sent.then((reply) => { if (reply !== undefined && reply !== null) settle(key, reply); },
            (error) => settle(key, { ok: false, error: String(error && error.message || error) }));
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
// A long text comes first in pieces kept under a key; the call that hands over its last part
// names the key and completes it.
const pieces = new Map();
globalThis.__tovraPiece = (key, piece) => {
  if (!node || typeof key !== "string" || typeof piece !== "string") return;
  const kept = pieces.get(key);
  if (kept) kept.push(piece);
  else pieces.set(key, [piece]);
};
function whole(key, last) {
  const kept = pieces.get(key);
  if (!kept) return last;
  pieces.delete(key);
  kept.push(last);
  return kept.join("");
}
// The shell hands an answer over as the JSON text {"ok", "value" or "error"} it wrote itself; it
// goes on with the page's id in front, unparsed.
globalThis.__tovraAnswer = (key, reply, piecesKey) => {
  if (typeof reply === "string" && typeof piecesKey === "string") reply = whole(piecesKey, reply);
  if (!node || typeof reply !== "string" || !reply.startsWith("{") || !waiting.has(key)) return;
  const id = waiting.get(key);
  waiting.delete(key);
  tell('{"id":' + (JSON.stringify(id) ?? "null") + "," + reply.slice(1));
};
// The shell hands channel messages over in batches, as the JSON text of a list of [channel,
// message] pairs it wrote itself; it goes on as it is.
globalThis.__tovraChannel = (batch, piecesKey) => {
  if (typeof batch === "string" && typeof piecesKey === "string") batch = whole(piecesKey, batch);
  if (node && typeof batch === "string" && batch.startsWith("[")) tell('{"channels":' + batch + '}');
};
})();
)JS";
  return script;
}

// `at` must not lie past the end of `text`, as the subtraction below is unsigned and would wrap,
// and `most` must be at least 1, or a caller looping over pieces would not advance. With the bytes
// 61 E2 82 AC 62, `at` 0 and `most` 2, the cut falls on 82 and moves back to 1, so the piece is
// the single byte 61.
std::size_t piece_end(std::string_view text, std::size_t at, std::size_t most) {
  if (text.size() - at <= most) return text.size();
  std::size_t end = at + most;
  // Back to the start of the sequence the cut would fall in (continuation bytes are 10xxxxxx); a
  // piece too short for that character takes it whole.
  auto inside = [&](std::size_t i) { return (static_cast<unsigned char>(text[i]) & 0xC0) == 0x80; };
  while (end > at && inside(end)) --end;
  if (end > at) return end;
  // Reached when stepping back came to `at` itself. In the same bytes with `at` 1 and `most` 2,
  // the cut goes forward from 3 to 4, and the piece holds all three bytes of the character.
  for (end = at + most; end < text.size() && inside(end);) ++end;
  return end;
}

std::string new_token() {
  unsigned char bytes[16];
  randombytes_buf(bytes, sizeof bytes);
  // Two digits for each of the 16 bytes and the closing NUL, 33 in all; the returned string is
  // built up to that NUL.
  char hex[sizeof bytes * 2 + 1];
  sodium_bin2hex(hex, sizeof hex, bytes, sizeof bytes);
  return hex;
}

// A case-sensitive match on the prefix with its last hyphen: "sign-in-2" gets no bridge, while a
// plain "sign-in" would.
bool gets_bridge(std::string_view label) { return !label.starts_with("sign-in-"); }

// The sender is checked before the command is looked up, so a message from elsewhere gets the same
// text whatever command it names.
std::optional<std::string> refusal(const config::AppContext& context, const Sender& sender, std::string_view command) {
  if (!sender.token_matches || !sender.on_app_scheme) return "The command did not come from the app's own page.";
  if (config::command_granted(context, sender.label, command)) return std::nullopt;
  // A window with no grants at all is told so by its label. One with some grants hears that there
  // is no such command, whether the name is unknown or just not granted to it.
  if (config::granted_commands(context, sender.label).empty())
    return "The window " + sender.label + " may not use " + std::string(command) + ".";
  return "There is no command " + std::string(command) + ".";
}

}  // namespace page
