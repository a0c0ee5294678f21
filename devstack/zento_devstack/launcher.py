"""`devstack up`: starts the three brokers and the meeting service on free loopback ports in a
private state folder, waits until each answers, writes the settings a host needs (JSON and a
sourceable env file), then keeps them running until Ctrl-C, SIGTERM, a `shutdown` control command
or the death of its parent, and stops everything it started.

A control socket in the state folder takes one-line commands: `status`, `stop|start|restart|kill
<room-server|push|data-channel>` (kill: SIGKILL, held until `start`), `fault service MODE …` (the
service's fault switches, see service.Faults), `shutdown`; each gets one line back ("ok …" or
"error …")."""

import argparse
import asyncio
import http.client
import json
import os
import shlex
import shutil
import signal
import socket
import ssl
import sys
import secrets
import tempfile
import time

from .parts import Broker, Child, Janus, make_certificates, wait_until

HERE = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
BROKERS = ("push", "data-channel", "room-server")
SFUS = ("janus-1", "janus-2")


def _say(quiet, text):
    if not quiet:
        print(text, flush=True)


def _write_atomically(path, text, mode=0o600):
    tmp = f"{path}.tmp{os.getpid()}"
    fd = os.open(tmp, os.O_WRONLY | os.O_CREAT | os.O_TRUNC, mode)
    with os.fdopen(fd, "w") as out:
        out.write(text)
    os.replace(tmp, path)


def _service_answers(port, ca_file):
    """True when the service answers an empty sign-in with its error envelope, over TLS that
    verifies against our authority."""
    try:
        context = ssl.create_default_context(cafile=ca_file)
        connection = http.client.HTTPSConnection("127.0.0.1", port, timeout=2, context=context)
        connection.request("POST", "/room//profile/get", body=b"{}", headers={"Content-Type": "application/json"})
        reply = json.loads(connection.getresponse().read())
        connection.close()
        return isinstance(reply, dict) and "errcode" in reply
    except (OSError, ValueError, http.client.HTTPException):
        return False


class Stack:
    def __init__(self, args):
        self.args = args
        self.temporary = args.state is None
        self.state = args.state or tempfile.mkdtemp(prefix="zento-devstack-")
        os.makedirs(self.state, mode=0o700, exist_ok=True)
        os.chmod(self.state, 0o700)
        for leftover in (*BROKERS, *SFUS, "tls", "service"):
            shutil.rmtree(os.path.join(self.state, leftover), ignore_errors=True)
        if os.path.exists(os.path.join(self.state, "control.sock")):  # left by a launcher that was killed
            os.remove(os.path.join(self.state, "control.sock"))
        self.settings_file = args.settings or os.path.join(self.state, "settings.json")
        self.env_file = args.env_file or os.path.splitext(self.settings_file)[0] + ".env"
        self.control_path = os.path.join(self.state, "control.sock")
        self.brokers = {}
        self.sfus = {}
        self.media_interface = args.media_interface or os.environ.get("ZENTO_DEVSTACK_MEDIA_INTERFACE") or None
        self.service = None
        self.service_port = 0
        self.held = set()  # parts stopped on purpose through the control socket

    # --- start ---
    def start(self):
        tls_folder = os.path.join(self.state, "tls")
        os.makedirs(tls_folder, mode=0o700)
        self.tls = make_certificates(tls_folder)
        for name in BROKERS:
            broker = Broker(name, os.path.join(self.state, name), tls=self.tls if name == "room-server" else None)
            if not broker.start():
                raise RuntimeError(f"the {name} broker did not start; see {broker.folder}/broker.log")
            self.brokers[name] = broker
        base = secrets.randbelow(300) * 100 + 20000
        for index, name in enumerate(SFUS):
            sfu = Janus(name, os.path.join(self.state, name), (base + index * 100, base + index * 100 + 99),
                        self.media_interface)
            if not sfu.start():
                raise RuntimeError(f"{name} did not start; see {sfu.folder}/janus.log")
            self.sfus[name] = sfu
        self._start_service()

    def _load_users(self):
        with open(self.args.users) as f:
            users = json.load(f)
        users["appKey"] = os.environ.get("ZENTO_APP_KEY") or users["appKey"]
        users["appSecret"] = os.environ.get("ZENTO_APP_SECRET") or users["appSecret"]
        return users

    def _start_service(self):
        folder = os.path.join(self.state, "service")
        os.makedirs(folder, mode=0o700)
        users = self._load_users()
        self.users = users
        ready = os.path.join(folder, "ready.json")
        self.service_control = os.path.join(folder, "control.sock")
        config = {
            "host": "127.0.0.1", "port": 0, "readyFile": ready, "controlSocket": self.service_control,
            "certFile": self.tls["certFile"], "keyFile": self.tls["keyFile"],
            "appKey": users["appKey"], "appSecret": users["appSecret"],
            "defaultPassword": users.get("defaultPassword", ""), "users": users.get("users", []),
            "bodyLimit": users.get("bodyLimit", 64 * 1024), "messageLimit": users.get("messageLimit", 16 * 1024),
            "push": self.brokers["push"].describe(),
            "dataChannel": self.brokers["data-channel"].describe(),
            "roomServer": dict(self.brokers["room-server"].describe(), caFile=self.tls["caFile"]),
            "sfus": [sfu.describe() for sfu in self.sfus.values()],
            "announceSfu": self.media_interface is not None,
        }
        config_file = os.path.join(folder, "service.json")
        _write_atomically(config_file, json.dumps(config, indent=1))
        self.service = Child("service", [sys.executable, os.path.join(HERE, "devstack"), "service",
                                         "--config", config_file], os.path.join(folder, "service.log"))
        self.service.start()
        if not wait_until(lambda: os.path.exists(ready) or not self.service.running(), 30.0) \
                or not self.service.running():
            raise RuntimeError(f"the meeting service did not start; see {folder}/service.log")
        with open(ready) as f:
            self.service_port = json.load(f)["port"]
        if not wait_until(lambda: _service_answers(self.service_port, self.tls["caFile"]), 10.0, step=0.1):
            raise RuntimeError(f"the meeting service does not answer; see {folder}/service.log")

    def settings(self):
        def admin(name):
            b = self.brokers[name]
            return {"user": b.admin_user, "password": b.admin_password}
        return {
            "rootHost": f"https://127.0.0.1:{self.service_port}",
            "caBundle": self.tls["caFile"],
            "host": "127.0.0.1",
            "servicePort": self.service_port,
            "pushPort": self.brokers["push"].port,
            "dataChannelPort": self.brokers["data-channel"].port,
            "roomServerPort": self.brokers["room-server"].port,
            "roomServerUrl": f"mqtts://127.0.0.1:{self.brokers['room-server'].port}",
            "appKey": self.users["appKey"],
            "appSecret": self.users["appSecret"],
            "defaultPassword": self.users.get("defaultPassword", ""),
            "admin": {"push": admin("push"), "dataChannel": admin("data-channel"),
                      "roomServer": admin("room-server")},
            "sfus": [{"name": name, "url": sfu.describe()["url"], "adminUrl": sfu.describe()["adminUrl"],
                      "adminSecret": sfu.admin_secret, "rtpPorts": list(sfu.rtp_ports)}
                     for name, sfu in self.sfus.items()],
            "mediaInterface": self.media_interface or "",
            "stateDir": self.state,
            "controlSocket": self.control_path,
            "settingsFile": self.settings_file,
            "envFile": self.env_file,
            "pid": os.getpid(),
        }

    def env_lines(self, settings):
        values = {
            "ZENTO_DEVSTACK_ROOT_HOST": settings["rootHost"],
            "ZENTO_TLS_CA_BUNDLE": settings["caBundle"],
            "ZENTO_DEVSTACK_SERVICE_PORT": settings["servicePort"],
            "ZENTO_DEVSTACK_PUSH_PORT": settings["pushPort"],
            "ZENTO_DEVSTACK_DATA_CHANNEL_PORT": settings["dataChannelPort"],
            "ZENTO_DEVSTACK_ROOM_SERVER_PORT": settings["roomServerPort"],
            "ZENTO_DEVSTACK_ROOM_SERVER_URL": settings["roomServerUrl"],
            "ZENTO_DEVSTACK_SFU_URLS": " ".join(sfu["url"] for sfu in settings["sfus"]),
            "ZENTO_DEVSTACK_DEFAULT_PASSWORD": settings["defaultPassword"],
            "ZENTO_DEVSTACK_CONTROL": settings["controlSocket"],
            "ZENTO_DEVSTACK_SETTINGS": settings["settingsFile"],
            "ZENTO_APP_KEY": settings["appKey"],
            "ZENTO_APP_SECRET": settings["appSecret"],
        }
        return [f"export {name}={shlex.quote(str(value))}" for name, value in values.items()]

    def publish_settings(self):
        settings = self.settings()
        lines = self.env_lines(settings)
        _write_atomically(self.env_file, "\n".join(lines) + "\n")
        _write_atomically(self.settings_file, json.dumps(settings, indent=1) + "\n")
        for line in lines:
            _say(self.args.quiet, line)
        _say(self.args.quiet, f"devstack ready (settings in {self.settings_file}); Ctrl-C stops it")

    # --- control ---
    def command(self, line):
        words = line.split()
        if words == ["status"]:
            parts = {name: {"port": b.port, "running": b.running(), "pid": b.child.pid if b.child else None}
                     for name, b in self.brokers.items()}
            parts.update({name: {"port": sfu.port, "running": sfu.running(), "pid": sfu.child.pid if sfu.child else None}
                          for name, sfu in self.sfus.items()})
            parts["service"] = {"port": self.service_port, "running": self.service.running(),
                                "pid": self.service.pid}
            return "ok " + json.dumps(parts)
        if words[:2] == ["fault", "service"]:
            return self._tell_service(" ".join(words))
        if len(words) == 2 and words[0] in ("stop", "start", "restart", "kill") and \
                (words[1] in self.brokers or words[1] in self.sfus):
            broker = self.brokers.get(words[1]) or self.sfus[words[1]]
            if words[0] == "kill":
                self.held.add(words[1])
                broker.kill()
            if words[0] in ("stop", "restart"):
                self.held.add(words[1])
                broker.stop()
            if words[0] in ("start", "restart"):
                if not broker.start():
                    return f"error {words[1]} did not start again"
                self.held.discard(words[1])
            return "ok"
        return ("error unknown command (status | stop|start|restart|kill room-server|push|data-channel|janus-1|janus-2"
                " | fault service MODE … | shutdown)")

    def _tell_service(self, line):
        try:
            with socket.socket(socket.AF_UNIX, socket.SOCK_STREAM) as s:
                s.settimeout(10)
                s.connect(self.service_control)
                s.sendall((line + "\n").encode())
                return s.makefile().readline().strip() or "error no answer from the service"
        except OSError as error:
            return f"error the service's control socket: {error}"

    async def serve_control(self, stopping):
        async def client(reader, writer):
            try:
                line = (await asyncio.wait_for(reader.readline(), 10)).decode("utf-8", "replace").strip()
                if line == "shutdown":
                    reply = "ok"
                    stopping.set()
                else:
                    reply = self.command(line)
                writer.write((reply + "\n").encode())
                await writer.drain()
            except (asyncio.TimeoutError, ConnectionError):
                pass
            finally:
                writer.close()
        server = await asyncio.start_unix_server(client, path=self.control_path)
        os.chmod(self.control_path, 0o600)
        return server

    async def watch(self, stopping, parent):
        while not stopping.is_set():
            if os.getppid() != parent[0] or not _alive(parent[1]):
                _say(self.args.quiet, "devstack: the parent process ended; stopping")
                stopping.set()
                return
            for name, broker in {**self.brokers, **self.sfus}.items():
                if name not in self.held and not broker.running():
                    _say(self.args.quiet, f"devstack: {name} ended unexpectedly; stopping")
                    self.exit_code = 1
                    stopping.set()
                    return
            if not self.service.running():
                _say(self.args.quiet, "devstack: the meeting service ended unexpectedly; stopping")
                self.exit_code = 1
                stopping.set()
                return
            await asyncio.sleep(0.2)

    # --- stop ---
    def stop(self):
        if self.service:
            self.service.stop()
        for part in [*self.sfus.values(), *reversed(list(self.brokers.values()))]:
            part.stop()
        for path in (self.control_path, self.settings_file, self.env_file):
            if os.path.exists(path):
                os.remove(path)
        if self.temporary:
            shutil.rmtree(self.state, ignore_errors=True)


def _alive(pid):
    try:
        os.kill(pid, 0)
        return True
    except ProcessLookupError:
        return False
    except PermissionError:
        return True


async def _run(stack, parent):
    loop = asyncio.get_running_loop()
    stopping = asyncio.Event()
    for signum in (signal.SIGINT, signal.SIGTERM, signal.SIGHUP):
        loop.add_signal_handler(signum, stopping.set)
    server = await stack.serve_control(stopping)
    watcher = asyncio.ensure_future(stack.watch(stopping, parent))
    stack.publish_settings()
    await stopping.wait()
    watcher.cancel()
    server.close()


def up(argv):
    parser = argparse.ArgumentParser(prog="devstack up", description="Start the development meeting service "
                                     "and its brokers; stop them with Ctrl-C.")
    parser.add_argument("--state", help="state folder (default: a new temporary one, removed at the end)")
    parser.add_argument("--settings", help="settings JSON to write (default: STATE/settings.json)")
    parser.add_argument("--env-file", help="sourceable env file to write (default: settings path with .env)")
    parser.add_argument("--users", default=os.path.join(HERE, "users.json"), help="users and keys (JSON)")
    parser.add_argument("--watch-pid", type=int, help="stop when this process ends (default: the parent)")
    parser.add_argument("--quiet", action="store_true", help="print nothing")
    parser.add_argument("--media-interface", help="the network link the SFUs offer media on (a veth end in a "
                        "private network namespace; default $ZENTO_DEVSTACK_MEDIA_INTERFACE); without it the SFUs "
                        "run but are not announced to members")
    args = parser.parse_args(argv)
    parent = (os.getppid(), args.watch_pid or os.getppid())

    # Until the loop runs, a signal stops the start-up the ordinary way (KeyboardInterrupt/SystemExit).
    signal.signal(signal.SIGTERM, lambda *_: sys.exit(143))
    stack = Stack(args)
    stack.exit_code = 0
    try:
        started = time.monotonic()
        stack.start()
        _say(args.quiet, f"devstack: started in {time.monotonic() - started:.1f} s")
        asyncio.run(_run(stack, parent))
    except (RuntimeError, OSError, ValueError, KeyError) as error:
        print(f"devstack: {error!r}" if isinstance(error, KeyError) else f"devstack: {error}", file=sys.stderr,
              flush=True)
        stack.exit_code = 1
    except (KeyboardInterrupt, SystemExit):
        pass
    finally:
        stack.stop()
    return stack.exit_code


def ctl(argv):
    parser = argparse.ArgumentParser(prog="devstack ctl", description="Send a command to a running devstack.")
    parser.add_argument("--settings", help="its settings JSON (default: $ZENTO_DEVSTACK_SETTINGS)")
    parser.add_argument("words", nargs="+", help="status | stop|start|restart|kill "
                        "room-server|push|data-channel|janus-1|janus-2 "
                        "| fault service MODE … | shutdown")
    args = parser.parse_args(argv)
    settings_file = args.settings or os.environ.get("ZENTO_DEVSTACK_SETTINGS")
    if not settings_file:
        parser.error("no settings file: pass --settings or set ZENTO_DEVSTACK_SETTINGS")
    with open(settings_file) as f:
        path = json.load(f)["controlSocket"]
    import socket
    with socket.socket(socket.AF_UNIX, socket.SOCK_STREAM) as s:
        s.settimeout(60)
        s.connect(path)
        s.sendall((" ".join(args.words) + "\n").encode())
        reply = s.makefile().readline().strip()
    print(reply)
    return 0 if reply.startswith("ok") else 1
