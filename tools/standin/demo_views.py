"""A small demo of module views for people running the app against the stand-in engine.

Two modules: "notes" (a list in a side block, a note and a day page in the target) and "clock"
(a face shown inside the day page through a slot). The view code is compiled JavaScript, as the
engine sends it: ES modules that import the page's host modules by their "tovra-host:" names.
"""

from __future__ import annotations

import itertools
from typing import Any

import demo

_NOTES_LIST = r"""
import { jsx, jsxs } from "tovra-host:react/jsx-runtime";
import { useRows, useCollection, useApp, useCommand } from "tovra-host:@tovra/module-sdk";

export default function NotesList() {
  const rows = useRows("notes", {});
  const notes = useCollection("notes");
  const app = useApp();
  const add = () => {
    const title = "Note " + ((rows ? rows.length : 0) + 1);
    notes.insert({ title, body: "Written just now." });
  };
  useCommand("add", add);
  const all = rows || [];
  return jsxs("nav", { className: "notes-list", children: [
    jsx("h2", { children: "Notes" }),
    rows === undefined ? jsx("p", { children: "Loading…" }) : null,
    jsx("ul", { children: all.map((row) => jsx("li", { children: jsx("button", {
      type: "button",
      onClick: () => app.run("link.open", { module: "notes", view: "note", props: { id: String(row.id) } }),
      children: row.title,
    }) }, row.id)) }),
    jsx("button", { type: "button", className: "notes-add", onClick: add, children: "Add a note" }),
    jsx("button", { type: "button", className: "notes-add", onClick: () => app.run("link.open", { module: "kit", view: "gallery" }), children: "Kit gallery" }),
  ] });
}
"""

_NOTES_LIST_CSS = """
.notes-list { padding: 12px; }
.notes-list ul { list-style: none; margin: 0 0 12px; padding: 0; }
.notes-list li button { width: 100%; text-align: start; padding: 6px 8px; border: 0; background: none; color: inherit; border-radius: 6px; }
.notes-list li button:hover { background: color-mix(in srgb, currentColor 8%, transparent); }
.notes-add + .notes-add { margin-inline-start: 8px; }
"""

_NOTE = r"""
import { jsx, jsxs } from "tovra-host:react/jsx-runtime";
import { useRows, useApp } from "tovra-host:@tovra/module-sdk";

export default function Note({ id }) {
  const rows = useRows("notes", { where: { id } });
  const app = useApp();
  const row = rows && rows.find((entry) => String(entry.id) === String(id));
  return jsxs("article", { className: "note", children: [
    jsx("h1", { children: row ? row.title : "A note" }),
    jsx("p", { children: row ? row.body : "This note is not stored yet." }),
    jsx("button", { type: "button", onClick: () => app.run("link.toggle", { module: "notes", view: "note", props: { id } }), children: "Back" }),
  ] });
}
"""

_TODAY = r"""
import { jsx, jsxs } from "tovra-host:react/jsx-runtime";
import { useAnswer, useState, View } from "tovra-host:@tovra/module-sdk";

export default function Today() {
  const summary = useAnswer("summary", {});
  const [count, setCount] = useState(0);
  return jsxs("section", { className: "today", children: [
    jsx("h1", { children: "Today" }),
    jsx("p", { className: "today-demo", children: "Demo engine: this app runs with a stand-in for its engine, which serves these sample notes." }),
    jsx("p", { className: "today-summary", children: summary.loading ? "Counting notes…" : summary.answer ? summary.answer.text : "" }),
    jsx("button", { type: "button", onClick: () => setCount(count + 1), children: "Pressed " + count + " times" }),
    jsx(View, { of: "clock/face" }),
  ] });
}
"""

_TODAY_CSS = ".today { padding: 24px; display: grid; gap: 12px; justify-items: start; }"

_CLOCK = r"""
import { jsx } from "tovra-host:react/jsx-runtime";
import { useEffect, useState } from "tovra-host:@tovra/module-sdk";
import { timeOf } from "tovra-host:@tovra/ui";

export default function Face() {
  const [text, setText] = useState(() => timeOf(new Date()));
  useEffect(() => {
    // The face shows minutes: it wakes when the next minute begins, not every second.
    let timer;
    const tick = () => {
      const now = new Date();
      setText(timeOf(now));
      timer = setTimeout(tick, 60000 - (now.getTime() % 60000) + 20);
    };
    tick();
    return () => clearTimeout(timer);
  }, []);
  return jsx("p", { className: "clock-face", children: text });
}
"""

_CLOCK_CSS = ".clock-face { font-variant-numeric: tabular-nums; font-size: 2rem; margin: 0; }"

_hashes = itertools.count(1)


def _view(title: str, code: str, css: str | None = None, props: dict | None = None) -> dict:
    view = {"title": title, "description": title, "hash": f"demo-{next(_hashes)}", "code": code, "props": props or {}, "provides": []}
    if css:
        view["css"] = css
    return view


MODULES = [
    {
        "id": "notes",
        "build": {
            "name": {"en": "Notes", "sv": "Anteckningar"},
            "views": {
                "list": _view("Notes", _NOTES_LIST, _NOTES_LIST_CSS),
                "note": _view("Note", _NOTE, None, {"id": {"description": "The note to show.", "kind": "value", "required": True, "schema": {"type": "string"}}}),
                "today": _view("Today", _TODAY, _TODAY_CSS),
            },
            "uses": [],
            "keys": {"mod+shift+n": {"command": "notes.add", "title": "Add a note"}},
        },
        "issues": [],
        "missingConnectors": [],
        "keeps": {"notes.*": {}},
    },
    {
        "id": "clock",
        "build": {"name": "Clock", "views": {"face": _view("Clock", _CLOCK, _CLOCK_CSS)}, "uses": []},
        "issues": [],
        "missingConnectors": [],
        "keeps": {},
    },
]

LAYOUT = {
    "keys": {"mod+b": {"command": "block.toggle", "args": {"id": "side"}, "title": "Show or hide the notes"}},
    "root": {
        "id": "root",
        "type": "row",
        "children": [
            {"id": "side", "type": "block", "resizable": True, "size": {"px": 240}, "content": {"module": "notes", "view": "list"}},
            {"id": "main", "type": "block", "content": {"target": True, "start": {"module": "notes", "view": "today"}}},
        ],
    },
    "floating": [],
}

NOTES = [
    {"id": "1", "title": "Groceries", "body": "Oat milk, apples, rye bread."},
    {"id": "2", "title": "Ideas", "body": "A shelf for the hallway."},
]


def _modules(_params: Any) -> Any:
    return {"modules": MODULES}


def _layouts(_params: Any) -> Any:
    return {"layouts": {"main": LAYOUT}, "problems": {}}


def _matching(params: Any, rows: list[dict]) -> list[dict]:
    """The demo's rows a store.subscribe request asks for: its `where` compares fields for equality."""
    if not (isinstance(params, dict) and params.get("module") == "notes" and params.get("collection") == "notes"):
        return []
    query = params.get("query")
    where = query.get("where") if isinstance(query, dict) else None
    if not isinstance(where, dict):
        return list(rows)
    return [row for row in rows if all(row.get(key) == value for key, value in where.items())]


def _rows(params: Any) -> Any:
    return {"rows": _matching(params, NOTES)}


def _insert(params: Any) -> Any:
    values = params.get("values", {}) if isinstance(params, dict) else {}
    if not isinstance(values, dict):
        raise demo.DemoError("values must be an object.")
    before = list(NOTES)
    row = {**values, "id": str(len(NOTES) + 1)}
    NOTES.append(row)

    # Each open row subscription hears of the new row when its query takes it, at its end.
    def change(sub_params: Any) -> Any:
        if not _matching(sub_params, [row]):
            return None
        return {"rows": [row], "order": {"at": len(_matching(sub_params, before)), "remove": [], "ids": [row["id"]]}}

    demo.push("store.subscribe", change, {"module": "notes", "collection": "notes"})
    demo.push("modules.watchAnswer", _summary({"module": "notes", "action": "summary"}), {"module": "notes", "action": "summary"})
    return row


def _summary(params: Any) -> Any:
    if isinstance(params, dict) and params.get("module") == "notes" and params.get("action") == "summary":
        return {"answer": {"text": f"{len(NOTES)} notes are stored."}}
    return {"error": "No such action in the demo."}


def _watch_answer(params: Any) -> Any:
    # A watched answer stays open for later answers, like a subscription. Its first answer is only
    # the baseline ("working on it"); the answer itself comes as a message.
    return demo.Answer({"loading": True}, events=[_summary(params)], subscription=True)


def _quiet(_params: Any) -> Any:
    return None


def register() -> None:
    demo.HANDLERS.update({
        "modules.subscribe": _modules,
        "layouts.subscribe": _layouts,
        "store.subscribe": _rows,
        "store.insert": _insert,
        "modules.watchAnswer": _watch_answer,
        "logs.write": _quiet,
        "layouts.width": _quiet,
        "layouts.fold": _quiet,
    })


register()

# After the views are registered: the gallery adds its own to them.
import demo_gallery  # noqa: E402,F401
import demo_chat  # noqa: E402,F401  the helper conversation
