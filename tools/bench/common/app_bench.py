"""What the Python benchmarks share: the shell's test control socket, real X keys, the app started in
an app home of its own, its processes and their memory, and JavaScriptCore's collections as its log
tells them (JSC_logGC=1 in the web process's environment)."""

from __future__ import annotations

import ctypes
import json
import os
import re
import shutil
import signal
import socket
import subprocess
import tempfile
import time
from pathlib import Path

ROOT = Path(__file__).resolve().parents[3]
PATIENCE_S = 60


class Control:
    """A control socket (the shell's, or the stand-in's): one JSON request a line, one reply line each."""

    def __init__(self, path: str):
        self.sock = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
        self.sock.connect(path)
        self.buffer = b""

    def request(self, body: dict) -> dict:
        self.sock.sendall((json.dumps(body) + "\n").encode())
        while b"\n" not in self.buffer:
            chunk = self.sock.recv(65536)
            if not chunk:
                raise RuntimeError("the control socket closed")
            self.buffer += chunk
        line, self.buffer = self.buffer.split(b"\n", 1)
        return json.loads(line)

    def eval(self, body: str):
        reply = self.request({"op": "eval", "body": body})
        if not reply.get("ok"):
            raise RuntimeError(reply.get("error"))
        return reply.get("value")

    def close(self) -> None:
        self.sock.close()


class Keys:
    """Real key events through the X server's test extension."""

    def __init__(self):
        self.x11 = ctypes.CDLL("libX11.so.6")
        self.xtst = ctypes.CDLL("libXtst.so.6")
        self.x11.XOpenDisplay.restype = ctypes.c_void_p
        self.x11.XOpenDisplay.argtypes = [ctypes.c_char_p]
        self.x11.XStringToKeysym.restype = ctypes.c_ulong
        self.x11.XStringToKeysym.argtypes = [ctypes.c_char_p]
        self.x11.XKeysymToKeycode.restype = ctypes.c_ubyte
        self.x11.XKeysymToKeycode.argtypes = [ctypes.c_void_p, ctypes.c_ulong]
        self.x11.XFlush.argtypes = [ctypes.c_void_p]
        self.x11.XCloseDisplay.argtypes = [ctypes.c_void_p]
        self.xtst.XTestFakeKeyEvent.argtypes = [ctypes.c_void_p, ctypes.c_uint, ctypes.c_int, ctypes.c_ulong]
        self.xtst.XTestFakeMotionEvent.argtypes = [ctypes.c_void_p, ctypes.c_int, ctypes.c_int, ctypes.c_int, ctypes.c_ulong]
        self.display = self.x11.XOpenDisplay(None)
        if not self.display:
            raise RuntimeError("no X display")

    def code(self, name: str) -> int:
        code = self.x11.XKeysymToKeycode(self.display, self.x11.XStringToKeysym(name.encode()))
        if not code:
            raise RuntimeError(f"no key for {name}")
        return code

    def point(self, x: int, y: int) -> None:
        self.xtst.XTestFakeMotionEvent(self.display, -1, x, y, 0)
        self.x11.XFlush(self.display)

    def press(self, *names: str) -> None:
        """Presses the keys in order and lets them go in reverse order."""
        codes = [self.code(name) for name in names]
        for code in codes:
            self.xtst.XTestFakeKeyEvent(self.display, code, 1, 0)
        for code in reversed(codes):
            self.xtst.XTestFakeKeyEvent(self.display, code, 0, 0)
        self.x11.XFlush(self.display)

    def type(self, text: str, then: str | None = "Return", pause_s: float = 0.01) -> None:
        """Types letters, digits and blanks one key at a time, then presses `then`."""
        for letter in text:
            self.press("space" if letter == " " else letter)
            time.sleep(pause_s)
        if then:
            self.press(then)

    def close(self) -> None:
        self.x11.XCloseDisplay(self.display)


def until(check, what: str, patience_s: float = PATIENCE_S, every_s: float = 0.1):
    end = time.monotonic() + patience_s
    while True:
        try:
            value = check()
        except (OSError, RuntimeError, ValueError):
            value = None
        if value:
            return value
        if time.monotonic() > end:
            raise SystemExit(f"gave up waiting for {what}")
        time.sleep(every_s)


def stop(process: subprocess.Popen) -> None:
    if process.poll() is None:
        process.send_signal(signal.SIGTERM)
        try:
            process.wait(timeout=30)
        except subprocess.TimeoutExpired:
            process.kill()
            process.wait()


def read(path: str) -> str | None:
    try:
        with open(path, encoding="utf-8", errors="replace") as f:
            return f.read()
    except OSError:
        return None


def shell_path() -> Path:
    return Path(os.environ.get("TOVRA_BUILD", ROOT / "build")) / "bin" / "tovra-desktop"


class App:
    """The app from the build with the stand-in engine, in a fresh app home of its own, its control
    socket open; `extra_env` goes to the shell and the processes it starts."""

    def __init__(self, extra_env: dict[str, str] | None = None, stderr=subprocess.DEVNULL):
        self.folder = Path(tempfile.mkdtemp(prefix="tovra-bench-"))
        self.home = self.folder / "data" / "tovra-app"
        self.home.mkdir(parents=True, mode=0o700)
        env = dict(os.environ)
        env.update({"HOME": str(self.folder), "XDG_DATA_HOME": str(self.folder / "data"),
                    "XDG_CONFIG_HOME": str(self.folder / "config"), "XDG_CACHE_HOME": str(self.folder / "cache"),
                    "XDG_STATE_HOME": str(self.folder / "state"), "TOVRA_TEST_CONTROL": str(self.folder / "control.sock")})
        env.update(extra_env or {})
        self.process = subprocess.Popen([str(shell_path())], env=env, stdout=subprocess.DEVNULL, stderr=stderr)
        self.control: Control | None = None
        self.control = until(lambda: Control(str(self.folder / "control.sock")), "the shell's control socket")

    def engine(self) -> Control:
        """The stand-in's own control socket."""
        return until(lambda: Control(str(self.home / "standin-control.sock")), "the stand-in's control socket")

    def close(self) -> None:
        if self.control:
            self.control.close()
        stop(self.process)
        shutil.rmtree(self.folder, ignore_errors=True)


def tree(root: int) -> dict[int, str]:
    """A program's processes by pid, named by kind ("window" for the root, "web", "network", or
    their own name), the engine's part (the stand-in) left out."""
    parents: dict[int, int] = {}
    for entry in os.listdir("/proc"):
        text = read(f"/proc/{entry}/stat") if entry.isdigit() else None
        if text:
            parents[int(entry)] = int(text[text.rfind(")") + 2:].split()[1])
    names = {root: "window"}
    todo = [root]
    while todo:
        parent = todo.pop()
        for pid, up in parents.items():
            comm = (read(f"/proc/{pid}/comm") or "").strip()
            if up != parent or comm == "Tovra" or comm.startswith("python"):
                continue
            names[pid] = "web" if comm.startswith("WebKitWebProc") else "network" if comm.startswith("WebKitNetwork") else comm
            todo.append(pid)
    return names


def rollup(pid: int, field: str) -> float:
    """One field of /proc/PID/smaps_rollup (Pss, Anonymous, ...) in MiB; 0 when it cannot be read."""
    for line in (read(f"/proc/{pid}/smaps_rollup") or "").splitlines():
        if line.startswith(field + ":"):
            return int(line.split()[1]) / 1024
    return 0.0


def memory(root: int, field: str = "Pss") -> dict[str, float]:
    """A field in MiB by kind of process, and their total ("tree")."""
    out: dict[str, float] = {}
    for pid, kind in tree(root).items():
        out[kind] = out.get(kind, 0.0) + rollup(pid, field)
    out["tree"] = sum(out.values())
    return out


def web_process(root: int) -> int:
    return until(lambda: next((pid for pid, kind in tree(root).items() if kind == "web"), None), "the web process")


def load() -> str:
    return open("/proc/loadavg").read().split()[0]


# ---- JavaScriptCore's collections --------------------------------------------------------------

_START = re.compile(r"\[GC<([^>]*)>: START (\w+) (\d+)kb")
_END = re.compile(r"\[GC<([^>]*)>: .*=> (\d+)kb, p=")
MARK = "@@ bench mark "


def mark(log, name: str) -> None:
    """Notes a point of the run in the log the web process writes its collections to."""
    log.write(f"\n{MARK}{name}\n")
    log.flush()


def collections(text: str) -> list[tuple[int, int] | str]:
    """The page's collections (heap in KiB before, after) and the marks, in order. Only the busiest
    heap counts: a web process may run other, small ones."""
    out: list[tuple[str, int, int] | str] = []
    pending: dict[str, int] = {}
    for line in text.splitlines():
        if line.startswith(MARK):
            out.append(line[len(MARK):].strip())
            continue
        start = _START.search(line)
        if start:
            pending[start.group(1)] = int(start.group(3))
        end = _END.search(line)
        if end and end.group(1) in pending:
            out.append((end.group(1), pending.pop(end.group(1)), int(end.group(2))))
    heaps = [event[0] for event in out if not isinstance(event, str)]
    busiest = max(set(heaps), key=heaps.count) if heaps else None
    return [event if isinstance(event, str) else (event[1], event[2]) for event in out if isinstance(event, str) or event[0] == busiest]


def garbage_between(events: list, first: str, last: str) -> tuple[float | None, float | None, float | None, int]:
    """Between two marks (each mark one unit of use, a message say): the script heap allocated
    between the collections there, per unit, in MiB; the heap after the first and after the last of
    those collections (MiB); how many collections ran."""
    try:
        inside = events[events.index(first):events.index(last) + 1]
    except ValueError:
        return None, None, None, 0
    runs = [at for at, event in enumerate(inside) if not isinstance(event, str)]
    if not runs:
        return None, None, None, 0
    heap_first, heap_last = inside[runs[0]][1] / 1024, inside[runs[-1]][1] / 1024
    if len(runs) < 2:
        return None, heap_first, heap_last, len(runs)
    allocated = sum(inside[b][0] - inside[a][1] for a, b in zip(runs, runs[1:]))
    units = sum(1 for event in inside[runs[0]:runs[-1]] if isinstance(event, str))
    if units == 0:
        return None, heap_first, heap_last, len(runs)
    return allocated / units / 1024, heap_first, heap_last, len(runs)
