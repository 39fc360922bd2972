"""The demo: handlers that change data tell the open subscriptions."""

import json
import os
import unittest

from harness import StandIn, line


class DemoEvents(unittest.TestCase):
    def setUp(self):
        self.standin = StandIn()
        self.addCleanup(self.standin.close)

    def event(self, conn):
        return json.loads(conn.read_line())

    def test_an_insert_reaches_the_row_subscriptions_whose_query_takes_it(self):
        notes = {"module": "notes", "collection": "notes"}
        everything, first = self.standin.subscribe(line("store.subscribe", {**notes, "query": {}}))
        self.addCleanup(everything.close)
        only_one, one = self.standin.subscribe(line("store.subscribe", {**notes, "query": {"where": {"id": "1"}}}))
        self.addCleanup(only_one.close)
        answer, summary = self.standin.subscribe(line("modules.watchAnswer", {"module": "notes", "action": "summary", "args": {}}))
        self.addCleanup(answer.close)
        self.assertEqual([row["id"] for row in one["result"]["rows"]], ["1"])
        count = len(first["result"]["rows"])
        # The first answer is only the baseline; the answer itself comes as the first message.
        self.assertEqual(summary["result"], {"loading": True})
        self.assertEqual(self.event(answer)["params"], {"answer": {"text": f"{count} notes are stored."}})

        inserted = json.loads(self.standin.call(line("store.insert", {**notes, "values": {"title": "New", "id": "1"}})))
        row = inserted["result"]
        self.assertEqual(row, {"title": "New", "id": str(count + 1)})

        self.assertEqual(self.event(everything), {"jsonrpc": "2.0", "method": "store.subscribe",
                                                  "params": {"rows": [row], "order": {"at": count, "remove": [], "ids": [row["id"]]}}})
        self.assertEqual(self.event(answer)["params"], {"answer": {"text": f"{count + 1} notes are stored."}})
        # The subscription for note 1 alone hears nothing: the next thing it gets is its end.
        self.standin.control({"end": {"method": "store.subscribe", "match": {"query": {"where": {"id": "1"}}}}})
        self.assertEqual(only_one.read_line(), b"")

    def test_language_and_theme_choices_apply_live(self):
        language, first = self.standin.subscribe(line("language.subscribe", {}))
        self.addCleanup(language.close)
        themes, _ = self.standin.subscribe(line("themes.subscribe", {}))
        self.addCleanup(themes.close)
        self.assertEqual(first["result"]["chosen"], None)

        self.standin.call(line("language.choose", {"language": "sv"}))
        self.assertEqual(self.event(language)["params"]["language"], "sv")
        self.standin.call(line("themes.switch", {"name": "paper"}))
        self.assertEqual(self.event(themes)["params"]["choice"], "paper")
        self.standin.call(line("themes.followSystem", {}))
        self.assertEqual(self.event(themes)["params"]["choice"], {"light": "daylight", "dark": "evening"})

    def test_the_language_brings_the_shells_window_words_in_that_language(self):
        # The computer's language decides until the person chooses; a language without words of
        # its own gets English ones.
        cases = [
            ("sv-SE", None, "sv-SE", "Visa", "Inställningar…"),
            ("ar-EG", None, "ar-EG", "Show", "Settings…"),
            ("ar-EG", "sv", "sv", "Visa", "Inställningar…"),
            ("sv-SE", "en-GB", "en-GB", "Show", "Settings…"),
        ]
        for system, chosen, shown, show, settings in cases:
            with self.subTest(system=system, chosen=chosen):
                standin = StandIn(env={**os.environ, "TOVRA_SYSTEM_LANGUAGE": system})
                self.addCleanup(standin.close)
                if chosen:
                    standin.call(line("language.choose", {"language": chosen}))
                conn, first = standin.subscribe(line("language.subscribe", {}))
                conn.close()
                value = first["result"]
                self.assertEqual(value["language"], shown)
                self.assertEqual(len(value["window"]), 11)
                self.assertTrue(all(isinstance(text, str) and text for text in value["window"].values()))
                self.assertEqual(value["window"]["show"], show)
                self.assertEqual(value["window"]["settings"], settings)

        # A choice made while subscribed is told with its words.
        language, first = self.standin.subscribe(line("language.subscribe", {}))
        self.addCleanup(language.close)
        self.standin.call(line("language.choose", {"language": "sv"}))
        self.assertEqual(self.event(language)["params"]["window"]["quit"], "Avsluta Tovra")
        self.standin.call(line("language.choose", {"language": "system"}))
        self.assertEqual(self.event(language)["params"]["window"], first["result"]["window"])

    def test_a_refused_choice_tells_nobody(self):
        themes, _ = self.standin.subscribe(line("themes.subscribe", {}))
        self.addCleanup(themes.close)
        refused = json.loads(self.standin.call(line("themes.switch", {"name": "neon"})))
        self.assertEqual(refused["error"]["message"], 'There is no theme "neon".')
        self.standin.control({"end": {"method": "themes.subscribe"}})
        self.assertEqual(themes.read_line(), b"")


if __name__ == "__main__":
    unittest.main()


class DemoConversation(unittest.TestCase):
    def setUp(self):
        self.standin = StandIn()
        self.addCleanup(self.standin.close)

    def test_a_sent_question_reaches_the_helper_with_an_answer_holding_kit_parts(self):
        helper = {"module": "chat", "name": "helper", "key": ""}
        talk, first = self.standin.subscribe(line("conversations.subscribe", helper))
        self.addCleanup(talk.close)
        other, _ = self.standin.subscribe(line("conversations.subscribe", {**helper, "name": "other"}))
        self.addCleanup(other.close)
        self.assertEqual(first["result"]["turns"], [])

        self.standin.call(line("conversations.send", {**helper, "request": {"text": "How is my budget?"}}))
        turns = json.loads(talk.read_line())["params"]["turns"]
        self.assertEqual([(turn["from"], turn["id"]) for turn in turns], [("person", 1), ("agent", 2)])
        self.assertEqual(turns[0]["text"], "How is my budget?")
        self.assertIn("```kit\n", turns[1]["text"])
        # Another conversation hears nothing of it: the next thing it gets is its end.
        self.standin.control({"end": {"method": "conversations.subscribe", "match": {"name": "other"}}})
        self.assertEqual(other.read_line(), b"")

        refused = json.loads(self.standin.call(line("conversations.send", {**helper, "name": "nobody", "request": {"text": "Hi"}})))
        self.assertEqual(refused["error"]["message"], "No such conversation in the demo.")


class LongHelper(unittest.TestCase):
    def test_the_helper_starts_with_as_many_turns_as_asked(self):
        helper = {"module": "chat", "name": "helper", "key": ""}
        for asked, count in (("1500", 1500), ("lots", 0), ("-3", 0)):
            with self.subTest(asked=asked):
                standin = StandIn(env={**os.environ, "TOVRA_DEMO_CHAT_TURNS": asked})
                self.addCleanup(standin.close)
                talk, first = standin.subscribe(line("conversations.subscribe", helper))
                self.addCleanup(talk.close)
                turns = first["result"]["turns"]
                self.assertEqual([turn["id"] for turn in turns], list(range(1, count + 1)))
                self.assertEqual([turn["from"] for turn in turns], ["person", "agent"] * (count // 2))
                if count:
                    # What the person sends comes after them.
                    standin.call(line("conversations.send", {**helper, "request": {"text": "And now?"}}))
                    after = json.loads(talk.read_line())["params"]["turns"]
                    self.assertEqual([(turn["id"], turn["from"]) for turn in after[-2:]], [(count + 1, "person"), (count + 2, "agent")])
