"""The control socket: pushing events, ending streams, counting and crashing."""

import base64
import json
import os
import socket
import unittest

import harness
from harness import StandIn, line


class Control(unittest.TestCase):
    def setUp(self):
        self.standin = StandIn()
        self.system, _ = self.standin.subscribe(line("shell.attach", {"role": "system"}))
        self.capture, _ = self.standin.subscribe(line("shell.attach", {"role": "capture"}))
        self.language, _ = self.standin.subscribe(line("language.subscribe"))

    def tearDown(self):
        for conn in (self.system, self.capture, self.language):
            conn.close()
        self.standin.close()

    def test_push_reaches_only_matching_subscriptions(self):
        reply = self.standin.control({"push": {"method": "shell.attach",
                                               "params": {"id": 7, "kind": "x"},
                                               "match": {"role": "system"}}})
        self.assertEqual(reply, {"ok": True, "sent": 1})
        self.assertEqual(self.system.read_line(),
                         b'{"jsonrpc":"2.0","method":"shell.attach","params":{"id":7,"kind":"x"}}\n')
        reply = self.standin.control({"push": {"method": "language.subscribe",
                                               "params": {"window": {"quit": "Avsluta"}}}})
        self.assertEqual(reply["sent"], 1)
        self.assertEqual(self.language.read_json()["params"], {"window": {"quit": "Avsluta"}})
        # Nothing reached the capture stream: the next thing it sees is its own end.
        self.standin.control({"end": {"match": {"role": "capture"}}})
        self.assertEqual(self.capture.read_to_end(), b"")

    def test_match_cases(self):
        cases = [
            ({"method": "shell.attach"}, 2),
            ({"method": "shell.attach", "match": {"role": "updater"}}, 0),
            ({"method": "language.subscribe", "match": {"role": "system"}}, 0),
            ({}, 3),
            ({"method": "nothing.subscribe"}, 0),
        ]
        for spec, count in cases:
            with self.subTest(spec=spec):
                self.assertEqual(self.standin.control({"subscribers": spec}),
                                 {"ok": True, "count": count})

    def test_push_raw_lines(self):
        for arg, expected in [({"line": "not json"}, b"not json\n"),
                              ({"line": "{}\n"}, b"{}\n"),
                              ({"line_b64": base64.b64encode(b"\xff\n").decode()}, b"\xff\n")]:
            with self.subTest(arg=arg):
                reply = self.standin.control({"push_raw": {"method": "shell.attach",
                                                           "match": {"role": "system"}, **arg}})
                self.assertEqual(reply["sent"], 1)
                self.assertEqual(self.system.read_line(), expected)

    def test_end_closes_streams_and_they_are_no_longer_counted(self):
        reply = self.standin.control({"end": {"method": "shell.attach"}})
        self.assertEqual(reply, {"ok": True, "ended": 2})
        self.assertEqual(self.system.read_to_end(), b"")
        self.assertEqual(self.capture.read_to_end(), b"")
        self.assertEqual(self.standin.control({"subscribers": {}})["count"], 1)
        self.assertEqual(self.standin.control({"push": {"method": "shell.attach",
                                                        "params": 1}})["sent"], 0)

    def test_stall_takes_connections_without_reading_them_until_lifted(self):
        self.assertEqual(self.standin.control({"stall": True}), {"ok": True})
        conn = self.standin.connect()
        conn.send(line("shell.answer", {"id": 1, "result": None}))
        # Not read: the request is not logged while the stall lasts.
        self.assertFalse(any(entry.get("method") == "shell.answer" for entry in self.standin.requests()))
        self.assertEqual(self.standin.control({"stall": False}), {"ok": True})
        self.assertEqual(json.loads(conn.read_line())["result"], None)
        conn.close()
        self.assertTrue(self.standin.wait_for(
            lambda entries: any(entry.get("method") == "shell.answer" for entry in entries)))

    def test_malformed_commands_are_refused(self):
        for command in ({"nope": {}}, {}, {"push": 1}, {"rules": {}, "end": {}}, {"exit": "1"}, {"stall": 1}):
            with self.subTest(command=command):
                reply = self.standin.control(command)
                self.assertFalse(reply["ok"])
                self.assertIn("error", reply)
        with socket.socket(socket.AF_UNIX, socket.SOCK_STREAM) as sock:
            sock.settimeout(harness.LIMIT)
            sock.connect(str(self.standin.home / "standin-control.sock"))
            sock.sendall(b'garbage\n{"subscribers":{}}\n')
            data = b""
            while data.count(b"\n") < 2:
                data += sock.recv(65536)
            replies = [json.loads(x) for x in data.splitlines()]
        self.assertFalse(replies[0]["ok"])
        self.assertEqual(replies[1], {"ok": True, "count": 3})

    def test_exit_ends_at_once_like_a_crash(self):
        self.assertEqual(self.standin.control({"exit": 3}), {"ok": True, "exit": 3})
        self.assertEqual(self.standin.proc.wait(harness.LIMIT), 3)
        self.assertTrue(os.path.exists(self.standin.socket))  # left behind, as after a crash
        self.assertEqual(self.system.read_to_end(), b"")


class Restart(unittest.TestCase):
    def test_a_new_run_replaces_the_crashed_one(self):
        first = StandIn()
        first.control({"exit": 9})
        first.proc.wait(harness.LIMIT)
        second = StandIn(home=first.home)
        try:
            self.assertEqual(second.socket, first.socket)
            answer = json.loads(second.call(line("version")))
            self.assertEqual(answer["result"], "0.0.0-standin")
            starts = (first.home / "standin-starts.jsonl").read_text().splitlines()
            self.assertEqual(len(starts), 2)
        finally:
            first.stop()
            second.close()


if __name__ == "__main__":
    unittest.main()


class AskWindow(unittest.TestCase):
    def setUp(self):
        self.standin = StandIn()

    def tearDown(self):
        self.standin.close()

    def test_asks_the_attached_window_and_hands_back_its_answer(self):
        import threading
        self.assertEqual(self.standin.control({"ask_window": {"request": {"kind": "performance", "id": 1}}}),
                         {"ok": False, "error": "no window is attached"})
        window, _ = self.standin.subscribe(line("shell.attach", {"role": "window", "browser": False}))
        replies = []
        asking = threading.Thread(target=lambda: replies.append(self.standin.control(
            {"ask_window": {"request": {"kind": "command", "id": 5, "command": "block.next", "args": {}}}})))
        asking.start()
        self.assertEqual(window.read_json()["params"], {"kind": "command", "id": 5, "command": "block.next", "args": {}})
        # Another id's answer does not end the wait.
        self.standin.call(line("shell.answer", {"id": 4, "result": None}))
        self.standin.call(line("shell.answer", {"id": 5, "problem": "Unknown command block.next"}))
        asking.join(10)
        self.assertEqual(replies, [{"ok": True, "answer": {"id": 5, "problem": "Unknown command block.next"}}])
        window.close()

    def test_gives_up_when_the_window_does_not_answer(self):
        window, _ = self.standin.subscribe(line("shell.attach", {"role": "window"}))
        reply = self.standin.control({"ask_window": {"request": {"kind": "performance", "id": 2}, "within_ms": 200}})
        self.assertEqual(reply, {"ok": False, "error": "the window did not answer in time"})
        window.close()
