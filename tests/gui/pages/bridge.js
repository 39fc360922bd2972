// A bare client of the page bridge for the GUI tests: hands the bridge its private node, sends
// commands, and keeps every channel message it is given (or hands it to the channel's listener).
const node = document.createElement("tovra-bridge");
let next = 1;
const waiting = new Map();
const messages = {};
// A channel with a listener hands its messages to it instead of keeping them.
const listeners = {};

node.addEventListener("tovra-bridge-answer", () => {
  const data = JSON.parse(node.getAttribute("data-answer"));
  if ("channels" in data) {
    for (const [channel, message] of data.channels) {
      if (listeners[channel]) listeners[channel](message);
      else (messages[channel] ??= []).push(message);
    }
    return;
  }
  const call = waiting.get(data.id);
  waiting.delete(data.id);
  call?.(data.ok ? { ok: true, value: data.value } : { ok: false, error: data.error });
});
document.dispatchEvent(new FocusEvent("tovra-bridge-hello", { relatedTarget: node }));
const label = node.getAttribute("data-label");

window.testBridge = {
  ready: Promise.resolve(label),
  hasBridge: () => label !== null,
  messages,
  listeners,
  // Resolves with {ok, value} or {ok: false, error}: the test looks at both.
  invoke(cmd, args) {
    const id = next++;
    const answered = new Promise((resolve) => waiting.set(id, resolve));
    node.setAttribute("data-call", JSON.stringify({ id, cmd, args }));
    node.dispatchEvent(new Event("tovra-bridge-call"));
    return answered;
  },
};
