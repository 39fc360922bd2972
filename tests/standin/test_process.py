"""Command line, socket path and folder, start record, stopping and start-up scripting."""

import hashlib
import os
import shutil
import stat
import subprocess
import sys
import tempfile
import time
import unittest
from pathlib import Path

import harness
from harness import SCRIPT, StandIn

sys.path.insert(0, str(SCRIPT.parent))
import tovra_standin  # noqa: E402


def expected_socket(resolved: str) -> str:
    digest = hashlib.sha256(resolved.encode()).hexdigest()[:16]
    return f"/tmp/tovra-{os.getuid()}/{digest}.sock"


class CommandLine(unittest.TestCase):
    def test_refuses_anything_but_the_engine_command_line(self):
        home = harness.make_home()
        self.addCleanup(shutil.rmtree, home)
        cases = [
            [],
            ["--home", str(home)],
            ["--home", str(home), "--secrets-service", "other", "--link-cli"],
            ["--secrets-service", "tovra-app", "--home", str(home), "--link-cli"],
            ["--home", str(home), "--secrets-service", "tovra-app", "--link-cli", "--extra"],
            ["--home", "", "--secrets-service", "tovra-app", "--link-cli"],
        ]
        for args in cases:
            with self.subTest(args=args):
                run = subprocess.run([sys.executable, str(SCRIPT), *args], input=b"",
                                     capture_output=True, timeout=harness.LIMIT)
                self.assertEqual(run.returncode, 2)
                self.assertIn(b"usage:", run.stderr)
                self.assertEqual(run.stdout, b"")
        self.assertFalse((home / "standin-start.json").exists())


class SocketPath(unittest.TestCase):
    def test_path_hashes_the_resolved_home(self):
        real = harness.make_home()
        base = Path(tempfile.mkdtemp(prefix="tsl-", dir="/tmp"))
        self.addCleanup(shutil.rmtree, base)
        self.addCleanup(shutil.rmtree, real)
        link = base / "home"
        link.symlink_to(real)
        self.assertEqual(tovra_standin.socket_path_for(str(link)), expected_socket(str(real)))
        self.assertEqual(tovra_standin.socket_path_for(str(real)), expected_socket(str(real)))
        relative = os.path.relpath(real)
        self.assertEqual(tovra_standin.socket_path_for(relative), expected_socket(str(real)))

    def test_missing_home_uses_the_absolute_path(self):
        missing = "/tmp/tovra-no-such-home/x/../y"
        self.assertEqual(tovra_standin.socket_path_for(missing),
                         expected_socket(os.path.abspath(missing)))

    def test_listens_at_the_path_and_removes_stale_files(self):
        home = harness.make_home()
        stale = expected_socket(str(home))
        os.makedirs(os.path.dirname(stale), mode=0o700, exist_ok=True)
        Path(stale).write_text("stale")
        standin = StandIn(home=home)
        try:
            self.assertEqual(standin.socket, stale)
            self.assertTrue(stat.S_ISSOCK(os.lstat(stale).st_mode))
            folder = os.lstat(os.path.dirname(stale))
            self.assertTrue(stat.S_ISDIR(folder.st_mode))
            self.assertEqual(stat.S_IMODE(folder.st_mode), 0o700)
            self.assertEqual(folder.st_uid, os.getuid())
        finally:
            standin.close()


class SocketFolder(unittest.TestCase):
    # The real folder is shared with everything else running on the machine, so the folder
    # rules are checked on a private stand-in for it.
    def setUp(self):
        self.base = Path(tempfile.mkdtemp(prefix="tsf-", dir="/tmp"))
        self.addCleanup(shutil.rmtree, self.base)

    def test_makes_the_folder_private(self):
        folder = self.base / "made"
        self.assertIsNone(tovra_standin.prepare_folder(str(folder)))
        self.assertEqual(stat.S_IMODE(os.lstat(folder).st_mode), 0o700)

    def test_tightens_an_open_folder_of_ours(self):
        folder = self.base / "open"
        folder.mkdir(mode=0o755)
        os.chmod(folder, 0o755)
        self.assertIsNone(tovra_standin.prepare_folder(str(folder)))
        self.assertEqual(stat.S_IMODE(os.lstat(folder).st_mode), 0o700)

    def test_refuses_what_is_not_our_directory(self):
        target = self.base / "target"
        target.mkdir(mode=0o700)
        (self.base / "link").symlink_to(target)
        (self.base / "file").write_text("")
        for name in ("link", "file"):
            with self.subTest(name=name):
                self.assertIsNotNone(tovra_standin.prepare_folder(str(self.base / name)))


class StartAndStop(unittest.TestCase):
    def test_start_record_with_and_without_language(self):
        for language in ("sv-SE", None):
            with self.subTest(language=language):
                env = {k: v for k, v in os.environ.items() if k != "TOVRA_SYSTEM_LANGUAGE"}
                if language:
                    env["TOVRA_SYSTEM_LANGUAGE"] = language
                standin = StandIn(env=env)
                try:
                    info = standin.start_info()
                    self.assertEqual(info["argv"], ["--home", str(standin.home),
                                                    *harness.ENGINE_ARGS])
                    self.assertIn("TOVRA_SYSTEM_LANGUAGE", info)
                    self.assertEqual(info["TOVRA_SYSTEM_LANGUAGE"], language)
                    self.assertEqual(info["pid"], standin.proc.pid)
                finally:
                    standin.close()

    def test_stops_on_shutdown_line_or_end_of_input(self):
        for stdin_data in (b"hello\nshutdown\n", b"", b"shutdown"):
            with self.subTest(stdin=stdin_data):
                standin = StandIn()
                try:
                    conn, _ = standin.subscribe(harness.line("shell.attach", {"role": "system"}))
                    self.assertEqual(standin.stop(stdin_data), 0)
                    self.assertFalse(os.path.exists(standin.socket))
                    self.assertFalse((standin.home / "standin-control.sock").exists())
                    self.assertEqual(conn.read_to_end(), b"")  # its streams are ended
                    conn.close()
                finally:
                    standin.close()

    def test_writes_nothing_to_stdout_by_default(self):
        standin = StandIn()
        try:
            standin.call(harness.line("version"))
            standin.call(harness.line("no.such"))
            out, err = standin.proc.communicate(b"shutdown\n", timeout=harness.LIMIT)
            self.assertEqual((out, err, standin.proc.returncode), (b"", b"", 0))
        finally:
            standin.close()

    def test_on_start_lines_and_exit(self):
        config = {"on_start": {"stderr": ["first", "second"], "stdout": ["out"], "exit": 7}}
        standin = StandIn(config=config, wait=False)
        try:
            out, err = standin.proc.communicate(timeout=harness.LIMIT)
            self.assertEqual(standin.proc.returncode, 7)
            self.assertEqual(err, b"first\nsecond\n")
            self.assertEqual(out, b"out\n")
            starts = (standin.home / "standin-starts.jsonl").read_text().splitlines()
            self.assertEqual(len(starts), 1)
        finally:
            standin.close()

    def test_a_run_not_asked_to_record_leaves_nothing_in_the_home(self):
        # As a person's demo runs: no standin.json that asks it to record.
        for config in ({"record": False}, None):
            with self.subTest(config=config):
                standin = StandIn(config={"record": False}, wait=False)
                try:
                    if config is None:
                        (standin.home / "standin.json").unlink()
                    path = expected_socket(str(standin.home.resolve()))
                    deadline = time.monotonic() + harness.LIMIT
                    while not (os.path.exists(path) and (standin.home / "standin-control.sock").exists()):
                        self.assertIsNone(standin.proc.poll())
                        self.assertLess(time.monotonic(), deadline, "the stand-in did not listen")
                        time.sleep(0.02)
                    standin.socket = path
                    for _ in range(3):
                        self.assertIn(b"0.0.0-standin", standin.call(harness.line("version")))
                    self.assertEqual(standin.stop(), 0)
                    left = sorted(p.name for p in standin.home.iterdir())
                    self.assertEqual(left, [] if config is None else ["standin.json"])
                finally:
                    standin.close()

    def test_ignore_shutdown_keeps_running(self):
        standin = StandIn(config={"on_start": {"ignore_shutdown": True}})
        try:
            standin.proc.stdin.write(b"shutdown\n")
            standin.proc.stdin.close()
            time.sleep(0.3)  # lets a wrongly honoured shutdown happen first
            # The request below is answered only if the stand-in is still there.
            answer = standin.call(harness.line("version"))
            self.assertIn(b"0.0.0-standin", answer)
            self.assertIsNone(standin.proc.poll())
        finally:
            standin.proc.kill()
            standin.proc.wait()
            standin.close()


if __name__ == "__main__":
    unittest.main()
