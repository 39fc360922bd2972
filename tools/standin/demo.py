"""Demo data served by the stand-in engine when no test rule covers a method.

Interface (kept small on purpose):

- ``HANDLERS`` maps a method name to a function ``handler(params)``. ``params`` is the
  request's "params" value, or ``None`` when the request had none.
- A handler returns either a plain JSON-able value (the answer's "result"), or an
  ``Answer`` when it also wants to send events or choose whether the stream stays open.
- A handler that raises ``DemoError(message, data=None)`` makes the stand-in answer with an
  engine error carrying that message (and "data" when given).
- Register with the ``@handler("method.name")`` decorator or by assigning into ``HANDLERS``.
- A handler may call ``push(method, params, match=None)`` to send an event to the open
  subscriptions of ``method`` whose request params hold ``match``; the stand-in sends these
  right after the handler's own answer. ``params`` may be a function of the subscription's
  request params that gives the event's params, or ``None`` to send that subscription nothing.

Whether a request is a subscription is decided by the stand-in: "shell.attach" and every
method ending in ".subscribe" are, unless ``Answer.subscription`` says otherwise. For a
subscription, ``Answer.events`` are sent right after the answer and the stream stays open;
later events come from tests through the control socket.
"""

from __future__ import annotations

import os
from dataclasses import dataclass, field
from typing import Any, Callable


@dataclass
class Answer:
    result: Any = None
    events: list[Any] = field(default_factory=list)
    subscription: bool | None = None  # None: decided by the method name


class DemoError(Exception):
    def __init__(self, message: str, data: Any = None):
        super().__init__(message)
        self.message = message
        self.data = data


HANDLERS: dict[str, Callable[[Any], Any]] = {}

# Events handlers asked for, sent by the stand-in after the current answer: (method, params, match).
PUSHED: list[tuple[str, Any, Any]] = []


def push(method: str, params: Any, match: Any = None) -> None:
    PUSHED.append((method, params, match))


def take_pushed() -> list[tuple[str, Any, Any]]:
    taken = list(PUSHED)
    PUSHED.clear()
    return taken


def handler(method: str):
    def register(fn: Callable[[Any], Any]) -> Callable[[Any], Any]:
        HANDLERS[method] = fn
        return fn

    return register


# --- what the page opens at start ------------------------------------------------------------
# The page reads "version" as a text; the start subscriptions answer with the whole current
# value in the shapes the page expects.

VERSION = "0.0.0-standin"


@handler("version")
def version(_params: Any) -> Any:
    return VERSION


def _system_language() -> str:
    tag = os.environ.get("TOVRA_SYSTEM_LANGUAGE") or "en"
    return tag if tag.replace("-", "").isalnum() else "en"


# The person's choices live as long as this process, like an engine without its files.
STATE: dict[str, Any] = {
    "chosen_language": None,
    "theme_choice": {"light": "daylight", "dark": "evening"},
}

# Extra app words the engine sends with the language: the demo's module names, in both languages.
APP_COPY = {
    "en": {"engine.demo.notes": "Notes", "engine.demo.today": "Today"},
    "sv": {"engine.demo.notes": "Anteckningar", "engine.demo.today": "I dag"},
}

# The shell's own words (its menus and failure titles), as the engine sends them with the language.
WINDOW_WORDS = {
    "en": {
        "show": "Show",
        "quit": "Quit Tovra",
        "closeWindow": "Close Window",
        "didNotWork": "{label} did not work",
        "couldNotOpen": "Could not open {label}",
        "settings": "Settings…",
        "builder": "Builder",
        "troubleshoot": "Troubleshoot",
        "bundledSettings": "Open Settings without my changes",
        "bundledBuilder": "Open Builder without my changes",
        "recover": "Bring back the app's shortcuts and layout",
    },
    "sv": {
        "show": "Visa",
        "quit": "Avsluta Tovra",
        "closeWindow": "Stäng fönster",
        "didNotWork": "{label} fungerade inte",
        "couldNotOpen": "Kunde inte öppna {label}",
        "settings": "Inställningar…",
        "builder": "Byggaren",
        "troubleshoot": "Felsök",
        "bundledSettings": "Öppna Inställningar utan mina ändringar",
        "bundledBuilder": "Öppna Byggaren utan mina ändringar",
        "recover": "Ta tillbaka appens kortkommandon och layout",
    },
}


def _window_words(tag: str) -> dict[str, str]:
    """The words of the most specific part of the tag that has them ("sv-SE" gives sv), else English."""
    parts = tag.split("-")
    for end in range(len(parts), 0, -1):
        words = WINDOW_WORDS.get("-".join(parts[:end]).lower())
        if words:
            return dict(words)
    return dict(WINDOW_WORDS["en"])


THEMES = {
    "daylight": {
        "appearance": "light",
        "colors": {"accent": "#3f6fd8", "accent-fill": "#3f6fd8"},
        "tokens": {"--radius-lg": "10px"},
        "css": "",
    },
    "evening": {
        "appearance": "dark",
        "colors": {"accent": "#9aa6ff", "background": "#101114"},
        "tokens": {},
        "css": "",
    },
    "paper": {
        "appearance": "light",
        "colors": {"background": "#fbf8f1", "surface": "#f4efe4", "accent": "#8a5a2b"},
        "tokens": {},
        "css": "",
    },
}

MAIN_LAYOUT = {
    "root": {
        "type": "row",
        "id": "root",
        "children": [
            {"type": "block", "id": "main", "content": {"target": True}, "size": {"weight": 1}},
            {"type": "block", "id": "gear", "content": {"frame": "gear"}, "size": {"px": 48}},
        ],
    },
    "floating": [],
}


@handler("language.subscribe")
def language(_params: Any) -> Any:
    system = _system_language()
    chosen = STATE["chosen_language"]
    shown = chosen or system
    return {
        "language": shown,
        "chosen": chosen,
        "system": system,
        "copy": {"app": APP_COPY, "modules": {}},
        "window": _window_words(shown),
    }


@handler("language.choose")
def language_choose(params: Any) -> Any:
    value = params.get("language") if isinstance(params, dict) else None
    if value is not None and not (isinstance(value, str) and value.replace("-", "").isalnum()):
        raise DemoError("That is not a language tag.")
    STATE["chosen_language"] = None if value in (None, "system") else value
    push("language.subscribe", language(None))
    return None


@handler("themes.subscribe")
def themes(_params: Any) -> Any:
    return {"themes": THEMES, "problems": {}, "choice": STATE["theme_choice"], "choiceProblem": None}


@handler("themes.switch")
def themes_switch(params: Any) -> Any:
    name = params.get("name") if isinstance(params, dict) else None
    if name not in THEMES:
        raise DemoError(f'There is no theme "{name}".')
    STATE["theme_choice"] = name
    push("themes.subscribe", themes(None))
    return None


@handler("themes.followSystem")
def themes_follow(_params: Any) -> Any:
    STATE["theme_choice"] = {"light": "daylight", "dark": "evening"}
    push("themes.subscribe", themes(None))
    return None


@handler("modules.subscribe")
def modules(_params: Any) -> Any:
    return {"modules": []}


@handler("jobs.subscribe")
def jobs(_params: Any) -> Any:
    return {"jobs": [], "runs": []}


@handler("layouts.subscribe")
def layouts(_params: Any) -> Any:
    return {"layouts": {"main": MAIN_LAYOUT}, "problems": {}}


@handler("keys.subscribe")
def keys(_params: Any) -> Any:
    return {"keys": {}, "problem": None}


AGENTS: dict[str, Any] = {"agent": None, "experience": {}}
PROVIDERS = ("claude", "openai", "claude-code")


@handler("agents.subscribe")
def agents(_params: Any) -> Any:
    return {"agent": AGENTS["agent"], "models": [], "experience": AGENTS["experience"], "problem": None}


@handler("agents.connect")
def agents_connect(params: Any) -> Any:
    """A key is taken when it starts with "sk-"; Claude Code takes none."""
    provider = params.get("provider") if isinstance(params, dict) else None
    if provider not in PROVIDERS:
        raise DemoError("provider must be claude, openai or claude-code.")
    key = params.get("key")
    if provider != "claude-code" and not (isinstance(key, str) and key.startswith("sk-")):
        raise DemoError("That key was not accepted. Check that you copied all of it.")
    AGENTS["agent"] = {"provider": provider, "verification": {"state": "checked", "message": None}}
    push("agents.subscribe", agents(None))
    return {"connected": True}


@handler("agents.setExperience")
def agents_experience(params: Any) -> Any:
    if not isinstance(params, dict):
        raise DemoError("The answers must be an object.")
    AGENTS["experience"] = params
    push("agents.subscribe", agents(None))
    return None


@handler("agents.openHelp")
def agents_help(_params: Any) -> Any:
    return None


@handler("builder.subscribe")
def builder(_params: Any) -> Any:
    return {"underConstruction": [], "built": True}


@handler("links.open")
def links_open(_params: Any) -> Any:
    return None
import demo_views  # noqa: E402,F401  registers the module views demo
