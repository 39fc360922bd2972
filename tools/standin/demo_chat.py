"""A conversation in the demo: the module "chat" with the view "helper", drawn by the kit's Chat.

Its turns come from "conversations.subscribe"; "conversations.send" adds the person's turn and an
answer with kit parts. Tests replace that answer by a rule and stream their own turns in chunks
through the stand-in's control socket. The layout's key mod+shift+j opens it.
"""

from __future__ import annotations

from typing import Any

import demo
import demo_views

_HELPER = r"""
import { jsx } from "tovra-host:react/jsx-runtime";
import { useConversation, useEffect, useShared, useTargetLink } from "tovra-host:@tovra/module-sdk";
import { Chat } from "tovra-host:@tovra/ui";
__SHOWN_HERE__
export default function Helper() {
  const talk = useConversation("helper");
  const target = useTargetLink();
  useShownHere(!!target && target.module === "chat" && target.view === "helper", "chat/helper");
  return jsx("div", { className: "chat-helper", children: jsx(Chat, {
    label: "Helper",
    title: "Helper",
    about: "Ask about your budget.",
    placeholder: "Ask the helper",
    examples: [{ text: "How is my budget?" }],
    turns: talk.turns,
    waiting: talk.waiting,
    working: talk.working,
    problem: talk.problem ?? undefined,
    agentConnected: talk.agentConnected,
    send: talk.send,
    stop: talk.stop,
    startOver: talk.startOver,
    sendNow: talk.sendNow,
    removeWaiting: talk.removeWaiting,
    earlier: talk.earlier,
    openEarlier: talk.openEarlier,
    attachedPicture: talk.attachedPicture,
    kitReach: talk.kitReach,
  }) });
}
""".replace("__SHOWN_HERE__", demo_views.SHOWN_HERE)

_HELPER_CSS = """
.chat-helper { height: 100%; min-height: 320px; padding: 12px 16px; display: flex; flex-direction: column; }
"""

REPLY = (
    "Here is your **budget** so far:\n\n"
    "```kit\n"
    '[{"type":"Badge","props":{"text":"On track"}},'
    '{"type":"Card","props":{"title":"March"},"children":[{"type":"Badge","props":{"text":"Groceries"}}]}]\n'
    "```\n\nAnything else?"
)

_TURNS: list[dict[str, Any]] = []


def _state() -> dict[str, Any]:
    return {"turns": list(_TURNS), "working": False, "waiting": [], "earlier": [], "agentConnected": True, "problem": None}


def _is_helper(params: Any) -> bool:
    return isinstance(params, dict) and params.get("module") == "chat" and params.get("name") == "helper"


def _subscribe(params: Any) -> Any:
    return _state() if _is_helper(params) else {"turns": [], "working": False}


def _send(params: Any) -> Any:
    if not _is_helper(params):
        raise demo.DemoError("No such conversation in the demo.")
    request = params.get("request") if isinstance(params.get("request"), dict) else {}
    text = request.get("text") if isinstance(request.get("text"), str) else ""
    _TURNS.append({"id": len(_TURNS) + 1, "from": "person", "text": text})
    _TURNS.append({"id": len(_TURNS) + 1, "from": "agent", "text": REPLY, "activity": [{"kind": "read", "text": "Reading the budget"}]})
    demo.push("conversations.subscribe", _state(), {"module": "chat", "name": "helper"})
    return {}


def _start_over(params: Any) -> Any:
    if _is_helper(params):
        _TURNS.clear()
        demo.push("conversations.subscribe", _state(), {"module": "chat", "name": "helper"})
    return {}


demo_views.MODULES.append({
    "id": "chat",
    "build": {"name": {"en": "Helper", "sv": "Hjälpen"}, "views": {"helper": demo_views._view("Helper", _HELPER, _HELPER_CSS)}, "uses": []},
    "issues": [],
    "missingConnectors": [],
    "keeps": {},
})
demo_views.LAYOUT["keys"]["mod+shift+j"] = {"command": "link.open", "args": {"module": "chat", "view": "helper"}, "title": "Show the helper"}
demo.HANDLERS.update({
    "conversations.subscribe": _subscribe,
    "conversations.send": _send,
    "conversations.startOver": _start_over,
})
