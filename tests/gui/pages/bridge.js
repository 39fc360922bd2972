// A bare client of the page bridge for the GUI tests: takes the port, sends commands, and keeps
// every channel message it is given.
let port = null;
let next = 1;
const waiting = new Map();
const messages = {};
let gotPort;
const ready = new Promise((resolve) => (gotPort = resolve));

window.addEventListener("message", (event) => {
  if (event.source !== window || event.data?.tovraBridge !== 1 || event.ports.length !== 1 || port) return;
  port = event.ports[0];
  port.onmessage = ({ data }) => {
    if ("channel" in data) {
      (messages[data.channel] ??= []).push(data.message);
      return;
    }
    const call = waiting.get(data.id);
    waiting.delete(data.id);
    call?.(data.ok ? { ok: true, value: data.value } : { ok: false, error: data.error });
  };
  gotPort(event.data.label);
});
document.dispatchEvent(new Event("tovra-bridge-hello"));

window.testBridge = {
  ready,
  hasPort: () => port !== null,
  messages,
  // Resolves with {ok, value} or {ok: false, error}: the test looks at both.
  invoke(cmd, args) {
    const id = next++;
    port.postMessage({ id, cmd, args });
    return new Promise((resolve) => waiting.set(id, resolve));
  },
};
