"""A conversation in the demo: the module "chat" with the view "helper", drawn by the kit's Chat.

Its turns come from "conversations.subscribe"; "conversations.send" adds the person's turn and an
answer with kit parts. Tests replace that answer by a rule and stream their own turns in chunks
through the stand-in's control socket. The layout's key mod+shift+j opens it.

With TOVRA_DEMO_CHAT_TURNS=N in the stand-in's environment the conversation starts with N turns
(questions and answers of a few sizes, taking turns), for long-conversation tests and benchmarks.
"""

from __future__ import annotations

import os
from typing import Any

import demo
import demo_views

_HELPER = r"""
import { jsx, jsxs } from "tovra-host:react/jsx-runtime";
import { useConversation, useEffect, useShared, useTargetLink } from "tovra-host:@tovra/module-sdk";
import { Chat } from "tovra-host:@tovra/ui";
__SHOWN_HERE__
export default function Helper() {
  const talk = useConversation("helper");
  // The view's one top heading, for screen readers: the chat shows its title itself.
  return jsxs("div", { className: "chat-helper", children: [jsx(ShownHere, { module: "chat", view: "helper", name: "chat/helper" }),
    jsx("h1", { className: "ui-visually-hidden", children: "Helper" }), jsx(Chat, {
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
  })] });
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

def answer_turn() -> dict[str, Any]:
    """The agent's answer to every message, its id apart."""
    return {"from": "agent", "text": REPLY, "activity": [{"kind": "read", "text": "Reading the budget"}]}


_ANSWER = [
    "Here is where the **kitchen** stands this week:",
    "- Tiles: 4,200, paid\n- Worktop: 9,800, ordered\n- Lights: not chosen yet",
    "The carpenter comes on *Thursday*; I put it in your calendar. Anything else to look at?",
]


def conversation(count: int) -> list[dict[str, Any]]:
    """`count` turns: the person's questions and the agent's answers of one to three paragraphs."""
    turns: list[dict[str, Any]] = []
    for at in range(max(0, count)):
        if at % 2 == 0:
            turns.append({"id": at + 1, "from": "person", "text": f"Question {at // 2 + 1}: what is left to do for the kitchen, and what does it cost?"})
        else:
            turns.append({"id": at + 1, "from": "agent", "text": "\n\n".join(_ANSWER[: 1 + at % 3]),
                          "activity": [{"kind": "read", "text": "Reading the budget"}]})
    return turns


def _turns_at_start() -> int:
    try:
        return max(0, min(100_000, int(os.environ.get("TOVRA_DEMO_CHAT_TURNS", "0"))))
    except ValueError:
        return 0


_TURNS: list[dict[str, Any]] = conversation(_turns_at_start())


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
    _TURNS.append({"id": len(_TURNS) + 1, **answer_turn()})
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
