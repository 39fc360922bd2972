#!/usr/bin/env python3
"""Stand-in for the engine sidecar, for development and tests.

Run as the shell runs the engine:
    tovra_standin.py --home <app home> --secrets-service tovra-app --link-cli

It listens on /tmp/tovra-<uid>/<16 hex>.sock, answers one request line per connection,
keeps subscription connections open for event lines, is scripted through <home>/standin.json
and the control socket <home>/standin-control.sock and, when standin.json asks it to ("record"),
logs its starts and every request to <home>/standin-starts.jsonl and standin-requests.jsonl.
See tools/standin/README.md for the formats.
Written apart from the shell's own protocol code on purpose, so that a mistake made the
same way on both sides shows up in tests instead of hiding.
"""

from __future__ import annotations

import asyncio
import base64
import hashlib
import json
import os
import stat
import sys
import threading
from pathlib import Path
from typing import Any

sys.path.insert(0, str(Path(__file__).resolve().parent))
import demo  # noqa: E402

NULL_METHODS = {
    "shell.answer",
    "shell.network",
    "shell.systemChanged",
    "shell.filesChanged",
    "updates.windowShowing",
    "updates.ready",
    "connectors.finishLogin",
    "notifications.clicked",
    "shell.do",
    "shell.previewAt",
    "shell.previewDrawn",
}

# Keys of a rule that decide the answer itself; a rule without any of them keeps the default
# answer and only adds delays, events and the like.
ANSWER_KEYS = ("result", "error", "error_value", "raw", "raw_b64", "make", "trickle", "close")


def made_bytes(how: dict[str, Any]) -> bytes:
    """head + fill x count + tail, as UTF-8: large hostile lines without sending them whole."""
    return (
        str(how.get("head", "")).encode("utf-8")
        + str(how.get("fill", "")).encode("utf-8") * int(how.get("count", 0))
        + str(how.get("tail", "")).encode("utf-8")
    )


async def trickle(writer: asyncio.StreamWriter, how: dict[str, Any], still: Any = lambda: True) -> None:
    """Sends the same bytes again and again (never a line feed unless given) until the peer goes."""
    data = str(how.get("bytes", "x")).encode("utf-8")
    every = float(how.get("every_ms", 10)) / 1000
    try:
        while still() and not writer.is_closing():
            writer.write(data)
            await writer.drain()
            await asyncio.sleep(every)
    except (ConnectionError, OSError):
        pass

LINE_LIMIT = 64 * 1024 * 1024


def compact(value: Any) -> str:
    return json.dumps(value, separators=(",", ":"), ensure_ascii=False)


def socket_path_for(home: str) -> str:
    try:
        resolved = os.path.realpath(home, strict=True)
    except OSError:
        try:
            resolved = os.path.abspath(home)
        except OSError:
            resolved = home
    digest = hashlib.sha256(os.fsencode(resolved)).hexdigest()[:16]
    return f"/tmp/tovra-{os.getuid()}/{digest}.sock"


def parse_args(argv: list[str]) -> str | None:
    """The app home, or None when the command line is not the engine's."""
    if len(argv) != 5:
        return None
    if argv[0] != "--home" or argv[2:] != ["--secrets-service", "tovra-app", "--link-cli"]:
        return None
    return argv[1] if argv[1] else None


def prepare_folder(folder: str) -> str | None:
    """Makes the socket folder ours with mode 0700; a failure text otherwise."""
    try:
        os.mkdir(folder, 0o700)
    except FileExistsError:
        pass
    except OSError as err:
        return f"cannot make the socket folder {folder}: {err}"
    try:
        info = os.lstat(folder)
    except OSError as err:
        return f"cannot read the socket folder {folder}: {err}"
    if not stat.S_ISDIR(info.st_mode) or info.st_uid != os.getuid():
        return f"the socket folder {folder} is not a directory of ours"
    if stat.S_IMODE(info.st_mode) != 0o700:
        os.chmod(folder, 0o700)
    return None


def remove_stale(path: str) -> None:
    try:
        if not stat.S_ISDIR(os.lstat(path).st_mode):
            os.unlink(path)
    except FileNotFoundError:
        pass


def write_atomically(path: Path, text: str) -> None:
    tmp = path.with_name(path.name + ".tmp")
    tmp.write_text(text, encoding="utf-8")
    os.replace(tmp, path)


def params_match(params: Any, match: Any) -> bool:
    if not match:
        return True
    if not isinstance(params, dict) or not isinstance(match, dict):
        return False
    return all(key in params and params[key] == value for key, value in match.items())


class Subscription:
    def __init__(self, method: str, params: Any, writer: asyncio.StreamWriter):
        self.method = method
        self.params = params
        self.writer = writer
        self.ended = False  # ended by us (rule, control or shutdown), not by the peer

    def send(self, data: bytes) -> bool:
        if self.ended or self.writer.is_closing():
            return False
        self.writer.write(data)
        return True

    def end(self) -> None:
        if not self.ended:
            self.ended = True
            self.writer.close()


class StandIn:
    def __init__(self, home: Path, config: dict[str, Any]):
        self.home = home
        self.rules: dict[str, Any] = dict(config.get("rules") or {})
        self.uses: dict[str, int] = {}
        self.subscriptions: list[Subscription] = []
        self.seq = 0
        # Only a scripted run (tests, benchmarks) records what it hears: a person's demo keeps
        # nothing in the app home, which would otherwise grow at every start.
        self.log_fd = (
            os.open(home / "standin-requests.jsonl", os.O_WRONLY | os.O_CREAT | os.O_APPEND, 0o600)
            if config.get("record")
            else None
        )
        self.stopped = asyncio.Event()
        # The window role's answers by the JSON of their id, for `ask_window`.
        self.window_answers: dict[str, Any] = {}
        self.answer_heard = asyncio.Event()
        self.ignore_shutdown = bool((config.get("on_start") or {}).get("ignore_shutdown"))
        # For floods of large requests: an entry of a long line keeps its method and the id of its
        # params only.
        self.brief_log = bool(config.get("brief_log"))
        # Cleared by the control command `stall`: new connections are taken but not read.
        self.reading = asyncio.Event()
        self.reading.set()

    # --- log -------------------------------------------------------------------------------
    def log(self, entry: dict[str, Any]) -> None:
        if self.log_fd is None:
            return
        self.seq += 1
        entry["seq"] = self.seq
        os.write(self.log_fd, (compact(entry) + "\n").encode("utf-8", "replace"))

    # --- rules -----------------------------------------------------------------------------
    def next_rule(self, method: str) -> dict[str, Any] | None:
        rule = self.rules.get(method)
        if isinstance(rule, list):
            if not rule:
                return None
            used = self.uses.get(method, 0)
            self.uses[method] = used + 1
            rule = rule[min(used, len(rule) - 1)]
        return rule if isinstance(rule, dict) else None

    def merge_rules(self, rules: dict[str, Any]) -> None:
        for method, rule in rules.items():
            self.rules[method] = rule
            self.uses.pop(method, None)

    # --- answers ---------------------------------------------------------------------------
    @staticmethod
    def default_answer(method: str, params: Any) -> tuple[dict[str, Any], list[Any], bool]:
        """(answer members, initial events, subscription) when no rule decides."""
        subscription = method == "shell.attach" or method.endswith(".subscribe")
        fn = demo.HANDLERS.get(method)
        if fn is not None:
            try:
                out = fn(params)
            except demo.DemoError as err:
                error: dict[str, Any] = {"code": -32000, "message": err.message}
                if err.data is not None:
                    error["data"] = err.data
                return {"error": error}, [], False
            if isinstance(out, demo.Answer):
                if out.subscription is not None:
                    subscription = out.subscription
                return {"result": out.result}, list(out.events), subscription
            return {"result": out}, [], subscription
        if method == "shell.attach":
            return {"result": {"attached": True}}, [], True
        if subscription or method in NULL_METHODS:
            return {"result": None}, [], subscription
        message = f"The stand-in engine has no method {method}."
        return {"error": {"code": -32000, "message": message}}, [], False

    @staticmethod
    def event_line(method: str, params: Any) -> bytes:
        return (compact({"jsonrpc": "2.0", "method": method, "params": params}) + "\n").encode()

    def answer_bytes(self, method: str, params: Any, rule: dict[str, Any] | None):
        """(answer bytes or None to close unanswered, events, subscription, end)."""
        rule = rule or {}
        members, events, subscription = self.default_answer(method, params)
        if any(key in rule for key in ANSWER_KEYS):
            members, events = {}, []
            if "error_value" in rule:
                members["error"] = rule["error_value"]
            elif "error" in rule:
                given = rule["error"] or {}
                error = {"code": -32000, "message": given.get("message", "engine error")}
                if "data" in given:
                    error["data"] = given["data"]
                members["error"] = error
            if "result" in rule:
                members["result"] = rule["result"]
        if "events" in rule:
            events = list(rule["events"])
        if "subscription" in rule:
            subscription = bool(rule["subscription"])
        end = bool(rule.get("end"))
        if rule.get("close"):
            return None, [], False, True
        if "raw_b64" in rule:
            data = base64.b64decode(rule["raw_b64"])
        elif "make" in rule:
            data = made_bytes(rule["make"])
        elif "raw" in rule:
            text = rule["raw"]
            data = (text if text.endswith("\n") else text + "\n").encode("utf-8")
        else:
            answer: dict[str, Any] = {"id": 1, "jsonrpc": "2.0"}
            answer.update(members)
            if "took" in rule:
                answer["took"] = rule["took"]
            data = (compact(answer) + "\n").encode("utf-8")
        return data, events, subscription, end

    # --- engine socket ---------------------------------------------------------------------
    async def serve_engine(self, reader: asyncio.StreamReader, writer: asyncio.StreamWriter):
        try:
            await self.reading.wait()
            await self.handle_request(reader, writer)
        except (ConnectionError, asyncio.IncompleteReadError, asyncio.LimitOverrunError):
            pass
        except asyncio.CancelledError:
            pass  # shutting down with the connection still open: nothing to report
        finally:
            writer.close()

    async def handle_request(self, reader: asyncio.StreamReader, writer: asyncio.StreamWriter):
        raw = await reader.readline()
        if not raw:
            return  # a connection that only checks we listen
        if not raw.endswith(b"\n"):
            self.log({"unterminated": raw.decode("utf-8", "replace")})
            return
        body = raw[:-1]
        try:
            text = body.decode("utf-8")
        except UnicodeDecodeError:
            self.log({"bad": "not UTF-8", "line": body.decode("utf-8", "replace")})
            await self.reply_error(writer, -32700, "The request is not UTF-8.")
            return
        pairs: list[list[tuple[str, Any]]] = []

        def keep_pairs(items: list[tuple[str, Any]]) -> dict[str, Any]:
            pairs.append(items)
            return dict(items)

        try:
            request = json.loads(text, object_pairs_hook=keep_pairs)
        except ValueError as err:
            self.log({"bad": str(err), "line": text})
            await self.reply_error(writer, -32700, f"The request is not JSON: {err}")
            return
        if not isinstance(request, dict) or not isinstance(request.get("method"), str):
            self.log({"bad": "no method", "line": text})
            await self.reply_error(writer, -32600, "The request has no method.")
            return

        method = request["method"]
        params = request.get("params")
        entry: dict[str, Any] = {"method": method}
        if self.brief_log and len(text) > 4096:
            if isinstance(params, dict) and "id" in params:
                entry["params"] = {"id": params["id"]}
        else:
            if "params" in request:
                entry["params"] = params
            entry["fromWindow"] = request.get("fromWindow") is True
            entry["timed"] = request.get("timed") is True
            entry["keys"] = [key for key, _ in pairs[-1]]
            entry["line"] = text
        self.log(entry)
        if method == "shell.answer" and isinstance(params, dict) and "id" in params:
            self.window_answers[compact(params["id"])] = params
            heard, self.answer_heard = self.answer_heard, asyncio.Event()
            heard.set()

        rule = self.next_rule(method)
        delay = (rule or {}).get("delay_ms")
        if delay:
            await asyncio.sleep(float(delay) / 1000)
        if rule and "trickle" in rule:
            sending = asyncio.ensure_future(trickle(writer, rule["trickle"]))
            try:
                while await reader.read(65536):
                    pass
            except ConnectionError:
                pass
            sending.cancel()
            self.log({"closed": method})
            return
        data, events, subscription, end = self.answer_bytes(method, params, rule)
        if data is None:
            return

        lines = [self.event_line(method, event) for event in events]
        if (rule or {}).get("coalesce"):
            writer.write(data + b"".join(lines))
            await writer.drain()
        else:
            writer.write(data)
            await writer.drain()
            for line in lines:
                writer.write(line)
                await writer.drain()
        await self.send_pushed()
        if not subscription or end:
            return

        sub = Subscription(method, params, writer)
        self.subscriptions.append(sub)
        try:
            while await reader.read(65536):
                pass  # nothing more is expected from the peer
        except ConnectionError:
            pass
        finally:
            self.subscriptions.remove(sub)
        if not sub.ended:
            self.log({"closed": method})

    async def send_pushed(self) -> None:
        """Events the demo handlers asked for while answering, to the open matching subscriptions."""
        for method, params, match in demo.take_pushed():
            for sub in self.matching({"method": method, "match": match}):
                value = params(sub.params) if callable(params) else params
                if value is None and callable(params):
                    continue
                if sub.send(self.event_line(method, value)):
                    try:
                        await sub.writer.drain()
                    except ConnectionError:
                        pass

    @staticmethod
    async def reply_error(writer: asyncio.StreamWriter, code: int, message: str) -> None:
        answer = {"id": 1, "jsonrpc": "2.0", "error": {"code": code, "message": message}}
        writer.write((compact(answer) + "\n").encode("utf-8"))
        await writer.drain()

    # --- control socket --------------------------------------------------------------------
    def matching(self, spec: dict[str, Any]) -> list[Subscription]:
        method = spec.get("method")
        match = spec.get("match")
        return [
            sub
            for sub in self.subscriptions
            if not sub.ended
            and (method is None or sub.method == method)
            and params_match(sub.params, match)
        ]

    async def control_command(self, command: Any) -> dict[str, Any]:
        if not isinstance(command, dict) or len(command) != 1:
            return {"ok": False, "error": "a command is an object with one member"}
        (name, arg), = command.items()
        if name == "rules" and isinstance(arg, dict):
            self.merge_rules(arg)
            return {"ok": True}
        if name in ("push", "push_raw") and isinstance(arg, dict):
            if "trickle" in arg:
                targets = self.matching(arg)
                for sub in targets:
                    asyncio.ensure_future(trickle(sub.writer, arg["trickle"], lambda sub=sub: not sub.ended))
                return {"ok": True, "sent": len(targets)}
            if name == "push":
                data = self.event_line(arg.get("method"), arg.get("params"))
            elif "make" in arg:
                data = made_bytes(arg["make"])
            elif "line_b64" in arg:
                data = base64.b64decode(arg["line_b64"])
            else:
                text = arg.get("line", "")
                data = (text if text.endswith("\n") else text + "\n").encode("utf-8")
            targets = self.matching(arg)
            sent = sum(1 for sub in targets if sub.send(data))
            for sub in targets:
                try:
                    await sub.writer.drain()
                except ConnectionError:
                    pass
            return {"ok": True, "sent": sent}
        if name == "ask_window" and isinstance(arg, dict) and isinstance(arg.get("request"), dict) and "id" in arg["request"]:
            return await self.ask_window(arg["request"], float(arg.get("within_ms", 10000)) / 1000)
        if name == "end" and isinstance(arg, dict):
            targets = self.matching(arg)
            for sub in targets:
                sub.end()
            return {"ok": True, "ended": len(targets)}
        if name == "stall" and isinstance(arg, bool):
            if arg:
                self.reading.clear()
            else:
                self.reading.set()
            return {"ok": True}
        if name == "subscribers" and isinstance(arg, dict):
            return {"ok": True, "count": len(self.matching(arg))}
        if name == "exit" and isinstance(arg, int):
            return {"ok": True, "exit": arg}
        return {"ok": False, "error": f"unknown or malformed command {name}"}

    async def ask_window(self, request: dict[str, Any], within: float) -> dict[str, Any]:
        """Sends a request to the attached window role and waits for its "shell.answer"."""
        key = compact(request["id"])
        self.window_answers.pop(key, None)
        targets = self.matching({"method": "shell.attach", "match": {"role": "window"}})
        data = self.event_line("shell.attach", request)
        sent = [sub for sub in targets if sub.send(data)]
        for sub in sent:
            try:
                await sub.writer.drain()
            except ConnectionError:
                pass
        if not sent:
            return {"ok": False, "error": "no window is attached"}
        loop = asyncio.get_running_loop()
        deadline = loop.time() + within
        while key not in self.window_answers:
            left = deadline - loop.time()
            if left <= 0:
                return {"ok": False, "error": "the window did not answer in time"}
            try:
                await asyncio.wait_for(self.answer_heard.wait(), left)
            except asyncio.TimeoutError:
                pass
        return {"ok": True, "answer": self.window_answers.pop(key)}

    async def serve_control(self, reader: asyncio.StreamReader, writer: asyncio.StreamWriter):
        try:
            while line := await reader.readline():
                try:
                    command = json.loads(line)
                except ValueError as err:
                    reply = {"ok": False, "error": f"not JSON: {err}"}
                else:
                    reply = await self.control_command(command)
                writer.write((compact(reply) + "\n").encode("utf-8"))
                await writer.drain()
                if reply.get("ok") and "exit" in reply:
                    os._exit(reply["exit"])  # like a crash: the socket stays behind
        except (ConnectionError, asyncio.LimitOverrunError, ValueError):
            pass
        finally:
            writer.close()

    # --- standard input --------------------------------------------------------------------
    def watch_stdin(self, loop: asyncio.AbstractEventLoop) -> None:
        def read() -> None:
            try:
                for line in sys.stdin.buffer if sys.stdin else ():
                    if line.strip() == b"shutdown" and not self.ignore_shutdown:
                        break
            except (OSError, ValueError):
                pass
            if not self.ignore_shutdown:
                loop.call_soon_threadsafe(self.stopped.set)

        threading.Thread(target=read, daemon=True).start()


def on_start(config: dict[str, Any]) -> int | None:
    """Writes the scripted start lines; the exit code when the run should end right away."""
    start = config.get("on_start") or {}
    for line in start.get("stderr") or []:
        sys.stderr.write(f"{line}\n")
    sys.stderr.flush()
    for line in start.get("stdout") or []:
        sys.stdout.write(f"{line}\n")
    sys.stdout.flush()
    code = start.get("exit")
    return code if isinstance(code, int) else None


async def run(home: Path, config: dict[str, Any], sock_path: str) -> int:
    standin = StandIn(home, config)
    control_path = str(home / "standin-control.sock")
    remove_stale(control_path)
    control = await asyncio.start_unix_server(standin.serve_control, control_path, limit=LINE_LIMIT)
    os.chmod(control_path, 0o600)
    remove_stale(sock_path)
    # A page's burst of calls arrives as thousands of connections at once: a backlog that holds them
    # while a busy machine lets this loop catch up.
    engine = await asyncio.start_unix_server(standin.serve_engine, sock_path, limit=LINE_LIMIT, backlog=4096)
    os.chmod(sock_path, 0o600)
    standin.watch_stdin(asyncio.get_running_loop())

    await standin.stopped.wait()
    engine.close()
    control.close()
    for sub in list(standin.subscriptions):
        sub.end()
    for path in (sock_path, control_path):
        try:
            os.unlink(path)
        except OSError:
            pass
    return 0


def main() -> int:
    home_arg = parse_args(sys.argv[1:])
    if home_arg is None:
        sys.stderr.write(
            "usage: Tovra --home <app home> --secrets-service tovra-app --link-cli\n"
        )
        return 2
    home = Path(home_arg)
    home.mkdir(parents=True, exist_ok=True)
    sock_path = socket_path_for(home_arg)

    config: dict[str, Any] = {}
    config_file = home / "standin.json"
    if config_file.exists():
        try:
            config = json.loads(config_file.read_text(encoding="utf-8"))
        except ValueError as err:
            sys.stderr.write(f"standin.json is not JSON: {err}\n")
            return 2

    info = {
        "argv": sys.argv[1:],
        "TOVRA_SYSTEM_LANGUAGE": os.environ.get("TOVRA_SYSTEM_LANGUAGE"),
        "pid": os.getpid(),
        "socket": sock_path,
        "control": str(home / "standin-control.sock"),
    }
    if config.get("record"):
        write_atomically(home / "standin-start.json", compact(info) + "\n")
        with open(home / "standin-starts.jsonl", "a", encoding="utf-8") as starts:
            starts.write(compact(info) + "\n")

    code = on_start(config)
    if code is not None:
        return code

    problem = prepare_folder(os.path.dirname(sock_path))
    if problem:
        sys.stderr.write(f"{problem}\n")
        return 1
    return asyncio.run(run(home, config, sock_path))


if __name__ == "__main__":
    sys.exit(main())
