"""Answers, subscriptions and the request log."""

import base64
import json
import unittest

import harness
from harness import Conn, StandIn, line


class Defaults(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.standin = StandIn()

    @classmethod
    def tearDownClass(cls):
        cls.standin.close()

    def test_call_answers_and_closes(self):
        cases = [
            ("version", b'{"id":1,"jsonrpc":"2.0","result":"0.0.0-standin"}\n'),
            ("no.such", '{"id":1,"jsonrpc":"2.0","error":{"code":-32000,"message":'
                        '"The stand-in engine has no method no.such."}}\n'.encode()),
        ] + [
            (method, b'{"id":1,"jsonrpc":"2.0","result":null}\n')
            for method in ("shell.answer", "shell.network", "shell.systemChanged",
                           "shell.filesChanged", "updates.windowShowing", "updates.ready",
                           "connectors.finishLogin", "notifications.clicked", "shell.do")
        ]
        for method, expected in cases:
            with self.subTest(method=method):
                self.assertEqual(self.standin.call(line(method, {"x": 1})), expected)

    def test_subscriptions_stay_open(self):
        cases = [
            ("shell.attach", {"role": "capture"}, {"attached": True}),
            ("webPages.subscribe", None, None),
            ("connectors.subscribe", None, None),
        ]
        for method, params, result in cases:
            with self.subTest(method=method):
                conn, answer = self.standin.subscribe(line(method, params))
                try:
                    self.assertEqual(answer, {"id": 1, "jsonrpc": "2.0", "result": result})
                    count = self.standin.control({"subscribers": {"method": method}})
                    self.assertEqual(count, {"ok": True, "count": 1})
                finally:
                    conn.close()
                self.assertTrue(self.standin.wait_for(
                    lambda log, m=method: any(e.get("closed") == m for e in log)))

    def test_bad_request_lines_get_an_error(self):
        cases = [b"not json\n", b"[1,2]\n", b'{"id":1}\n', b"\xff\xfe\n"]
        for data in cases:
            with self.subTest(data=data):
                answer = json.loads(self.standin.call(data))
                self.assertIn("error", answer)
        bad = [e for e in self.standin.requests() if "bad" in e]
        self.assertEqual(len(bad), len(cases))

    def test_a_probe_without_a_line_is_not_logged(self):
        before = len(self.standin.requests())
        self.standin.connect().close()
        self.standin.call(line("version"))
        log = self.standin.requests()
        self.assertEqual(len(log), before + 1)
        self.assertEqual(log[-1]["method"], "version")


class RequestLog(unittest.TestCase):
    def setUp(self):
        self.standin = StandIn()

    def tearDown(self):
        self.standin.close()

    def test_entries_keep_the_wire_form(self):
        page = line("a.b", None, has_params=True, fromWindow=True, timed=True)
        plain = line("c.d")
        text = '{"id":1,"jsonrpc":"2.0","method":"e.f","params":{"z":"å","a":[1]}}\n'
        for data in (page, plain, text.encode()):
            self.standin.call(data)
        log = self.standin.requests()
        self.assertEqual(log[0], {
            "method": "a.b", "params": None, "fromWindow": True, "timed": True,
            "keys": ["fromWindow", "id", "jsonrpc", "method", "params", "timed"],
            "line": page.decode()[:-1], "seq": 1})
        self.assertEqual(log[1], {
            "method": "c.d", "fromWindow": False, "timed": False,
            "keys": ["id", "jsonrpc", "method"], "line": plain.decode()[:-1], "seq": 2})
        self.assertEqual(log[2]["params"], {"z": "å", "a": [1]})
        self.assertEqual(list(log[2]["params"]), ["z", "a"])
        self.assertEqual(log[2]["line"], text[:-1])

    def test_flags_count_only_when_true(self):
        self.standin.call(b'{"fromWindow":false,"id":1,"jsonrpc":"2.0","method":"m","timed":1}\n')
        entry = self.standin.requests()[0]
        self.assertEqual((entry["fromWindow"], entry["timed"]), (False, False))
        self.assertEqual(entry["keys"], ["fromWindow", "id", "jsonrpc", "method", "timed"])

    def test_closed_only_when_the_peer_closes(self):
        mine, _ = self.standin.subscribe(line("shell.attach", {"role": "system"}))
        theirs, _ = self.standin.subscribe(line("shell.attach", {"role": "updater"}))
        self.assertEqual(self.standin.control({"end": {"match": {"role": "updater"}}})["ended"], 1)
        self.assertEqual(theirs.read_to_end(), b"")
        mine.close()
        self.assertTrue(self.standin.wait_for(lambda log: any("closed" in e for e in log)))
        self.standin.stop()
        log = self.standin.requests()
        self.assertEqual([e for e in log if "closed" in e], [{"closed": "shell.attach", "seq": 3}])
        theirs.close()

    def test_unterminated_request_is_logged_not_answered(self):
        conn = self.standin.connect()
        conn.send(b'{"id":1')
        conn.sock.shutdown(1)
        self.assertEqual(conn.read_to_end(), b"")
        conn.close()
        self.assertTrue(self.standin.wait_for(
            lambda log: log and log[-1].get("unterminated") == '{"id":1'))


class Rules(unittest.TestCase):
    RULES = {
        "r.result": {"result": [1, "two"], "took": {"ms": 3}},
        "r.tooknull": {"result": 1, "took": None},
        "r.error": {"error": {"message": "Nope.", "data": {"reason": "x", "spoken": True}}},
        "r.errornull": {"error_value": None, "result": 5},
        "r.raw": {"raw": "[1,2]"},
        "r.rawblank": {"raw": "\n"},
        "r.bytes": {"raw_b64": base64.b64encode(b'{"result":"\xff"}\n').decode()},
        "r.nolf": {"raw_b64": base64.b64encode(b'{"result":1}').decode()},
        "r.close": {"close": True},
        "r.delay": {"delay_ms": 50, "result": "late"},
        "r.turns": [{"result": 1}, {"error": {"message": "second"}}, {"result": 3}],
        "version": {"delay_ms": 1},
        "r.events": {"result": "go", "events": [{"n": 1}, {"n": 2}], "end": True},
        "r.coalesce": {"result": None, "events": [{"n": 1}], "coalesce": True, "subscription": True},
        "x.subscribe": {"subscription": False},
        "r.make": {"make": {"head": "[", "fill": "1,", "count": 3, "tail": "0]\n"}},
        "r.trickle": {"trickle": {"bytes": "ab", "every_ms": 1}},
    }

    @classmethod
    def setUpClass(cls):
        cls.standin = StandIn(config={"rules": cls.RULES})

    @classmethod
    def tearDownClass(cls):
        cls.standin.close()

    def test_answers(self):
        cases = [
            ("r.result", b'{"id":1,"jsonrpc":"2.0","result":[1,"two"],"took":{"ms":3}}\n'),
            ("r.tooknull", b'{"id":1,"jsonrpc":"2.0","result":1,"took":null}\n'),
            ("r.error", b'{"id":1,"jsonrpc":"2.0","error":{"code":-32000,"message":"Nope.",'
                        b'"data":{"reason":"x","spoken":true}}}\n'),
            ("r.errornull", b'{"id":1,"jsonrpc":"2.0","error":null,"result":5}\n'),
            ("r.raw", b"[1,2]\n"),
            ("r.rawblank", b"\n"),
            ("r.bytes", b'{"result":"\xff"}\n'),
            ("r.nolf", b'{"result":1}'),
            ("r.close", b""),
            ("r.delay", b'{"id":1,"jsonrpc":"2.0","result":"late"}\n'),
            ("version", b'{"id":1,"jsonrpc":"2.0","result":"0.0.0-standin"}\n'),
            ("x.subscribe", b'{"id":1,"jsonrpc":"2.0","result":null}\n'),
            ("r.make", b"[1,1,1,0]\n"),
        ]
        for method, expected in cases:
            with self.subTest(method=method):
                self.assertEqual(self.standin.call(line(method)), expected)

    def test_rule_lists_are_used_in_turn_and_the_last_repeats(self):
        results = [json.loads(self.standin.call(line("r.turns"))) for _ in range(4)]
        self.assertEqual([r.get("result") for r in results], [1, None, 3, 3])
        self.assertEqual(results[1]["error"]["message"], "second")

    def test_events_follow_the_answer(self):
        data = self.standin.call(line("r.events"))
        self.assertEqual(data, b'{"id":1,"jsonrpc":"2.0","result":"go"}\n'
                               b'{"jsonrpc":"2.0","method":"r.events","params":{"n":1}}\n'
                               b'{"jsonrpc":"2.0","method":"r.events","params":{"n":2}}\n')
        conn, answer = self.standin.subscribe(line("r.coalesce"))
        try:
            self.assertEqual(answer["result"], None)
            self.assertEqual(conn.read_json(), {"jsonrpc": "2.0", "method": "r.coalesce",
                                                "params": {"n": 1}})
            count = self.standin.control({"subscribers": {"method": "r.coalesce"}})["count"]
            self.assertEqual(count, 1)
        finally:
            conn.close()

    def test_trickling_sends_the_same_bytes_until_the_peer_goes(self):
        conn = Conn(self.standin.socket)
        try:
            conn.send(line("r.trickle"))
            received = b""
            while len(received) < 64:
                received += conn.sock.recv(64)
            self.assertNotIn(b"\n", received)
            self.assertTrue(received.startswith(b"abab"))
        finally:
            conn.close()
        sub, _ = self.standin.subscribe(line("t.subscribe"))
        try:
            reply = self.standin.control({"push_raw": {"method": "t.subscribe",
                                                       "make": {"fill": "x", "count": 5, "tail": "\n"}}})
            self.assertEqual(reply, {"ok": True, "sent": 1})
            self.assertEqual(sub.read_line(), b"xxxxx\n")
        finally:
            sub.close()

    def test_control_merges_rules(self):
        self.assertEqual(self.standin.control({"rules": {"r.new": {"result": "new"}}}),
                         {"ok": True})
        self.assertEqual(json.loads(self.standin.call(line("r.new")))["result"], "new")
        self.assertEqual(json.loads(self.standin.call(line("r.result")))["result"], [1, "two"])


if __name__ == "__main__":
    unittest.main()
