"""A small demo of module views for people running the app against the stand-in engine.

Two modules: "notes" (a list in a side block, a note and a day page in the target, and the view
the layout shows while the app starts) and "clock" (a face shown inside the day page through a
slot). The view code is compiled JavaScript, as the engine sends it: ES modules that import the
page's host modules by their "tovra-host:" names.
"""

from __future__ import annotations

import itertools
from typing import Any

import demo

_NOTES_LIST = r"""
import { jsx, jsxs } from "tovra-host:react/jsx-runtime";
import { useRows, useCollection, useApp, useCommand, useCopy, useShared } from "tovra-host:@tovra/module-sdk";
import { Icon } from "tovra-host:@tovra/ui";

// The places the target block shows besides notes, each when its module is there.
const PLACES = [
  { shows: "notes/today", word: "places.today", icon: "sun", link: { module: "notes", view: "today" } },
  { shows: "chat/helper", word: "places.helper", icon: "sparkles", link: { module: "chat", view: "helper" } },
  { shows: "kit/gallery", word: "places.gallery", icon: "layout-grid", link: { module: "kit", view: "gallery" } },
];

export default function NotesList() {
  const rows = useRows("notes", {});
  const notes = useCollection("notes");
  const app = useApp();
  const copy = useCopy();
  // What the target block shows, as its views tell it.
  const [shown] = useShared("demo.shown", null);
  const add = () => {
    const title = "Note " + ((rows ? rows.length : 0) + 1);
    notes.insert({ title, body: "Written just now." });
  };
  useCommand("add", add);
  const open = (link) => app.run("link.open", link);
  const places = PLACES.filter((place) => app.views.some((view) => view.module === place.link.module && view.view === place.link.view));
  const all = rows || [];
  return jsxs("nav", { className: "notes-list", "aria-label": copy("list.label"), children: [
    jsx("div", { className: "notes-places", children: places.map((place) => jsxs("button", {
      type: "button",
      className: "notes-entry",
      "aria-current": shown === place.shows ? "page" : undefined,
      onClick: () => open(place.link),
      children: [jsx(Icon, { name: place.icon }), jsx("span", { children: copy(place.word) })],
    }, place.shows)) }),
    jsx("h2", { children: copy("list.title") }),
    rows === undefined ? jsx("p", { className: "notes-loading", children: copy("list.loading") }) : null,
    jsx("ul", { children: all.map((row) => jsx("li", { children: jsx("button", {
      type: "button",
      className: "notes-entry",
      title: row.title,
      "aria-current": shown === "notes/note:" + row.id ? "page" : undefined,
      onClick: () => open({ module: "notes", view: "note", props: { id: String(row.id) } }),
      children: jsx("span", { children: row.title }),
    }) }, row.id)) }),
    jsx("button", { type: "button", className: "notes-add", onClick: add, children: "Add a note" }),
  ] });
}
"""

_NOTES_LIST_CSS = """
.notes-list { padding: 12px; display: flex; flex-direction: column; gap: 2px; min-width: 0; }
.notes-list h2 { margin: 16px 8px 4px; font-size: 0.75rem; font-weight: 600; letter-spacing: 0.04em; text-transform: uppercase; color: var(--color-muted); }
.notes-places { display: flex; flex-direction: column; gap: 2px; }
.notes-list ul { list-style: none; margin: 0 0 8px; padding: 0; display: flex; flex-direction: column; gap: 2px; }
.notes-list .notes-entry { display: flex; align-items: center; gap: 8px; width: 100%; min-width: 0; min-height: 30px; padding: 4px 8px; border: 0; background: none; color: inherit;
  font-weight: 400; text-align: start; border-radius: 6px; white-space: nowrap; }
.notes-list .notes-entry > span { flex: 1; min-width: 0; overflow: hidden; text-overflow: ellipsis; }
.notes-list .notes-entry > .ui-icon { flex: none; color: var(--color-muted); }
.notes-list .notes-entry:hover { background: var(--color-hover); }
.notes-list .notes-entry[aria-current="page"] { background: var(--color-selected); font-weight: 500; }
.notes-list .notes-entry[aria-current="page"] > .ui-icon { color: var(--color-accent); }
.notes-loading { margin: 0 8px; color: var(--color-muted); }
.notes-add { align-self: flex-start; margin-inline-start: 8px; }
"""

# Each view of the target block tells the list that it is the one shown (the target keeps a few
# views drawn but hidden, so a view says so when it becomes the shown one).
SHOWN_HERE = r"""
function useShownHere(here, name) {
  const [, setShown] = useShared("demo.shown", null);
  useEffect(() => {
    if (here) setShown(name);
  }, [here, name, setShown]);
}
// Only this reads the target's link, so opening another view draws nothing else of a view.
function ShownHere({ module, view, id, name }) {
  const target = useTargetLink();
  const here = !!target && target.module === module && target.view === view && (id === undefined || String(target.props?.id) === String(id));
  useShownHere(here, name);
  return null;
}
"""

_NOTE = r"""
import { jsx, jsxs } from "tovra-host:react/jsx-runtime";
import { useRows, useApp, useCopy, useEffect, useShared, useTargetLink } from "tovra-host:@tovra/module-sdk";
__SHOWN_HERE__
export default function Note({ id }) {
  const rows = useRows("notes", { where: { id } });
  const app = useApp();
  const copy = useCopy();
  const row = rows && rows.find((entry) => String(entry.id) === String(id));
  return jsxs("article", { className: "note", children: [
    jsx(ShownHere, { module: "notes", view: "note", id, name: "notes/note:" + id }),
    jsx("h1", { children: row ? row.title : copy("note.untitled") }),
    jsx("p", { children: row ? row.body : copy("note.missing") }),
    jsx("button", { type: "button", onClick: () => app.run("link.toggle", { module: "notes", view: "note", props: { id } }), children: copy("note.back") }),
  ] });
}
""".replace("__SHOWN_HERE__", SHOWN_HERE)

_NOTE_CSS = """
.note { padding: 24px; display: grid; gap: 12px; justify-items: start; max-width: 720px; }
.note h1 { margin: 0; font-size: 1.5rem; overflow-wrap: anywhere; }
.note p { margin: 0; white-space: pre-wrap; overflow-wrap: anywhere; }
"""

_TODAY = r"""
import { jsx, jsxs } from "tovra-host:react/jsx-runtime";
import { useAnswer, useCopy, useEffect, useShared, useState, useTargetLink, View } from "tovra-host:@tovra/module-sdk";
__SHOWN_HERE__
export default function Today() {
  const summary = useAnswer("summary", {});
  const copy = useCopy();
  const [count, setCount] = useState(0);
  return jsxs("section", { className: "today", children: [
    jsx(ShownHere, { module: "notes", view: "today", name: "notes/today" }),
    jsx("h1", { children: copy("today.title") }),
    jsx("p", { className: "today-demo", children: copy("today.demo") }),
    jsx("p", { className: "today-summary", children: summary.loading ? copy("today.counting") : summary.answer ? summary.answer.text : "" }),
    jsx("button", { type: "button", onClick: () => setCount(count + 1), children: copy("today.pressed", { count }) }),
    jsx(View, { of: "clock/face" }),
  ] });
}
""".replace("__SHOWN_HERE__", SHOWN_HERE)

_TODAY_CSS = ".today { padding: 24px; display: grid; gap: 12px; justify-items: start; max-width: 720px; }"

# The layout's starting view, shown while the app starts: the window's shape in quiet bars (its
# words come with the module, which the app has not heard yet). It draws with React alone, so the
# app shows it without waiting for the kit.
_STARTING = r"""
import { jsx, jsxs } from "tovra-host:react/jsx-runtime";
const bar = (kind) => jsx("span", { className: "starting-bar starting-" + kind });
export default function Starting() {
  return jsxs("div", { className: "starting", "aria-hidden": "true", children: [
    jsxs("div", { className: "starting-side", children: [bar("place"), bar("place"), bar("place"), bar("heading"), bar("note"), bar("note")] }),
    jsxs("div", { className: "starting-main", children: [bar("title"), bar("line"), bar("short"), bar("button")] }),
  ] });
}
"""

_STARTING_CSS = """
.starting { position: absolute; inset: 0; display: flex; }
.starting-side { width: 240px; flex: none; padding: 20px 20px; display: flex; flex-direction: column; gap: 14px;
  background: var(--color-surface); border-inline-end: 1px solid var(--color-border); }
.starting-main { flex: 1; padding: 36px 32px; display: flex; flex-direction: column; gap: 16px; }
.starting-bar { display: block; height: 12px; border-radius: 6px; background: var(--color-selected); }
.starting-place { width: 60%; }
.starting-heading { width: 30%; margin-top: 14px; height: 10px; }
.starting-note { width: 45%; }
.starting-title { width: 120px; height: 24px; }
.starting-line { width: min(560px, 80%); }
.starting-short { width: 140px; }
.starting-button { width: 120px; height: 28px; }
"""

# The notes module's words, with the plural forms the app's words use.
_NOTES_COPY = {
    "en": {
        "list.label": "Places and notes",
        "list.title": "Notes",
        "list.loading": "Loading…",
        "places.today": "Today",
        "places.helper": "Helper",
        "places.gallery": "Kit gallery",
        "note.untitled": "A note",
        "note.missing": "This note is not stored yet.",
        "note.back": "Back",
        "today.title": "Today",
        "today.demo": "Demo engine: this app runs with a stand-in for its engine, which serves these sample notes.",
        "today.counting": "Counting notes…",
        "today.pressed": {"one": "Pressed {count} time", "other": "Pressed {count} times"},
    },
    "sv": {
        "list.label": "Platser och anteckningar",
        "list.title": "Anteckningar",
        "list.loading": "Hämtar…",
        "places.today": "I dag",
        "places.helper": "Hjälpen",
        "places.gallery": "Komponentgalleri",
        "note.untitled": "En anteckning",
        "note.missing": "Den här anteckningen är inte sparad än.",
        "note.back": "Tillbaka",
        "today.title": "I dag",
        "today.demo": "Demomotor: appen körs med en ersättare för sin motor, som visar de här exempelanteckningarna.",
        "today.counting": "Räknar anteckningar…",
        "today.pressed": {"one": "Tryckt {count} gång", "other": "Tryckt {count} gånger"},
    },
}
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
                "note": _view("Note", _NOTE, _NOTE_CSS, {"id": {"description": "The note to show.", "kind": "value", "required": True, "schema": {"type": "string"}}}),
                "today": _view("Today", _TODAY, _TODAY_CSS),
                "starting": _view("Starting", _STARTING, _STARTING_CSS),
            },
            # Its day page shows the clock's face.
            "uses": ["clock"],
            "copy": _NOTES_COPY,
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
    # Shown while the app starts, from what the last run kept.
    "starting": {"module": "notes", "view": "starting"},
    "root": {
        "id": "root",
        "type": "row",
        "children": [
            {"id": "side", "type": "block", "resizable": True, "size": {"px": 240}, "content": {"module": "notes", "view": "list"}},
            # The target takes the room the notes leave, whatever its view's content.
            {"id": "main", "type": "block", "size": {"weight": 1}, "content": {"target": True, "start": {"module": "notes", "view": "today"}}},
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
