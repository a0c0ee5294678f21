"""The service's side of the SFUs (Janus instances with the VideoRoom plugin): one room per meeting
on one of the instances, spread round the instances as meetings open; a stored Janus token for every
signed-in session; the room's allowed list holding the tokens of the meeting's members only; kick
and close acting on the room too. An instance that comes back after a restart gets its tokens and
rooms again.

Everything runs on the service's event loop; requests go over Janus's HTTP API with aiohttp."""

import asyncio
import itertools
import logging
import secrets

import aiohttp

log = logging.getLogger("devstack.sfu")

PLUGIN = "janus.plugin.videoroom"


class SfuError(Exception):
    pass


class Instance:
    def __init__(self, index, part):
        self.index = index
        self.url = part["url"]
        self.admin_url = part["adminUrl"]
        self.admin_secret = part["adminSecret"]
        self.room_admin_key = part["roomAdminKey"]
        self.token = secrets.token_hex(16)  # the service's own API token
        self.up = False


class Room:
    def __init__(self, meeting_id, instance):
        self.meeting_id = meeting_id
        self.instance = instance
        self.secret = secrets.token_hex(16)
        self.allowed = set()  # Janus tokens (sessions) of members
        self.closed = False


class Sfus:
    def __init__(self, parts, loop):
        self.instances = [Instance(i, p) for i, p in enumerate(parts)]
        self.loop = loop
        self.tokens = set()
        self.rooms = {}
        self.next_instance = itertools.cycle(self.instances)
        self.transactions = itertools.count(1)
        self.http = None
        self.watcher = None

    async def start(self, timeout):
        self.http = aiohttp.ClientSession(timeout=aiohttp.ClientTimeout(total=10))
        deadline = self.loop.time() + timeout
        for instance in self.instances:
            while not await self._answers(instance):
                if self.loop.time() > deadline:
                    raise SfuError(f"the SFU at {instance.url} does not answer")
                await asyncio.sleep(0.1)
            await self._restore(instance)
        self.watcher = asyncio.ensure_future(self._watch())

    async def stop(self):
        if self.watcher:
            self.watcher.cancel()
        if self.http:
            await self.http.close()

    # --- plumbing ---
    async def _post(self, url, body):
        body = dict(body, transaction=f"t{next(self.transactions)}")
        async with self.http.post(url, json=body) as response:
            reply = await response.json(content_type=None)
        if not isinstance(reply, dict) or reply.get("janus") == "error":
            error = reply.get("error", {}) if isinstance(reply, dict) else {}
            raise SfuError(f"{url}: {error.get('reason', reply)}")
        return reply

    async def _admin(self, instance, request, **members):
        return await self._post(instance.admin_url, dict(members, janus=request, admin_secret=instance.admin_secret))

    async def _room_request(self, instance, body):
        """One VideoRoom request on a session and handle of its own; returns the plugin's answer."""
        created = await self._post(instance.url, {"janus": "create", "token": instance.token})
        session = f"{instance.url}/{created['data']['id']}"
        try:
            attached = await self._post(session, {"janus": "attach", "plugin": PLUGIN, "token": instance.token})
            handle = f"{session}/{attached['data']['id']}"
            reply = await self._post(handle, {"janus": "message", "body": body, "token": instance.token})
        finally:
            try:
                await self._post(session, {"janus": "destroy", "token": instance.token})
            except (SfuError, aiohttp.ClientError, asyncio.TimeoutError):
                pass
        data = reply.get("plugindata", {}).get("data", {})
        if "error_code" in data:
            raise SfuError(f"{body.get('request')}: {data.get('error')}")
        return data

    async def _answers(self, instance):
        try:
            async with self.http.get(instance.url + "/info") as response:
                return response.status == 200
        except (aiohttp.ClientError, asyncio.TimeoutError, OSError):
            return False

    async def _add_token(self, instance, token):
        await self._admin(instance, "add_token", token=token, plugins=[PLUGIN])

    async def _create(self, room):
        await self._room_request(room.instance, {
            "request": "create", "room": room.meeting_id, "secret": room.secret,
            "admin_key": room.instance.room_admin_key, "permanent": False, "is_private": True,
            "publishers": 64, "audiocodec": "opus", "videocodec": "vp8",
            "audiolevel_ext": True, "audiolevel_event": True, "audio_active_packets": 50,
            "audio_level_average": 40, "notify_joining": True, "allowed": sorted(room.allowed)})

    async def _restore(self, instance):
        """Tokens and rooms of an instance that started (again): Janus keeps neither over a restart."""
        await self._add_token(instance, instance.token)
        for token in self.tokens:
            await self._add_token(instance, token)
        for room in self.rooms.values():
            if room.instance is instance and not room.closed:
                await self._create(room)
        instance.up = True

    async def _knows_us(self, instance):
        """True when the instance answers and still holds the service's token: a restart, however
        quick, loses every token."""
        try:
            reply = await self._admin(instance, "list_tokens")
        except (SfuError, aiohttp.ClientError, asyncio.TimeoutError, OSError):
            return False
        tokens = reply.get("data", {}).get("tokens", [])
        return any(isinstance(t, dict) and t.get("token") == instance.token for t in tokens)

    async def _watch(self):
        while True:
            await asyncio.sleep(0.25)
            for instance in self.instances:
                if instance.up and not await self._knows_us(instance):
                    log.warning("SFU %d stopped answering or restarted", instance.index)
                    instance.up = False
                if not instance.up and await self._answers(instance):
                    try:
                        await self._restore(instance)
                        log.info("SFU %d is back; tokens and rooms restored", instance.index)
                    except (SfuError, aiohttp.ClientError, asyncio.TimeoutError, KeyError) as error:
                        log.warning("SFU %d: restoring failed: %s", instance.index, error)

    async def _guarded(self, what, coroutine):
        try:
            return await coroutine
        except (SfuError, aiohttp.ClientError, asyncio.TimeoutError, KeyError) as error:
            raise SfuError(f"{what}: {error}") from None

    # --- what the service asks ---
    async def add_session(self, token):
        """Lets a signed-in session talk to every instance (VideoRoom only)."""
        if token in self.tokens:
            return
        for instance in self.instances:
            await self._guarded("add_token", self._add_token(instance, token))
        self.tokens.add(token)

    async def admit(self, meeting_id, token):
        """The meeting's room (made on the next instance when the meeting is new) with the member's
        token on its allowed list; returns the room."""
        room = self.rooms.get(meeting_id)
        if room is None:
            room = Room(meeting_id, next(self.next_instance))
            room.allowed.add(token)
            await self._guarded("create", self._create(room))
            self.rooms[meeting_id] = room
        elif token not in room.allowed:
            await self._guarded("allowed", self._room_request(room.instance, {
                "request": "allowed", "room": meeting_id, "secret": room.secret, "action": "add",
                "allowed": [token]}))
            room.allowed.add(token)
        return room

    async def kick(self, meeting_id, token, publisher_ids):
        """Takes the member's token off the allowed list, then kicks its publishers out."""
        room = self.rooms.get(meeting_id)
        if room is None:
            return
        room.allowed.discard(token)
        await self._guarded("allowed", self._room_request(room.instance, {
            "request": "allowed", "room": meeting_id, "secret": room.secret, "action": "remove",
            "allowed": [token]}))
        for publisher in publisher_ids:
            try:
                await self._room_request(room.instance, {"request": "kick", "room": meeting_id,
                                                         "secret": room.secret, "id": publisher})
            except SfuError:
                pass  # not publishing under that id

    async def close(self, meeting_id):
        room = self.rooms.get(meeting_id)
        if room is None or room.closed:
            return
        room.closed = True
        await self._guarded("destroy", self._room_request(room.instance, {
            "request": "destroy", "room": meeting_id, "secret": room.secret}))

    def describe(self, room):
        """What a member needs to find the room: the announcement on the room server."""
        return {"url": room.instance.url, "room": room.meeting_id}
