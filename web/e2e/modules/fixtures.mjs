// Module views as the engine sends them: compiled ES modules naming the host modules.
export const counterView = (label, command = "") => `
import { jsx, jsxs } from "tovra-host:react/jsx-runtime";
import { useState, useCommand } from "tovra-host:@tovra/module-sdk";
export default function Counter() {
  const [count, setCount] = useState(0);
  useCommand(${JSON.stringify(command || "none")}, () => setCount((n) => n + 1));
  console.log("drawn");
  return jsxs("div", { children: [
    jsx("p", { className: "note", children: ${JSON.stringify(label)} }),
    jsx("button", { className: "count", onClick: () => setCount(count + 1), children: "Count " + count }),
  ] });
}`;

export const crashingView = `
export default function Crash() { throw new Error("drawing failed"); }`;

export const brokenView = `export default function (`;

export function notesModule(views) {
  return { id: "notes", build: { name: "Notes", views }, issues: [], missingConnectors: [], keeps: {} };
}

export const layout = {
  starting: { module: "notes", view: "detail" },
  keys: { "mod+h": { command: "block.toggle", args: { id: "side" } }, "mod+j": "notes.bump", "mod+k": { command: "block.fold", args: { id: "side" } } },
  root: {
    id: "root",
    type: "row",
    children: [
      { id: "side", type: "block", resizable: true, size: { px: 240 }, content: { module: "notes", view: "list" } },
      { id: "main", type: "block", content: { target: true, start: { module: "notes", view: "detail" } } },
    ],
  },
  floating: [],
};

/** Runs in the page after the stand-in bridge: sets its answers and lets tests refuse engine methods. */
export function prepare({ modules, layout, agents, jobs, callAnswers }) {
  window.__standIn.answers["modules.subscribe"] = { modules };
  if (agents) window.__standIn.answers["agents.subscribe"] = agents;
  if (jobs) window.__standIn.answers["jobs.subscribe"] = { jobs, runs: [] };
  const answered = callAnswers ?? {};
  window.__standIn.answers["layouts.subscribe"] = { layouts: { main: layout }, problems: {} };
  window.__refuse = new Set();
  window.__standIn.answerCall = (cmd, args) => {
    const method = cmd === "engine_call" ? args?.method : undefined;
    if (method && Object.hasOwn(answered, method) && !window.__refuse.has(method))
      return { reply: { ok: true, value: { result: answered[method], took: null } } };
    if (method && window.__refuse.has(method)) return { refused: true, reply: { ok: false, error: { message: "refused" } } };
    return undefined;
  };
}

// A view with a kit button bound to a command, so its key hint shows.
export const hintedView = `
import { jsx } from "tovra-host:react/jsx-runtime";
import { Button } from "tovra-host:@tovra/ui";
export default function Hinted() {
  return jsx(Button, { className: "hinted", command: "block.toggle", args: { id: "side" }, children: "Toggle" });
}`;

export const builderModule = {
  id: "builder",
  build: { name: "Builder", views: { chat: { title: "Builder", hash: "b1", provides: ["builder"], code: `
import { jsx } from "tovra-host:react/jsx-runtime";
import { useShared } from "tovra-host:@tovra/module-sdk";
export default function Chat() {
  const [draft] = useShared("builder.draft", "");
  return jsx("pre", { className: "draft", children: draft });
}` } } },
  issues: [],
  missingConnectors: [],
  keeps: {},
};

// A new app's layout: a target and the builder's hidden block.
export const newAppLayout = {
  root: {
    id: "root",
    type: "row",
    children: [
      { id: "main", type: "block", content: { target: true } },
      { id: "build", type: "block", hidden: true, size: { px: 320 }, content: { module: "builder", view: "chat" } },
    ],
  },
  floating: [],
};

export const layoutWithBuilder = {
  ...layout,
  root: { ...layout.root, children: [...layout.root.children, { id: "build", type: "block", hidden: true, content: { module: "builder", view: "chat" } }] },
};

// A view that opens a kit dialog.
export const askingView = (name) => `
import { jsx, jsxs } from "tovra-host:react/jsx-runtime";
import { useState } from "tovra-host:@tovra/module-sdk";
import { Dialog } from "tovra-host:@tovra/ui";
export default function Asking() {
  const [open, setOpen] = useState(false);
  return jsxs("div", { children: [
    jsx("button", { className: "ask", onClick: () => setOpen(true), children: "Ask" }),
    jsx(Dialog, { open, onClose: () => setOpen(false), title: ${JSON.stringify(name)}, children: jsx("p", { className: "asked", children: "Sure?" }) }),
  ] });
}`;

export const coverLayout = {
  ...layout,
  root: {
    id: "root",
    type: "row",
    children: [
      { id: "side", type: "block", ownDocument: true, size: { px: 240 }, content: { module: "notes", view: "list" } },
      { id: "main", type: "block", content: { target: true, start: { module: "notes", view: "detail" } } },
      { id: "build", type: "block", size: { px: 300 }, content: { module: "builder", view: "chat" } },
      { id: "gear", type: "block", size: { px: 48 }, content: { frame: "gear" } },
    ],
  },
};

// A view of another module that draws, beside its own counter, whatever function it is handed.
export const widgetsModule = {
  id: "widgets",
  build: {
    name: "Widgets",
    views: {
      frame: {
        title: "Frame",
        hash: "w1",
        props: { draw: { kind: "code", required: false, schema: {} } },
        code: `
import { jsx, jsxs } from "tovra-host:react/jsx-runtime";
import { useState, Slot } from "tovra-host:@tovra/module-sdk";
export default function Frame({ draw }) {
  const [count, setCount] = useState(0);
  return jsxs("div", { className: "widget-frame", children: [
    jsx("button", { className: "widget-count", onClick: () => setCount(count + 1), children: "Widget " + count }),
    jsx(Slot, { fill: draw }),
  ] });
}`,
      },
    },
  },
  issues: [],
  missingConnectors: [],
  keeps: {},
};

// Hands the widget a drawing function that throws.
export const slotHostView = `
import { jsx, jsxs } from "tovra-host:react/jsx-runtime";
import { View } from "tovra-host:@tovra/module-sdk";
export default function Host() {
  return jsxs("div", { children: [
    jsx("p", { className: "note", children: "Host here" }),
    jsx(View, { of: "widgets/frame", draw: () => { throw new Error("drawing failed in a slot"); } }),
  ] });
}`;

// Buttons that run app commands, as a palette or a view's own buttons would.
export const commanderView = `
import { jsx, jsxs } from "tovra-host:react/jsx-runtime";
import { useApp } from "tovra-host:@tovra/module-sdk";
export default function Commander() {
  const app = useApp();
  const button = (name, command, args) => jsx("button", { className: name, onClick: () => app.run(command, args), children: name });
  return jsxs("div", { children: [
    button("run-job", "job.run", { module: "notes", job: "sync", title: "Sync" }),
    button("own-settings", "settings.open", { bundled: true }),
  ] });
}`;
