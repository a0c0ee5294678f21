"""The pieces the launcher starts: a throw-away certificate authority, mosquitto brokers with the
dynamic-security plugin, and child processes that die with the launcher."""

import ctypes
import glob
import json
import os
import pwd
import secrets
import signal
import socket
import subprocess
import time

_PR_SET_PDEATHSIG = 1


def _die_with_parent():
    # Runs in the child between fork and exec: when the launcher goes, even by SIGKILL, its parts
    # get SIGTERM. Own process group, so a Ctrl-C in the terminal reaches only the launcher.
    os.setpgid(0, 0)
    libc = ctypes.CDLL(None, use_errno=True)
    libc.prctl(_PR_SET_PDEATHSIG, signal.SIGTERM, 0, 0, 0)


def free_port():
    with socket.socket(socket.AF_INET, socket.SOCK_STREAM) as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def port_open(port):
    with socket.socket(socket.AF_INET, socket.SOCK_STREAM) as s:
        s.settimeout(0.2)
        return s.connect_ex(("127.0.0.1", port)) == 0


def wait_until(condition, timeout, step=0.02):
    deadline = time.monotonic() + timeout
    while True:
        if condition():
            return True
        if time.monotonic() >= deadline:
            return False
        time.sleep(step)


def _run(argv, cwd=None):
    result = subprocess.run(argv, cwd=cwd, stdin=subprocess.DEVNULL, capture_output=True, text=True)
    if result.returncode != 0:
        raise RuntimeError(f"{argv[0]} failed: {result.stderr.strip()}")


def make_certificates(folder):
    """ca.pem, server.pem and server.key for 127.0.0.1 and localhost. The authority's key is
    deleted once the server certificate is signed: nothing else can ever be signed by it."""
    ca_key, ca, key, csr, cert = (os.path.join(folder, n) for n in
                                  ("ca.key", "ca.pem", "server.key", "server.csr", "server.pem"))
    ext = os.path.join(folder, "server.ext")
    ec = ["-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes"]
    _run(["openssl", "req", "-x509", *ec, "-keyout", ca_key, "-out", ca, "-days", "2",
          "-subj", "/CN=Zento devstack throw-away CA",
          "-addext", "basicConstraints=critical,CA:TRUE", "-addext", "keyUsage=critical,keyCertSign,cRLSign"])
    _run(["openssl", "req", *ec, "-keyout", key, "-out", csr, "-subj", "/CN=127.0.0.1"])
    with open(ext, "w") as f:
        f.write("subjectAltName=IP:127.0.0.1,DNS:localhost\nbasicConstraints=CA:FALSE\n"
                "extendedKeyUsage=serverAuth\n")
    _run(["openssl", "x509", "-req", "-in", csr, "-CA", ca, "-CAkey", ca_key, "-CAcreateserial",
          "-out", cert, "-days", "2", "-extfile", ext])
    for leftover in (ca_key, csr, ext, os.path.join(folder, "ca.srl")):
        if os.path.exists(leftover):
            os.remove(leftover)
    os.chmod(key, 0o600)
    return {"caFile": ca, "certFile": cert, "keyFile": key}


def _dynsec_plugin():
    for pattern in ("/usr/lib/*/mosquitto_dynamic_security.so", "/usr/lib/mosquitto_dynamic_security.so",
                    "/usr/local/lib/mosquitto_dynamic_security.so"):
        found = sorted(glob.glob(pattern))
        if found:
            return found[0]
    raise RuntimeError("mosquitto's dynamic-security plugin is not installed")


class Child:
    """A process of ours: started with its output in a log file, stopped with SIGTERM, then
    SIGKILL after a grace period."""

    def __init__(self, name, argv, log_file, env=None):
        self.name = name
        self.argv = argv
        self.log_file = log_file
        self.env = env
        self.process = None

    def start(self):
        with open(self.log_file, "ab") as out:
            self.process = subprocess.Popen(self.argv, stdin=subprocess.DEVNULL, stdout=out, stderr=out,
                                            env=self.env, preexec_fn=_die_with_parent)

    def running(self):
        return self.process is not None and self.process.poll() is None

    @property
    def pid(self):
        return self.process.pid if self.process else None

    def stop(self, grace=3.0):
        if self.process is None:
            return
        if self.process.poll() is None:
            self.process.terminate()
            try:
                self.process.wait(grace)
            except subprocess.TimeoutExpired:
                self.process.kill()
                self.process.wait()
        self.process = None


class Server:
    """A server process of ours on fixed loopback ports (kept across restarts)."""

    child = None

    def ports(self):
        return [self.port]

    def stop(self):
        if self.child:
            self.child.stop()
        if self.port:
            wait_until(lambda: not any(port_open(p) for p in self.ports()), 5.0)

    def kill(self):
        """Ends the server with SIGKILL: no goodbye to its clients, no chance to tidy up."""
        if self.child and self.child.running():
            self.child.process.kill()
        self.stop()

    def running(self):
        return self.child is not None and self.child.running()


class Broker(Server):
    """A mosquitto broker on a loopback port, logins through the dynamic-security plugin; the
    admin may also publish anywhere (the service sends notifications as admin). Restarts keep the
    port and the registered clients (the plugin's file), not the retained messages."""

    def __init__(self, name, folder, tls=None):
        self.name = name
        self.folder = folder
        self.tls = tls
        self.port = 0
        self.admin_user = "devstack-admin"
        self.admin_password = secrets.token_hex(16)
        self.child = None
        os.makedirs(folder, mode=0o700, exist_ok=True)
        self.dynsec_file = os.path.join(folder, "dynamic-security.json")

    def _init_dynsec(self):
        _run(["mosquitto_ctrl", "dynsec", "init", self.dynsec_file, self.admin_user, self.admin_password])
        with open(self.dynsec_file) as f:
            data = json.load(f)
        for role in data["roles"]:
            if role["rolename"] == "admin":
                role["acls"].append({"acltype": "publishClientSend", "topic": "#", "allow": True})
        with open(self.dynsec_file, "w") as f:
            json.dump(data, f, indent=1)
        os.chmod(self.dynsec_file, 0o600)

    def _write_config(self):
        lines = [
            # Started as root, mosquitto would switch to its own account and lose this folder.
            f"user {pwd.getpwuid(os.getuid()).pw_name}",
            "per_listener_settings false",
            "allow_anonymous false",
            "persistence false",
            f"log_dest file {os.path.join(self.folder, 'broker.log')}",
            "log_type error", "log_type warning", "log_type notice", "log_type information",
            f"plugin {_dynsec_plugin()}",
            f"plugin_opt_config_file {self.dynsec_file}",
            f"listener {self.port} 127.0.0.1",
        ]
        if self.tls:
            lines += [f"cafile {self.tls['caFile']}", f"certfile {self.tls['certFile']}",
                      f"keyfile {self.tls['keyFile']}"]
        with open(os.path.join(self.folder, "mosquitto.conf"), "w") as f:
            f.write("\n".join(lines) + "\n")

    def _start_on(self, port, timeout):
        self.port = port
        self._write_config()
        self.child = Child(self.name, ["mosquitto", "-c", os.path.join(self.folder, "mosquitto.conf")],
                           os.path.join(self.folder, "broker.out"))
        self.child.start()
        if wait_until(lambda: not self.child.running() or port_open(port), timeout) and self.child.running():
            return True
        self.child.stop()
        return False

    def start(self, timeout=10.0):
        if self.child and self.child.running():
            return True
        if not os.path.exists(self.dynsec_file):
            self._init_dynsec()
        if self.port:
            # Same port again; the old socket may linger for a moment.
            return wait_until(lambda: self._start_on(self.port, timeout), timeout, step=0.1)
        for _ in range(5):
            if self._start_on(free_port(), timeout):
                return True
        return False

    def describe(self):
        return {"host": "127.0.0.1", "port": self.port, "adminUser": self.admin_user,
                "adminPassword": self.admin_password, "pid": self.child.pid if self.child else None}


_JANUS_LIBS = "/usr/lib/x86_64-linux-gnu/janus"
JANUS_PLUGIN = "janus.plugin.videoroom"


def _others(folder, keep):
    """The file names in one of Janus's module folders except `keep`, for its `disable` lists."""
    names = sorted(os.path.basename(p) for p in glob.glob(os.path.join(_JANUS_LIBS, folder, "*.so")))
    return ",".join(n for n in names if n != keep)


class Janus(Server):
    """One Janus SFU with only the VideoRoom plugin and the HTTP transport: the API and the admin
    API on loopback ports, media on a narrow UDP port range, stored tokens for every request, an
    admin secret and a VideoRoom admin key (only the service creates rooms). `media_interface`
    names the link its ICE candidates come from: Janus never offers loopback candidates, so media
    flows only inside a private network namespace that gives it a link of its own."""

    def __init__(self, name, folder, rtp_ports, media_interface=None):
        self.name = name
        self.folder = folder
        self.rtp_ports = rtp_ports
        self.media_interface = media_interface
        self.port = 0
        self.admin_port = 0
        self.admin_secret = secrets.token_hex(16)
        self.room_admin_key = secrets.token_hex(16)
        self.child = None
        os.makedirs(folder, mode=0o700, exist_ok=True)

    def _write_config(self):
        nat = f'ice_enforce_list = "{self.media_interface}"' if self.media_interface else ""
        files = {
            "janus.jcfg": f"""general: {{
    configs_folder = "{self.folder}"
    plugins_folder = "{_JANUS_LIBS}/plugins"
    transports_folder = "{_JANUS_LIBS}/transports"
    events_folder = "{_JANUS_LIBS}/events"
    loggers_folder = "{_JANUS_LIBS}/loggers"
    debug_level = 4
    admin_secret = "{self.admin_secret}"
    token_auth = true
    session_timeout = 30
}}
media: {{
    rtp_port_range = "{self.rtp_ports[0]}-{self.rtp_ports[1]}"
}}
nat: {{
    {nat}
}}
plugins: {{
    disable = "{_others('plugins', 'libjanus_videoroom.so')}"
}}
transports: {{
    disable = "{_others('transports', 'libjanus_http.so')}"
}}
loggers: {{
    disable = "{_others('loggers', '')}"
}}
events: {{
    broadcast = false
    disable = "{_others('events', '')}"
}}
""",
            "janus.transport.http.jcfg": f"""general: {{
    json = "compact"
    base_path = "/janus"
    http = true
    port = {self.port}
    ip = "127.0.0.1"
    https = false
}}
admin: {{
    admin_base_path = "/admin"
    admin_http = true
    admin_port = {self.admin_port}
    admin_ip = "127.0.0.1"
    admin_https = false
}}
""",
            "janus.plugin.videoroom.jcfg": f"""general: {{
    admin_key = "{self.room_admin_key}"
    lock_rtp_forward = true
    string_ids = true
}}
""",
        }
        for name, text in files.items():
            path = os.path.join(self.folder, name)
            with open(path, "w") as f:
                f.write(text)
            os.chmod(path, 0o600)

    def _answers(self):
        try:
            with socket.create_connection(("127.0.0.1", self.port), timeout=0.5) as s:
                s.sendall(b"GET /janus/info HTTP/1.0\r\n\r\n")
                return b"server_info" in s.recv(4096)
        except OSError:
            return False

    def start(self, timeout=15.0):
        if self.child and self.child.running():
            return True
        for _ in range(5):
            if not self.port:
                self.port, self.admin_port = free_port(), free_port()
            self._write_config()
            self.child = Child(self.name, ["janus", "-C", os.path.join(self.folder, "janus.jcfg"),
                                           "-F", self.folder, "-L", os.path.join(self.folder, "janus.log"), "-N"],
                               os.path.join(self.folder, "janus.out"))
            self.child.start()
            if wait_until(lambda: not self.child.running() or self._answers(), timeout, step=0.05) \
                    and self.child.running():
                return True
            self.child.stop()
        return False

    def ports(self):
        return [self.port, self.admin_port]

    def describe(self):
        return {"url": f"http://127.0.0.1:{self.port}/janus", "adminUrl": f"http://127.0.0.1:{self.admin_port}/admin",
                "adminSecret": self.admin_secret, "roomAdminKey": self.room_admin_key,
                "pid": self.child.pid if self.child else None}
