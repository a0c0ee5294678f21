"""The service's own sessions with its three brokers (push, data channel, room server): publishing
with acknowledgement, dynamic-security commands that register signed-in sessions, and the
messages of subscribed topics handed to the event loop.

Threads: each session's network loop runs on a thread of its own. That thread only resolves
futures and posts received messages to the asyncio loop (call_soon_threadsafe); all service state
is touched on the loop thread alone."""

import asyncio
import concurrent.futures
import itertools
import json
import logging
import ssl
import threading
import time

import paho.mqtt.client as mqtt

log = logging.getLogger("devstack.brokers")

_CONTROL = "$CONTROL/dynamic-security/v1"
_RESPONSE = _CONTROL + "/response"


class BrokerError(Exception):
    pass


class AdminSession:
    """One admin MQTT session. on_message(topic, payload, retained) and on_connection(up) run on
    the event loop."""

    def __init__(self, name, host, port, user, password, loop, ca_file=None, subscriptions=(),
                 on_message=None, on_connection=None):
        self.name = name
        self.loop = loop
        self.subscriptions = list(subscriptions)
        self.on_message_cb = on_message
        self.on_connection_cb = on_connection
        self.pending = {}
        self.pending_lock = threading.Lock()
        self.ids = itertools.count(1)
        self.connected = threading.Event()
        self.client = mqtt.Client(client_id=f"devstack-{name}", clean_session=True, protocol=mqtt.MQTTv311)
        self.client.username_pw_set(user, password)
        if ca_file:
            self.client.tls_set(ca_certs=ca_file, cert_reqs=ssl.CERT_REQUIRED)
        self.client.reconnect_delay_set(min_delay=1, max_delay=1)
        self.client.on_connect = self._on_connect
        self.client.on_disconnect = self._on_disconnect
        self.client.on_message = self._on_message
        self.host = host
        self.port = port

    def start(self):
        self.stopping = False
        self.client.connect_async(self.host, self.port, keepalive=20)
        self.network = threading.Thread(target=self._network, name=f"devstack-{self.name}", daemon=True)
        self.network.start()

    def stop(self):
        self.stopping = True
        self.client.disconnect()
        self.network.join()

    def _network(self):
        # paho's own loop ends for good when a write meets a TLS connection its broker dropped (a
        # restart): the error escapes it. Here the session drops that connection, connects anew
        # (once a second until the broker is back) and enters the loop again.
        while not self.stopping:
            try:
                self.client.loop_forever(retry_first_connection=True)
            except OSError as error:
                log.warning("%s broker session: %s; reconnecting", self.name, error)
                self._on_disconnect(self.client, None, mqtt.MQTT_ERR_CONN_LOST)  # paho did not say so
                while not self.stopping:
                    try:
                        self.client.reconnect()
                        break
                    except OSError:
                        time.sleep(1)

    async def wait_connected(self, timeout):
        return await self.loop.run_in_executor(None, self.connected.wait, timeout)

    # --- network thread ---
    def _on_connect(self, client, userdata, flags, rc):
        if rc != 0:
            log.warning("%s broker refused the service session (%s)", self.name, rc)
            return
        client.subscribe(_RESPONSE, qos=1)
        for topic in self.subscriptions:
            client.subscribe(topic, qos=1)
        self.connected.set()
        if self.on_connection_cb:
            self.loop.call_soon_threadsafe(self.on_connection_cb, True)

    def _on_disconnect(self, client, userdata, rc):
        self.connected.clear()
        if self.on_connection_cb:
            self.loop.call_soon_threadsafe(self.on_connection_cb, False)

    def _on_message(self, client, userdata, message):
        if message.topic == _RESPONSE:
            self._resolve(message.payload)
        elif self.on_message_cb:
            self.loop.call_soon_threadsafe(self.on_message_cb, message.topic, bytes(message.payload),
                                           bool(message.retain))

    def _resolve(self, payload):
        try:
            responses = json.loads(payload).get("responses", [])
        except (ValueError, AttributeError):
            return
        for response in responses:
            with self.pending_lock:
                future = self.pending.pop(response.get("correlationData"), None)
            if future is not None and not future.done():
                future.set_result(response)

    # --- event loop ---
    async def publish(self, topic, payload, qos=2, retain=False, timeout=5.0):
        """True once the broker has taken the message (the whole QoS handshake). A broker that is
        reconnecting (after a restart) gets until the timeout to come back; a message lost to a
        connection that dropped meanwhile is sent again on the new one."""
        deadline = self.loop.time() + timeout
        while True:
            left = deadline - self.loop.time()
            if left <= 0 or (not self.connected.is_set() and not await self.wait_connected(left)):
                return False
            try:
                info = self.client.publish(topic, payload, qos=qos, retain=retain)
                if info.rc == mqtt.MQTT_ERR_SUCCESS:
                    if qos == 0:
                        return True
                    await self.loop.run_in_executor(None, info.wait_for_publish, max(deadline - self.loop.time(), 0.1))
                    if info.is_published():
                        return True
            except (RuntimeError, ValueError, OSError) as error:
                log.warning("%s broker: publish to %s: %s", self.name, topic, error)
            await asyncio.sleep(0.1)

    async def command(self, command, timeout=5.0):
        """Runs one dynamic-security command; returns its error text, empty on success."""
        if not self.connected.is_set():
            raise BrokerError(f"{self.name} broker is not connected")
        correlation = f"c{next(self.ids)}"
        future = concurrent.futures.Future()
        with self.pending_lock:
            self.pending[correlation] = future
        body = json.dumps({"commands": [dict(command, correlationData=correlation)]})
        info = self.client.publish(_CONTROL, body, qos=1)
        try:
            if info.rc != mqtt.MQTT_ERR_SUCCESS:
                raise BrokerError(f"{self.name} broker did not take the command")
            response = await asyncio.wait_for(asyncio.wrap_future(future), timeout)
        except asyncio.TimeoutError:
            raise BrokerError(f"{self.name} broker did not answer the command") from None
        finally:
            with self.pending_lock:
                self.pending.pop(correlation, None)
        return response.get("error", "") or ""

    async def ensure_role(self, rolename, acls):
        """Creates the role with its ACLs unless it exists. Roles are never changed afterwards: the
        broker disconnects every client of a role whose ACLs change."""
        error = await self.command({"command": "createRole", "rolename": rolename, "acls": acls})
        if error and "already exists" not in error:
            raise BrokerError(f"{self.name}: createRole {rolename}: {error}")

    async def ensure_client(self, username, password, roles):
        error = await self.command({"command": "createClient", "username": username, "password": password,
                                    "roles": [{"rolename": r} for r in roles]})
        if error and "already exists" not in error:
            raise BrokerError(f"{self.name}: createClient {username}: {error}")


    async def client_role(self, username, rolename, add):
        """Gives a client a role or takes it away; the broker disconnects the client's sessions
        either way, so their rights follow at once."""
        command = "addClientRole" if add else "removeClientRole"
        error = await self.command({"command": command, "username": username, "rolename": rolename})
        if error:
            raise BrokerError(f"{self.name}: {command} {username} {rolename}: {error}")


def acl(kind, topic):
    return {"acltype": kind, "topic": topic, "allow": True, "priority": 0}
