#!/usr/bin/python3
"""Development speech service: live recognition and translation over a secure WebSocket.

A development part, not a product: it speaks the wire protocol kvHelper's recogniser speaks
(wss://HOST/v2/newtranx/recognize?from=&to=&ts=&sign=&apikey=&transStrategy=, binary 16 kHz mono
16-bit audio frames in, JSON results out, {"end":"true"} to finish), recognises English speech with
PocketSphinx and its US-English acoustic model, restricted to a grammar of the classroom sentences in
phrases.json, and translates with that file's phrase and word tables (unknown words pass through).

Started by the development stack or by tests:
    speech_service.py --state-dir DIR [--port 0] [--cert PEM --key PEM] [--drop-after-frames N]
When it listens it writes DIR/speech.json ({"host": "127.0.0.1:PORT", "port": PORT, "ca": PEM of
the CA that signed its certificate}) and prints "ready". A plain HTTPS GET /stats reports what it
received, so tests can tell whether audio and end markers arrived: totals, and for each connection
("sessions") its query, the size of each audio frame and the seconds from its opening to its first
frame. Decoding runs on worker threads, one decode per connection at a time, so a busy connection
does not hold up the others. The throw-away CA's key is deleted once it has signed the certificate.
"""

import argparse
import asyncio
import base64
import hashlib
import hmac
import json
import os
import signal
import ssl
import subprocess
import sys
import time
from concurrent.futures import ThreadPoolExecutor

from aiohttp import WSMsgType, web
from pocketsphinx import pocketsphinx as ps

MODEL_DIR = "/usr/share/pocketsphinx/model/en-us/"
PATH = "/v2/newtranx/recognize"
HERE = os.path.dirname(os.path.abspath(__file__))
MAX_FRAME = 1 << 20  # one audio frame is 5120 bytes; anything near a megabyte is not audio

# The signing values the client uses unless its settings say otherwise.
DEFAULT_API_KEY = "NxPqTfJa"
DEFAULT_SECRET = "a3f09c1e7d4b2860f5e1c9a7b3d04e6f28c15a9d"


def signature(api_key, ts, secret):
    """Base64 of HMAC-SHA1(secret, hex MD5(api_key + ts))."""
    digest = hashlib.md5((api_key + ts).encode()).hexdigest()
    mac = hmac.new(secret.encode(), digest.encode(), hashlib.sha1).digest()
    return base64.b64encode(mac).decode()


class Phrases:
    def __init__(self, path):
        with open(path, encoding="utf-8") as f:
            table = json.load(f)
        self.sentences = table["sentences"]
        self.translations = table["translations"]
        self.words = table["words"]

    def grammar(self, path):
        with open(path, "w", encoding="utf-8") as f:
            f.write("#JSGF V1.0;\ngrammar classroom;\npublic <s> = %s;\n" % " | ".join(self.sentences))

    def translate(self, text, target):
        if not text:
            return ""
        whole = self.translations.get(text, {}).get(target)
        if whole is not None:
            return whole
        return " ".join(self.words.get(word, {}).get(target, word) for word in text.split())


class Recogniser:
    """One decoder per connection: partial hypotheses while speech goes on, a final one at each pause."""

    def __init__(self, grammar_path):
        config = ps.Decoder.default_config()
        config.set_string("-hmm", MODEL_DIR + "en-us")
        config.set_string("-dict", MODEL_DIR + "cmudict-en-us.dict")
        config.set_string("-jsgf", grammar_path)
        config.set_string("-logfn", os.devnull)
        self.decoder = ps.Decoder(config)
        self.decoder.start_utt()
        self.in_speech = False
        self.partial = ""

    def _hypothesis(self):
        hyp = self.decoder.hyp()
        return hyp.hypstr if hyp is not None else ""

    def feed(self, audio):
        """Returns the results this audio completes: (final, text) pairs."""
        if len(audio) % 2:
            audio = audio[:-1]
        self.decoder.process_raw(audio, False, False)
        speaking = self.decoder.get_in_speech()
        results = []
        if self.in_speech and not speaking:
            results += self.flush()
        elif speaking:
            text = self._hypothesis()
            if text and text != self.partial:
                self.partial = text
                results.append((False, text))
        self.in_speech = speaking
        return results

    def flush(self):
        self.decoder.end_utt()
        text = self._hypothesis()
        self.decoder.start_utt()
        self.in_speech = False
        self.partial = ""
        return [(True, text)] if text else []


def make_certificate(folder):
    """A throw-away CA and a certificate for 127.0.0.1 signed by it; returns (ca, cert, key)."""
    ca_key, ca = os.path.join(folder, "speech-ca.key"), os.path.join(folder, "speech-ca.pem")
    key, csr, cert = (os.path.join(folder, name) for name in ("speech.key", "speech.csr", "speech.pem"))
    ext = os.path.join(folder, "speech.ext")
    with open(ext, "w") as f:
        f.write("subjectAltName=IP:127.0.0.1,DNS:localhost\n")
    run = lambda *args: subprocess.run(["openssl", *args], check=True, capture_output=True)
    run("req", "-x509", "-newkey", "rsa:2048", "-nodes", "-days", "2", "-subj", "/CN=Zento dev speech CA",
        "-keyout", ca_key, "-out", ca)
    run("req", "-newkey", "rsa:2048", "-nodes", "-subj", "/CN=127.0.0.1", "-keyout", key, "-out", csr)
    os.chmod(key, 0o600)
    os.chmod(ca_key, 0o600)
    try:
        run("x509", "-req", "-in", csr, "-CA", ca, "-CAkey", ca_key, "-CAcreateserial", "-days", "2",
            "-extfile", ext, "-out", cert)
    finally:
        # The CA has signed the one certificate it is for: its key must not outlive that.
        for spent in (ca_key, csr, os.path.splitext(ca)[0] + ".srl"):
            if os.path.exists(spent):
                os.remove(spent)
    return ca, cert, key


class Service:
    def __init__(self, args):
        self.args = args
        self.api_key = os.environ.get("ZENTO_SPEECH_API_KEY") or DEFAULT_API_KEY
        self.secret = os.environ.get("ZENTO_SPEECH_SECRET") or DEFAULT_SECRET
        self.phrases = Phrases(args.phrases)
        self.grammar_path = os.path.join(args.state_dir, "classroom.gram")
        self.phrases.grammar(self.grammar_path)
        self.stats = {"connections": 0, "refused": 0, "audioBytes": 0, "endMarkers": 0, "results": 0,
                      "opened": [], "closed": [],  # monotonic seconds of each connection's start and end
                      "sessions": []}
        self.dropped = False
        self.decoders = ThreadPoolExecutor(max_workers=4, thread_name_prefix="decode")

    def authorised(self, query):
        ts, sign, key = query.get("ts", ""), query.get("sign", ""), query.get("apikey", "")
        if not ts or not sign or not hmac.compare_digest(key.encode(), self.api_key.encode()):
            return False
        return hmac.compare_digest(sign.encode(), signature(key, ts, self.secret).encode())

    async def get_stats(self, request):
        return web.json_response(self.stats)

    async def recognise(self, request):
        # The client sends the signature unencoded, so a '+' in it reads as a blank once decoded.
        query = {k: v.replace(" ", "+") if k == "sign" else v for k, v in request.query.items()}
        if not self.authorised(query):
            self.stats["refused"] += 1
            raise web.HTTPUnauthorized(text="bad signature or api key")
        target = query.get("to", "")
        socket = web.WebSocketResponse(max_msg_size=MAX_FRAME, heartbeat=None)
        await socket.prepare(request)
        opened = time.monotonic()
        self.stats["connections"] += 1
        self.stats["opened"].append(opened)
        session = {"query": {k: v for k, v in query.items() if k not in ("sign", "apikey")},
                   "frames": [], "firstFrameAfter": None, "endMarker": False}
        self.stats["sessions"].append(session)
        loop = asyncio.get_running_loop()
        recogniser = await loop.run_in_executor(self.decoders, Recogniser, self.grammar_path)
        frames = 0

        async def answer(results):
            for final, text in results:
                body = {"code": 200, "final": final, "text": text,
                        "translation": [{"tgtCode": target, "tgtText": self.phrases.translate(text, target)}]}
                self.stats["results"] += 1
                await socket.send_str(json.dumps(body, ensure_ascii=False))

        async for message in socket:
            if message.type == WSMsgType.BINARY:
                frames += 1
                if session["firstFrameAfter"] is None:
                    session["firstFrameAfter"] = time.monotonic() - opened
                session["frames"].append(len(message.data))
                self.stats["audioBytes"] += len(message.data)
                await answer(await loop.run_in_executor(self.decoders, recogniser.feed, message.data))
                if self.args.drop_after_frames and not self.dropped and frames >= self.args.drop_after_frames:
                    self.dropped = True  # once per service run: the client must reconnect
                    await socket.close()
                    break
            elif message.type == WSMsgType.TEXT:
                try:
                    marker = json.loads(message.data)
                except ValueError:
                    marker = None
                if isinstance(marker, dict) and marker.get("end") == "true":
                    self.stats["endMarkers"] += 1
                    session["endMarker"] = True
                    await answer(await loop.run_in_executor(self.decoders, recogniser.flush))
            elif message.type == WSMsgType.ERROR:
                break
        self.stats["closed"].append(time.monotonic())
        return socket


async def serve(args):
    service = Service(args)
    if args.cert and args.key:
        ca, cert, key = args.ca or args.cert, args.cert, args.key
    else:
        ca, cert, key = make_certificate(args.state_dir)
    tls = ssl.create_default_context(ssl.Purpose.CLIENT_AUTH)
    tls.load_cert_chain(cert, key)
    app = web.Application(client_max_size=MAX_FRAME)
    app.router.add_get(PATH, service.recognise)
    app.router.add_get("/stats", service.get_stats)
    runner = web.AppRunner(app, access_log=None)
    await runner.setup()
    site = web.TCPSite(runner, "127.0.0.1", args.port, ssl_context=tls)
    await site.start()
    port = site._server.sockets[0].getsockname()[1]
    settings = {"host": "127.0.0.1:%d" % port, "port": port, "ca": ca}
    temporary = os.path.join(args.state_dir, "speech.json.tmp")
    with open(temporary, "w") as f:
        json.dump(settings, f)
    os.replace(temporary, os.path.join(args.state_dir, "speech.json"))
    print("ready", json.dumps(settings), flush=True)

    stop = asyncio.Event()
    loop = asyncio.get_running_loop()
    for sig in (signal.SIGINT, signal.SIGTERM):
        loop.add_signal_handler(sig, stop.set)
    parent = os.getppid()
    while not stop.is_set():
        try:
            await asyncio.wait_for(stop.wait(), 0.5)
        except asyncio.TimeoutError:
            if os.getppid() != parent:  # the starter is gone: so are we
                break
    await runner.cleanup()
    service.decoders.shutdown(wait=True)


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--state-dir", required=True)
    parser.add_argument("--port", type=int, default=0)
    parser.add_argument("--phrases", default=os.path.join(HERE, "phrases.json"))
    parser.add_argument("--cert", help="server certificate (PEM); a throw-away CA is made when absent")
    parser.add_argument("--key", help="its private key")
    parser.add_argument("--ca", help="the CA of --cert, written to speech.json")
    parser.add_argument("--drop-after-frames", type=int, default=0,
                        help="close the first connection after this many audio frames (reconnect tests)")
    args = parser.parse_args()
    os.makedirs(args.state_dir, mode=0o700, exist_ok=True)
    asyncio.run(serve(args))


if __name__ == "__main__":
    sys.exit(main())
