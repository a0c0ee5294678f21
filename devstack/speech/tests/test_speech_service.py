"""The development speech service against a WebSocket client that signs like kvHelper."""

import asyncio
import json
import os
import ssl
import subprocess
import sys
import tempfile
import unittest

import aiohttp

HERE = os.path.dirname(os.path.abspath(__file__))
SERVICE = os.path.join(HERE, "..", "speech_service.py")
sys.path.insert(0, os.path.join(HERE, ".."))
from speech_service import DEFAULT_API_KEY, DEFAULT_SECRET, signature  # noqa: E402

FRAME = 5120


def speech(folder, text, name):
    """16 kHz mono 16-bit samples of espeak-ng saying text, then a second of silence."""
    raw, out = os.path.join(folder, name + ".wav"), os.path.join(folder, name + ".raw")
    subprocess.run(["espeak-ng", "-w", raw, text], check=True)
    subprocess.run(["sox", raw, "-r", "16000", "-c", "1", "-b", "16", "-e", "signed-integer", "-t", "raw", out,
                    "pad", "0", "1"], check=True)
    with open(out, "rb") as f:
        return f.read()


class SpeechServiceTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.folder = tempfile.TemporaryDirectory()
        state = os.path.join(cls.folder.name, "state")
        cls.state = state
        cls.process = subprocess.Popen(["/usr/bin/python3", SERVICE, "--state-dir", state,
                                        "--drop-after-frames", "1000000"],
                                       stdout=subprocess.PIPE, text=True)
        line = cls.process.stdout.readline()
        if not line.startswith("ready"):
            cls.process.kill()
            raise RuntimeError("speech service did not start: " + line)
        cls.settings = json.loads(line.split(" ", 1)[1])
        cls.tls = ssl.create_default_context(cafile=cls.settings["ca"])
        cls.morning = speech(cls.folder.name, "good morning everyone", "morning")
        cls.books = speech(cls.folder.name, "please open your books to page ten", "books")

    @classmethod
    def tearDownClass(cls):
        cls.process.terminate()
        cls.process.wait(10)
        cls.process.stdout.close()
        cls.folder.cleanup()

    def url(self, sign=None, key=DEFAULT_API_KEY, to="zh"):
        sign = signature(key, "1512041814", DEFAULT_SECRET) if sign is None else sign
        return ("wss://%s/v2/newtranx/recognize?from=en&to=%s&ts=1512041814&sign=%s&apikey=%s&transStrategy=1"
                % (self.settings["host"], to, sign, key))

    def stats(self):
        async def get():
            async with aiohttp.ClientSession() as session:
                async with session.get("https://%s/stats" % self.settings["host"], ssl=self.tls) as reply:
                    return await reply.json()
        return asyncio.run(get())

    def talk(self, audio_parts, url=None, end=True):
        """Streams audio in 5120-byte frames; returns the results received until the end marker's answer."""
        async def run():
            results = []
            async with aiohttp.ClientSession() as session:
                async with session.ws_connect(url or self.url(), ssl=self.tls) as socket:
                    for audio in audio_parts:
                        for i in range(0, len(audio), FRAME):
                            await socket.send_bytes(audio[i:i + FRAME])
                    if end:
                        await socket.send_str('{"end":"true"}')
                    while True:
                        try:
                            message = await socket.receive(timeout=3)
                        except asyncio.TimeoutError:
                            break
                        if message.type != aiohttp.WSMsgType.TEXT:
                            break
                        results.append(json.loads(message.data))
            return results
        return asyncio.run(run())

    def test_sentences_give_partials_then_one_final_each_with_translation(self):
        results = self.talk([self.morning, self.books])
        finals = [r for r in results if r["final"]]
        self.assertEqual([r["text"] for r in finals], ["good morning everyone", "please open your books to page ten"])
        self.assertEqual(finals[0]["translation"], [{"tgtCode": "zh", "tgtText": "大家早上好"}])
        self.assertTrue(all(r["code"] == 200 for r in results))
        partials = [r for r in results[:results.index(finals[0])] if not r["final"]]
        self.assertTrue(partials, "no partial result before the first final one")
        self.assertTrue(all(not r["final"] for r in partials))

    def test_keeps_no_ca_key_and_records_each_connection(self):
        self.assertEqual(sorted(f for f in os.listdir(self.state) if f.endswith((".key", ".srl", ".csr"))),
                         ["speech.key"])
        self.talk([self.morning[:FRAME * 3 + 100]], url=self.url(to="fr"))
        session = self.stats()["sessions"][-1]
        self.assertEqual(session["query"], {"from": "en", "to": "fr", "ts": "1512041814", "transStrategy": "1"})
        self.assertEqual(session["frames"], [FRAME, FRAME, FRAME, 100])
        self.assertGreaterEqual(session["firstFrameAfter"], 0)
        self.assertTrue(session["endMarker"])

    def test_end_marker_flushes_speech_without_a_pause(self):
        before = self.stats()["endMarkers"]
        cut = self.books[:len(self.books) - 16000 * 2]  # the trailing second of silence left out
        finals = [r for r in self.talk([cut]) if r["final"]]
        self.assertEqual(finals[-1]["text"], "please open your books to page ten")
        self.assertEqual(self.stats()["endMarkers"], before + 1)

    def test_unknown_target_language_passes_words_through(self):
        finals = [r for r in self.talk([self.morning], url=self.url(to="ja")) if r["final"]]
        self.assertEqual(finals[0]["translation"][0], {"tgtCode": "ja", "tgtText": "good morning everyone"})

    def test_bad_signature_or_key_is_refused_before_any_audio(self):
        for url in (self.url(sign="AAAA"), self.url(key="wrongkey"), self.url(sign="")):
            with self.subTest(url=url):
                before = self.stats()
                with self.assertRaises(aiohttp.WSServerHandshakeError) as refused:
                    self.talk([self.morning], url=url)
                self.assertEqual(refused.exception.status, 401)
                after = self.stats()
                self.assertEqual(after["refused"], before["refused"] + 1)
                self.assertEqual(after["audioBytes"], before["audioBytes"])

    def test_odd_and_oversized_frames_do_not_break_the_service(self):
        self.talk([b"\x01"])

        async def oversized():
            async with aiohttp.ClientSession() as session:
                async with session.ws_connect(self.url(), ssl=self.tls) as socket:
                    await socket.send_bytes(b"\0" * (2 << 20))
                    return (await socket.receive(timeout=5)).type
        self.assertIn(asyncio.run(oversized()), (aiohttp.WSMsgType.CLOSE, aiohttp.WSMsgType.CLOSED,
                                                 aiohttp.WSMsgType.ERROR))
        finals = [r for r in self.talk([self.morning]) if r["final"]]
        self.assertEqual(finals[0]["text"], "good morning everyone")


class DroppingServiceTest(unittest.TestCase):
    def test_first_connection_is_closed_after_the_given_frames(self):
        with tempfile.TemporaryDirectory() as folder:
            process = subprocess.Popen(["/usr/bin/python3", SERVICE, "--state-dir", folder,
                                        "--drop-after-frames", "3"], stdout=subprocess.PIPE, text=True)
            try:
                settings = json.loads(process.stdout.readline().split(" ", 1)[1])
                tls = ssl.create_default_context(cafile=settings["ca"])
                url = ("wss://%s/v2/newtranx/recognize?from=en&to=fr&ts=1&sign=%s&apikey=%s&transStrategy=1"
                       % (settings["host"], signature(DEFAULT_API_KEY, "1", DEFAULT_SECRET), DEFAULT_API_KEY))

                async def frames_until_closed():
                    async with aiohttp.ClientSession() as session:
                        async with session.ws_connect(url, ssl=tls) as socket:
                            for sent in range(1, 20):
                                try:
                                    await socket.send_bytes(b"\0" * FRAME)
                                    message = await socket.receive(timeout=0.1)
                                except asyncio.TimeoutError:
                                    continue
                                except ConnectionResetError:
                                    return sent
                                if message.type in (aiohttp.WSMsgType.CLOSE, aiohttp.WSMsgType.CLOSED):
                                    return sent
                            return None
                # The client may send a frame or two more before it sees the close on a busy machine.
                closed_after = asyncio.run(frames_until_closed())
                self.assertIsNotNone(closed_after, "the first connection was not closed")
                self.assertTrue(3 <= closed_after <= 6, closed_after)
                self.assertIsNone(asyncio.run(frames_until_closed()), "only the first connection is dropped")
            finally:
                process.terminate()
                process.wait(10)
                process.stdout.close()


if __name__ == "__main__":
    unittest.main()
