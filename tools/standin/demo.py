"""Demo data served by the stand-in engine when no test rule covers a method.

Interface (kept small on purpose):

- ``HANDLERS`` maps a method name to a function ``handler(params)``. ``params`` is the
  request's "params" value, or ``None`` when the request had none.
- A handler returns either a plain JSON-able value (the answer's "result"), or an
  ``Answer`` when it also wants to send events or choose whether the stream stays open.
- A handler that raises ``DemoError(message, data=None)`` makes the stand-in answer with an
  engine error carrying that message (and "data" when given).
- Register with the ``@handler("method.name")`` decorator or by assigning into ``HANDLERS``.

Whether a request is a subscription is decided by the stand-in: "shell.attach" and every
method ending in ".subscribe" are, unless ``Answer.subscription`` says otherwise. For a
subscription, ``Answer.events`` are sent right after the answer and the stream stays open;
later events come from tests through the control socket.
"""

from __future__ import annotations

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


def handler(method: str):
    def register(fn: Callable[[Any], Any]) -> Callable[[Any], Any]:
        HANDLERS[method] = fn
        return fn

    return register


@handler("version")
def version(_params: Any) -> Any:
    return {"version": "0.0.0-standin"}
