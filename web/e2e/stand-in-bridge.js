// Injected before the page loads: answers the page's bridge handshake as the shell's bridge
// script does, with a small scripted engine behind it. Tests drive it through window.__standIn.
(() => {
  const themes = {
    day: { appearance: "light", colors: { background: "#fdfcf8", accent: "#3f6fd8" }, tokens: {}, css: "" },
    night: { appearance: "dark", colors: { background: "#101114", accent: "#9aa6ff" }, tokens: {}, css: "" },
  };
  const answers = {
    "modules.subscribe": { modules: [] },
    "jobs.subscribe": { jobs: [], runs: [] },
    "layouts.subscribe": { layouts: { main: { root: { type: "block", id: "main", content: { target: true } } } }, problems: {} },
    "keys.subscribe": { keys: {}, problem: null },
    "themes.subscribe": { themes, problems: {}, choice: "night", choiceProblem: null },
    "agents.subscribe": { agent: null, models: [], experience: {}, problem: null },
    "language.subscribe": { language: "en", chosen: null, system: "en", copy: { app: {}, modules: {} } },
    "builder.subscribe": { underConstruction: [], built: true },
  };
  const calls = [];
  const open = new Map();
  let nextId = 1;
  let windowState = { openLinks: {}, lastLinks: {}, layout: null, hiddenBlocks: {}, shared: {}, setAside: {}, appearance: "dark" };
  let node = null;
  // Answers go back a task later, as the shell's do after their round trip.
  const later = new MessageChannel();
  later.port1.onmessage = ({ data }) => {
    node.setAttribute("data-answer", JSON.stringify(data));
    node.dispatchEvent(new Event("tovra-bridge-answer"));
  };
  const tell = (data) => later.port2.postMessage(data);

  const engine = {
    engine_call({ method }) {
      if (method === "version") return { result: "0.0.0-e2e", took: null };
      if (method === "app.recover") return { result: { setAside: [] }, took: null };
      return { result: null, took: null };
    },
    engine_subscribe({ method, channel }) {
      const id = nextId++;
      open.set(id, { method, channel });
      return { id, result: answers[method] ?? null, took: null };
    },
    engine_unsubscribe({ id }) {
      open.delete(id);
      return null;
    },
    window_state_read: () => windowState,
    window_state_write({ state }) {
      windowState = state;
      return null;
    },
    set_window_theme: () => null,
    set_webview_zoom: () => null,
  };

  window.__standIn = {
    calls,
    /** Handshakes the page began: one per load. */
    hellos: 0,
    answers,
    /** Sends an event to every open subscription of the method, and keeps it as the method's answer. */
    push(method, params) {
      answers[method] = params;
      const batch = [...open.values()].filter((sub) => sub.method === method).map((sub) => [sub.channel, { event: "message", params }]);
      if (batch.length) tell({ channels: batch });
    },
    state: () => windowState,
  };
  window.__problems = [];
  document.addEventListener("securitypolicyviolation", (event) => {
    window.__problems.push(`policy: ${event.violatedDirective} ${event.blockedURI}`);
  });
  // Browsers driven without a console feed report page errors here.
  window.addEventListener("error", (event) => window.__problems.push(`error: ${event.message}`));
  window.addEventListener("unhandledrejection", (event) => window.__problems.push(`rejection: ${event.reason}`));
  const consoleError = console.error.bind(console);
  console.error = (...args) => {
    window.__problems.push(`console: ${args.join(" ")}`);
    consoleError(...args);
  };

  document.addEventListener("tovra-bridge-hello", (event) => {
    window.__standIn.hellos += 1;
    const given = event.relatedTarget;
    if (node || !(given instanceof Element) || given.isConnected) return;
    node = given;
    node.addEventListener("tovra-bridge-call", () => {
      const { id, cmd, args } = JSON.parse(node.getAttribute("data-call"));
      node.removeAttribute("data-call");
      // A test may answer some calls itself (see window.__standIn.answerCall).
      const own = window.__standIn.answerCall?.(cmd, args);
      if (own) {
        calls.push(own.refused ? { cmd, args, refused: true } : { cmd, args });
        tell({ id, ...own.reply });
        return;
      }
      calls.push({ cmd, args });
      const handler = engine[cmd];
      if (!handler) tell({ id, ok: false, error: `not granted: ${cmd}` });
      else tell({ id, ok: true, value: handler(args ?? {}) });
    });
    node.setAttribute("data-label", "main");
  });
})();
