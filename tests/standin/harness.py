"""Starts the stand-in engine on a fresh home and talks to it the way the shell would."""

from __future__ import annotations

import json
import os
import shutil
import socket
import subprocess
import sys
import tempfile
import time
from pathlib import Path
from typing import Any

ROOT = Path(__file__).resolve().parents[2]
SCRIPT = ROOT / "tools" / "standin" / "tovra_standin.py"
ENGINE_ARGS = ["--secrets-service", "tovra-app", "--link-cli"]
LIMIT = 60.0  # generous bound for waits on a busy machine; tests never assert on speed


def make_home() -> Path:
    return Path(tempfile.mkdtemp(prefix="tst-", dir="/tmp"))


def line(method: str, params: Any = None, has_params: bool = False, **flags: bool) -> bytes:
    request: dict[str, Any] = {}
    if flags.get("fromWindow"):
        request["fromWindow"] = True
    request.update({"id": 1, "jsonrpc": "2.0", "method": method})
    if has_params or params is not None:
        request["params"] = params
    if flags.get("timed"):
        request["timed"] = True
    return (json.dumps(request, separators=(",", ":")) + "\n").encode()


class Conn:
    """One connection to the engine socket, reading whole lines."""

    def __init__(self, path: str):
        self.sock = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
        self.sock.settimeout(LIMIT)
        self.sock.connect(path)
        self.buffer = b""

    def send(self, data: bytes) -> None:
        self.sock.sendall(data)

    def read_line(self) -> bytes:
        """The next line with its line feed; what is left (maybe b"") at the end of stream."""
        while b"\n" not in self.buffer:
            chunk = self.sock.recv(65536)
            if not chunk:
                rest, self.buffer = self.buffer, b""
                return rest
            self.buffer += chunk
        head, _, self.buffer = self.buffer.partition(b"\n")
        return head + b"\n"

    def read_json(self) -> Any:
        return json.loads(self.read_line())

    def read_to_end(self) -> bytes:
        data, self.buffer = self.buffer, b""
        while chunk := self.sock.recv(65536):
            data += chunk
        return data

    def close(self) -> None:
        self.sock.close()


class StandIn:
    def __init__(self, config: dict[str, Any] | None = None, env: dict[str, str] | None = None,
                 home: Path | None = None, wait: bool = True):
        self.home = home or make_home()
        # The tests read what the stand-in records; a test may still turn that off.
        (self.home / "standin.json").write_text(json.dumps({"record": True, **(config or {})}))
        self.proc = subprocess.Popen(
            [sys.executable, str(SCRIPT), "--home", str(self.home), *ENGINE_ARGS],
            stdin=subprocess.PIPE, stdout=subprocess.PIPE, stderr=subprocess.PIPE,
            env=env if env is not None else os.environ.copy(),
        )
        self.socket = ""
        if wait:
            self.wait_listening()

    def start_info(self) -> dict[str, Any]:
        return json.loads((self.home / "standin-start.json").read_text())

    def wait_listening(self) -> None:
        deadline = time.monotonic() + LIMIT
        while time.monotonic() < deadline:
            if self.proc.poll() is not None:
                raise AssertionError(f"stand-in ended: {self.proc.returncode}")
            try:
                info = self.start_info()
                if info["pid"] == self.proc.pid:
                    probe = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
                    probe.connect(info["socket"])
                    probe.close()
                    self.socket = info["socket"]
                    return
            except (OSError, ValueError, KeyError):
                pass
            time.sleep(0.02)
        raise AssertionError("stand-in did not listen")

    def connect(self) -> Conn:
        return Conn(self.socket)

    def call(self, data: bytes) -> bytes:
        """Sends one request line and gives everything sent back until the stream ends."""
        conn = self.connect()
        try:
            conn.send(data)
            return conn.read_to_end()
        finally:
            conn.close()

    def subscribe(self, data: bytes) -> tuple[Conn, Any]:
        conn = self.connect()
        conn.send(data)
        return conn, conn.read_json()

    def control(self, command: dict[str, Any]) -> dict[str, Any]:
        with socket.socket(socket.AF_UNIX, socket.SOCK_STREAM) as sock:
            sock.settimeout(LIMIT)
            sock.connect(str(self.home / "standin-control.sock"))
            sock.sendall((json.dumps(command) + "\n").encode())
            data = b""
            while not data.endswith(b"\n"):
                chunk = sock.recv(65536)
                if not chunk:
                    break
                data += chunk
        return json.loads(data)

    def requests(self) -> list[dict[str, Any]]:
        path = self.home / "standin-requests.jsonl"
        if not path.exists():
            return []
        return [json.loads(x) for x in path.read_text().splitlines() if x]

    def wait_for(self, pred) -> bool:
        deadline = time.monotonic() + LIMIT
        while time.monotonic() < deadline:
            if pred(self.requests()):
                return True
            time.sleep(0.02)
        return False

    def stop(self, data: bytes | None = b"shutdown\n") -> int:
        if self.proc.poll() is None:
            try:
                if data:
                    self.proc.stdin.write(data)
                    self.proc.stdin.flush()
                self.proc.stdin.close()
            except OSError:
                pass
            try:
                self.proc.wait(LIMIT)
            except subprocess.TimeoutExpired:
                self.proc.kill()
                self.proc.wait()
        for stream in (self.proc.stdin, self.proc.stdout, self.proc.stderr):
            try:
                stream.close()
            except OSError:
                pass
        return self.proc.returncode

    def close(self) -> None:
        self.stop()
        if self.socket and os.path.exists(self.socket):
            os.unlink(self.socket)
        shutil.rmtree(self.home, ignore_errors=True)
