"""The development meeting service: the REST endpoints over HTTPS, and the push notifications,
data-channel registrations and room-server control messages that go with them.

Every request is a POST of a JSON object under /room/ (the client puts two slashes after "room";
runs of slashes count as one). Every reply is the envelope {"errcode", "errmsg", "data"}; a body
that is not a JSON object, a missing or mistyped member or an unknown session gets an error code,
never a crash. Bodies above the size limit are refused with HTTP 413 before they are read."""

import argparse
import asyncio
import json
import logging
import os
import re
import signal
import socket
import ssl

from aiohttp import web

from . import codes, model
from .brokers import AdminSession, BrokerError, acl
from .codes import ServiceError
from .sfu import Sfus, SfuError

log = logging.getLogger("devstack.service")


def envelope(code, message, data=None, status=200):
    body = {"errcode": code, "errmsg": message}
    if data is not None:
        body["data"] = data
    return web.json_response(body, status=status)


def text(body, name, required=True, allow_empty=False):
    """A string member of the request body."""
    value = body.get(name)
    if value is None:
        if required:
            raise ServiceError(codes.PARAM_ERROR, f'"{name}" is missing')
        return ""
    if not isinstance(value, str):
        raise ServiceError(codes.PARAM_ERROR, f'"{name}" must be a string')
    if required and not value and not allow_empty:
        raise ServiceError(codes.PARAM_ERROR, f'"{name}" is empty')
    return value


def flag(body, name):
    value = text(body, name)
    if value not in ("0", "1"):
        raise ServiceError(codes.PARAM_ERROR, f'"{name}" must be "0" or "1"')
    return value == "1"


def compact(value):
    return json.dumps(value, separators=(",", ":"), ensure_ascii=False)


class Faults:
    """What the service does wrong on purpose, for tests of its clients; switched by the launcher's
    `fault service MODE [VALUE] [PATH]` command. One fault at a time, for every endpoint or only
    for PATH ("/get"):
      none            answer normally again (and listen again after `down`)
      down            stop listening: connections are refused
      status CODE     answer with that HTTP status and no envelope
      delay SECONDS   answer only after that long
      slow SECONDS    send the status at once, then the reply a few bytes at a time over that long
      drop            read the request, then close the connection without a word
      cut             send the status and half the reply, then close the connection"""

    WITH_VALUE = {"status", "delay", "slow"}
    MODES = {"none", "down", "drop", "cut"} | WITH_VALUE

    def __init__(self):
        self.mode, self.value, self.path = "none", 0, None

    def switch(self, words):
        """Takes the words after "fault service"; returns the error text, empty when switched."""
        if not words or words[0] not in self.MODES:
            return "unknown fault (" + " | ".join(sorted(self.MODES)) + ")"
        mode, rest = words[0], words[1:]
        value = 0
        if mode in self.WITH_VALUE:
            try:
                value = float(rest[0])
            except (IndexError, ValueError):
                return f"{mode} needs a number"
            rest = rest[1:]
        if len(rest) > 1 or (rest and (not rest[0].startswith("/") or mode == "down")):
            return "the only further word is an endpoint path such as /get (not with down)"
        self.mode, self.value, self.path = mode, value, rest[0] if rest else None
        return ""

    def applies(self, path):
        return self.mode not in ("none", "down") and (self.path is None or self.path == path)


def event_message(event, room_id, operator, target="", status=None):
    data = {"event": event, "roomId": room_id, "opt": operator, "uid": target}
    if status is not None:
        data["status"] = "1" if status else "0"
    return compact({"type": "EVENT", "data": data})


class Service:
    def __init__(self, config, loop):
        self.config = config
        self.loop = loop
        self.directory = model.Directory(config["users"], config["defaultPassword"], config["appKey"],
                                         config["appSecret"])
        self.meetings = model.Meetings()
        self.presence = model.Presence()
        self.message_limit = config.get("messageLimit", 16 * 1024)
        self.registered = set()
        self.faults = Faults()

        def admin(name, part, **extra):
            return AdminSession(name, part["host"], part["port"], part["adminUser"], part["adminPassword"], loop,
                                **extra)

        self.push = admin("push", config["push"])
        self.data_channel = admin("data-channel", config["dataChannel"])
        self.room_server = admin("room-server", config["roomServer"], ca_file=config["roomServer"]["caFile"],
                                 subscriptions=["zrtc/+/members/+"], on_message=self.on_presence,
                                 on_connection=self.on_room_server_connection)
        self.sfus = Sfus(config.get("sfus", []), loop)
        self.announce_sfu = bool(config.get("announceSfu"))
        self.announced = {}  # meeting id -> the announcement on the room server
        self.routes = {
            "/profile/get": self.sign_in,
            "/get": self.room_lookup,
            "/roomInfo/get": self.room_info,
            "/member/audio/mute": self.audio_mute,
            "/member/video/mute": self.video_mute,
            "/member/kickOut": self.kick_out,
            "/mute": self.room_mute,
            "/close": self.room_close,
            "/message/send": self.send_message,
            "/trans/lps/get": self.translate_address,
        }

    # --- brokers ---
    async def start_brokers(self, timeout):
        sessions = (self.push, self.data_channel, self.room_server)
        for session in sessions:
            session.start()
        for session in sessions:
            if not await session.wait_connected(timeout):
                raise BrokerError(f"no session with the {session.name} broker")
        await self.data_channel.ensure_role("dc-reader", [acl("subscribePattern", "#")])
        await self.sfus.start(timeout)

    async def stop_brokers(self):
        for session in (self.push, self.data_channel, self.room_server):
            session.stop()
        await self.sfus.stop()

    def on_presence(self, topic, payload, retained):
        parts = topic.split("/")
        if len(parts) != 4:
            return
        presence = None
        if payload:
            try:
                presence = json.loads(payload)
            except ValueError:
                return
            if not isinstance(presence, dict):
                return
        self.presence.update(parts[1], parts[3], presence)

    def on_room_server_connection(self, up):
        # The broker sends every retained presence again after a reconnect; a restarted broker has
        # lost the SFU announcements, which go out again.
        self.presence.clear()
        if up:
            for meeting_id, announcement in self.announced.items():
                asyncio.ensure_future(self.room_server.publish(f"zrtc/{meeting_id}/sfu", compact(announcement),
                                                               qos=1, retain=True))

    async def meeting_rights(self, meeting_id, user_id, give):
        """Gives a member the room server's rights in one meeting, or takes them away: read the
        meeting's topics, publish only as itself."""
        role = f"meeting-{meeting_id}-{user_id}"
        key = ("room-server-role", meeting_id, user_id)
        if give:
            if key in self.registered:
                return
            await self.room_server.ensure_role(role, [
                acl("publishClientSend", f"zrtc/{meeting_id}/members/{user_id}"),
                acl("publishClientSend", f"zrtc/{meeting_id}/media/{user_id}/echo/#"),
                acl("subscribePattern", f"zrtc/{meeting_id}/#")])
            await self.room_server.client_role(user_id, role, True)
            self.registered.add(key)
        elif key in self.registered:
            self.registered.discard(key)
            await self.room_server.client_role(user_id, role, False)

    def take_rights_later(self, meeting_id, user_ids, delay=1.0):
        """Takes room-server rights away once the control message has had time to arrive: the
        broker disconnects a client whose roles change, and the member should learn why first."""
        async def take():
            await asyncio.sleep(delay)
            for user_id in user_ids:
                try:
                    await self.meeting_rights(meeting_id, user_id, False)
                except BrokerError as error:
                    log.warning("%s", error)
        asyncio.ensure_future(take())

    async def register(self, session, username, password, role, acls, failure):
        key = (session.name, username)
        if key in self.registered:
            return
        try:
            if acls is not None:
                await session.ensure_role(role, acls)
            await session.ensure_client(username, password, [role])
        except BrokerError as error:
            log.warning("%s", error)
            raise ServiceError(failure, str(error)) from None
        self.registered.add(key)

    async def notify(self, topic, message, failure, control=None, meeting=None):
        """Publishes a push message and, for kick and close, the room server's control message;
        both are tried, and either one missing fails the call."""
        missing = []
        if not await self.push.publish(topic, message, qos=2):
            missing.append("the push broker")
        if control is not None:
            control_topic = f"zrtc/{meeting.meeting_id}/control"
            if not await self.room_server.publish(control_topic, compact(control), qos=1):
                missing.append("the room server")
        if missing:
            raise ServiceError(failure, " and ".join(missing) + " did not take the message")

    # --- endpoints: each takes the request body and returns the reply's data ---
    async def sign_in(self, body):
        user_id = text(body, "userId")
        password = text(body, "passWord")
        user_name = text(body, "userName", required=False)
        key = text(body, "clientKey")
        text(body, "ss", required=False)
        info = body.get("info", {})
        if not isinstance(info, dict):
            raise ServiceError(codes.PARAM_ERROR, '"info" must be an object')
        session, _ = self.directory.sign_in(user_id, user_name, password, key)
        # A login only: the rights on a meeting's topics come with the room lookup.
        await self.register(self.room_server, user_id, session, "signed-in", [], codes.ROOM_SERVER_ALLOCATE_FAIL)
        try:
            await self.sfus.add_session(session)
        except SfuError as error:
            log.warning("%s", error)
            raise ServiceError(codes.ROOM_SERVER_ALLOCATE_FAIL, str(error)) from None
        return {"ss": session, "userId": user_id, "userName": self.directory.name_of(user_id)}

    def caller(self, body):
        return self.directory.user_for(text(body, "ss"))

    async def room_lookup(self, body):
        user_id = self.caller(body)
        room_id = text(body, "room")
        reconnect = text(body, "rcFlag", required=False) == "1"
        meeting, _ = self.meetings.lookup(room_id, user_id, self.directory.name_of(user_id), reconnect)
        session = self.directory.session_of_user[user_id]
        name = f"{meeting.meeting_id}_{user_id}"
        await self.register(self.push, name, session, f"push-{name}",
                            [acl("subscribeLiteral", meeting.meeting_id), acl("subscribeLiteral", name)],
                            codes.PUSH_ALLOCATE_FAIL)
        await self.register(self.data_channel, name, session, "dc-reader", None, codes.PUSH_ALLOCATE_FAIL)
        try:
            await self.meeting_rights(meeting.meeting_id, user_id, True)
            room = await self.sfus.admit(meeting.meeting_id, session)
        except (BrokerError, SfuError) as error:
            log.warning("%s", error)
            raise ServiceError(codes.ROOM_SERVER_ALLOCATE_FAIL, str(error)) from None
        if self.announce_sfu and meeting.meeting_id not in self.announced:
            announcement = self.sfus.describe(room)
            if not await self.room_server.publish(f"zrtc/{meeting.meeting_id}/sfu", compact(announcement), qos=1,
                                                  retain=True):
                raise ServiceError(codes.ROOM_SERVER_ALLOCATE_FAIL, "the room server did not take the SFU's address")
            self.announced[meeting.meeting_id] = announcement
        room_server = self.config["roomServer"]
        return {
            "meetingId": meeting.meeting_id,
            "roomId": meeting.room_id,
            "hostId": meeting.host_id,
            "roomServer": {
                "host": room_server["host"],
                "wssPort": str(room_server["port"]),
                "lps": f'{self.config["push"]["host"]}:{self.config["push"]["port"]}',
            },
        }

    def meeting_of(self, body):
        user_id = self.caller(body)
        meeting = self.meetings.get(text(body, "meetingId"))
        return user_id, meeting

    async def room_info(self, body):
        user_id, meeting = self.meeting_of(body)
        meeting.member(user_id)
        return model.room_details(meeting, self.presence.members(meeting.meeting_id))

    async def member_mute(self, body, event, attribute, failure):
        user_id, meeting = self.meeting_of(body)
        dst = text(body, "dst")
        muted = flag(body, "muted")
        model.authorize(meeting, user_id, failure, dst=dst, self_allowed=True)
        await self.notify(meeting.meeting_id, event_message(event, meeting.room_id, user_id, dst, muted), failure)
        setattr(meeting.members[dst], attribute, user_id if muted else None)
        return {}

    async def audio_mute(self, body):
        return await self.member_mute(body, "MuteAudio", "audio_muted_by", codes.MUTE_AUDIO_FAIL)

    async def video_mute(self, body):
        return await self.member_mute(body, "MuteVideo", "video_muted_by", codes.MUTE_VIDEO_FAIL)

    async def kick_out(self, body):
        user_id, meeting = self.meeting_of(body)
        dst = text(body, "dst")
        model.authorize(meeting, user_id, codes.KICK_MEMBER_FAIL, dst=dst)
        if dst == user_id:
            raise ServiceError(codes.KICK_MEMBER_FAIL, "the host cannot kick itself out")
        meeting.members[dst].kicked = True
        await self.notify(meeting.meeting_id, event_message("KickOut", meeting.room_id, user_id, dst),
                          codes.KICK_MEMBER_FAIL, control={"op": "kick", "userId": dst}, meeting=meeting)
        self.take_rights_later(meeting.meeting_id, [dst])
        try:
            await self.sfus.kick(meeting.meeting_id, self.directory.session_of_user[dst],
                                 [dst, f"{dst}/share", f"{dst}/low"])
        except SfuError as error:
            raise ServiceError(codes.KICK_MEMBER_FAIL, str(error)) from None
        return {}

    async def room_mute(self, body):
        user_id, meeting = self.meeting_of(body)
        muted = flag(body, "muted")
        model.authorize(meeting, user_id, codes.MUTE_MEETING_FAIL)
        await self.notify(meeting.meeting_id, event_message("MuteRoom", meeting.room_id, user_id, "", muted),
                          codes.MUTE_MEETING_FAIL)
        meeting.room_muted = muted
        return {}

    async def room_close(self, body):
        user_id, meeting = self.meeting_of(body)
        model.authorize(meeting, user_id, codes.STOP_MEETING_FAIL)
        meeting.closed = True
        await self.notify(meeting.meeting_id, event_message("CloseRoom", meeting.room_id, user_id),
                          codes.STOP_MEETING_FAIL, control={"op": "close"}, meeting=meeting)
        self.take_rights_later(meeting.meeting_id, list(meeting.members))
        if self.announced.pop(meeting.meeting_id, None) is not None:
            await self.room_server.publish(f"zrtc/{meeting.meeting_id}/sfu", b"", qos=1, retain=True)
        try:
            await self.sfus.close(meeting.meeting_id)
        except SfuError as error:
            raise ServiceError(codes.STOP_MEETING_FAIL, str(error)) from None
        return {}

    async def send_message(self, body):
        user_id, meeting = self.meeting_of(body)
        meeting.member(user_id)
        msg = text(body, "msg")
        dst = text(body, "dst", required=False)
        if len(msg.encode("utf-8")) > self.message_limit:
            raise ServiceError(codes.SEND_MESSAGE_FAIL, f"the message is longer than {self.message_limit} bytes")
        message = {"type": "CUSTOM", "data": msg, "src": user_id}
        topic = meeting.meeting_id
        if dst:
            target = meeting.members.get(dst)
            if target is None or target.kicked:
                raise ServiceError(codes.SEND_MESSAGE_FAIL, f"{dst} is not in the meeting")
            message["dst"] = dst
            topic = f"{meeting.meeting_id}_{dst}"
        await self.notify(topic, compact(message), codes.SEND_MESSAGE_FAIL)
        return {}

    async def translate_address(self, body):
        self.caller(body)
        part = self.config["dataChannel"]
        return {"addr": f'{part["host"]}:{part["port"]}'}

    # --- HTTP ---
    async def dispatch(self, request):
        path = re.sub("/+", "/", request.path)
        handler = self.routes.get(path[len("/room"):]) if path.startswith("/room/") else None
        if handler is None:
            return envelope(404, "no such endpoint", status=404)
        if request.method != "POST":
            return envelope(405, "use POST", status=405)
        try:
            raw = await request.read()
        except web.HTTPRequestEntityTooLarge:
            return envelope(codes.PARAM_ERROR, f"{codes.MESSAGES[codes.PARAM_ERROR]}: the body is too large",
                            status=413)
        try:
            try:
                body = json.loads(raw.decode("utf-8"))
            except (UnicodeDecodeError, ValueError, RecursionError):
                raise ServiceError(codes.PARAM_ERROR, "the body is not JSON") from None
            if not isinstance(body, dict):
                raise ServiceError(codes.PARAM_ERROR, "the body is not a JSON object")
            if self.faults.applies(path[len("/room"):]):
                return await self.play_fault(request, path, handler, body)
            data = await handler(body)
        except ServiceError as error:
            log.info("%s -> %d %s", path, error.code, error.message)
            return envelope(error.code, error.message)
        except Exception:  # a fault of ours: answer it, keep serving
            log.exception("%s failed", path)
            return envelope(codes.SYSTEM_ERROR, codes.MESSAGES[codes.SYSTEM_ERROR])
        log.info("%s -> 0", path)
        return envelope(codes.OK, "ok", data)

    async def play_fault(self, request, path, handler, body):
        mode, value = self.faults.mode, self.faults.value
        log.info("%s -> fault %s %g", path, mode, value)
        if mode == "status":
            return web.Response(status=int(value), text="fault\n")
        if mode == "drop":
            request.transport.abort()
            return web.Response()  # never sent
        if mode == "delay":
            await asyncio.sleep(value)
        try:
            answer = {"errcode": codes.OK, "errmsg": "ok", "data": await handler(body)}
        except ServiceError as error:
            answer = {"errcode": error.code, "errmsg": error.message}
        if mode == "delay":
            return web.json_response(answer)
        # slow and cut: the real reply, sent badly.
        reply = compact(answer).encode()
        steps = int(value * 4) if mode == "slow" else 0
        padding = b" " * 16  # blanks before the JSON: 64 bytes a second keeps a client's low-speed guard quiet
        response = web.StreamResponse(status=200, headers={"Content-Type": "application/json"})
        response.content_length = len(reply) + steps * len(padding)
        await response.prepare(request)
        try:
            for _ in range(steps):
                await response.write(padding)
                await asyncio.sleep(0.25)
            if mode == "cut":
                await response.write(reply[:len(reply) // 2])
                request.transport.abort()
                return response
            await response.write(reply)
            await response.write_eof()
        except ConnectionError:
            log.info("%s: the client went away", path)
        return response

    async def serve_faults(self, control_path):
        """The launcher's channel for `fault service ...`: one line in, "ok" or "error …" out."""
        async def client(reader, writer):
            try:
                words = (await asyncio.wait_for(reader.readline(), 10)).decode("utf-8", "replace").split()
                error = self.faults.switch(words[2:]) if words[:2] == ["fault", "service"] else "unknown command"
                if not error:
                    log.info("fault: %s", " ".join(words[2:]))
                    await self.on_fault_switched()
                writer.write(("error " + error if error else "ok").encode() + b"\n")
                await writer.drain()
            except (asyncio.TimeoutError, ConnectionError):
                pass
            finally:
                writer.close()
        return await asyncio.start_unix_server(client, path=control_path)

    async def on_fault_switched(self):
        pass  # replaced by serve() with what opens and closes the listener


async def serve(config):
    loop = asyncio.get_running_loop()
    service = Service(config, loop)
    await service.start_brokers(timeout=15)

    app = web.Application(client_max_size=config.get("bodyLimit", 64 * 1024))
    app.router.add_route("*", "/{tail:.*}", service.dispatch)
    runner = web.AppRunner(app, access_log=None)
    await runner.setup()
    tls = ssl.create_default_context(ssl.Purpose.CLIENT_AUTH)
    tls.load_cert_chain(config["certFile"], config["keyFile"])

    def bind(port):
        sock = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
        sock.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
        sock.bind((config.get("host", "127.0.0.1"), port))
        return sock

    # The listener is ours, not a site of the runner: the `down` fault closes it (connections are
    # refused) and the next fault switch listens again on the same port.
    sock = bind(config.get("port", 0))
    port = sock.getsockname()[1]
    listener = [await loop.create_server(runner.server, sock=sock, ssl=tls)]

    async def follow_fault():
        if service.faults.mode == "down" and listener[0] is not None:
            listener[0].close()
            await listener[0].wait_closed()
            listener[0] = None
        elif service.faults.mode != "down" and listener[0] is None:
            listener[0] = await loop.create_server(runner.server, sock=bind(port), ssl=tls)
    service.on_fault_switched = follow_fault
    controls = await service.serve_faults(config["controlSocket"]) if config.get("controlSocket") else None

    ready = config["readyFile"]
    with open(ready + ".tmp", "w") as out:
        json.dump({"port": port}, out)
    os.replace(ready + ".tmp", ready)

    stopping = asyncio.Event()
    for signum in (signal.SIGTERM, signal.SIGINT):
        loop.add_signal_handler(signum, stopping.set)
    await stopping.wait()
    if controls:
        controls.close()
    if listener[0] is not None:
        listener[0].close()
    await runner.cleanup()
    await service.stop_brokers()


def main(argv):
    parser = argparse.ArgumentParser(prog="devstack service")
    parser.add_argument("--config", required=True)
    args = parser.parse_args(argv)
    logging.basicConfig(level=logging.INFO, format="%(asctime)s %(name)s %(levelname)s %(message)s")
    with open(args.config) as f:
        config = json.load(f)
    asyncio.run(serve(config))
    return 0
