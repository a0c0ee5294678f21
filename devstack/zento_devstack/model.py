"""What the meeting service knows: users and their sessions, meetings with their members, host and
mute states, and the live membership the room server reports. Pure state, no input or output; the
web layer turns a ServiceError into an error envelope."""

import hashlib
import hmac
import re
import secrets

from . import codes
from .codes import ServiceError

# User ids and room ids become parts of MQTT topics and broker user names: no wildcards, no level
# separators, nothing invisible.
_IDENTIFIER = re.compile(r"[A-Za-z0-9._@-]{1,64}")


def check_identifier(value, what):
    if not _IDENTIFIER.fullmatch(value):
        raise ServiceError(codes.PARAM_ERROR, f"{what} must be 1-64 letters, digits or . _ @ -")
    return value


def client_key(app_key, app_secret):
    """The key a genuine client sends at sign-in: MD5 of the secret followed by the key."""
    return hashlib.md5((app_secret + app_key).encode("utf-8")).hexdigest()


class Directory:
    """Users (from the configuration file) and their sessions."""

    def __init__(self, users, default_password, app_key, app_secret):
        self.users = {u["userId"]: u for u in users}
        self.default_password = default_password
        self.expected_key = client_key(app_key, app_secret)
        self.session_of_user = {}
        self.user_of_session = {}
        self.names = {}

    def sign_in(self, user_id, user_name, password, key):
        """Checks the client key and the password; returns (session, new). A user keeps one
        session while the service runs: every sign-in of that user gets the same one, so a second
        client of the same user meets the first on the room server instead of locking it out."""
        if not hmac.compare_digest(key.encode("utf-8"), self.expected_key.encode("utf-8")):
            raise ServiceError(codes.CLIENT_KEY_FAIL)
        check_identifier(user_id, "userId")
        listed = self.users.get(user_id)
        expected = listed["password"] if listed else self.default_password
        if not expected or not hmac.compare_digest(password.encode("utf-8"), expected.encode("utf-8")):
            raise ServiceError(codes.USER_AUTH_FAILED)
        self.names[user_id] = user_name or (listed or {}).get("userName", "") or user_id
        current = self.session_of_user.get(user_id)
        if current:
            return current, False
        session = secrets.token_hex(16)
        self.session_of_user[user_id] = session
        self.user_of_session[session] = user_id
        return session, True

    def user_for(self, session):
        user_id = self.user_of_session.get(session)
        if user_id is None:
            raise ServiceError(codes.SESSION_INVALID)
        return user_id

    def name_of(self, user_id):
        return self.names.get(user_id, user_id)


class Member:
    def __init__(self, user_id, user_name):
        self.user_id = user_id
        self.user_name = user_name
        self.audio_muted_by = None  # None, or the user id of who muted it
        self.video_muted_by = None
        self.kicked = False


class Meeting:
    def __init__(self, meeting_id, room_id):
        self.meeting_id = meeting_id
        self.room_id = room_id
        self.members = {}  # user id -> Member, in order of arrival
        self.host_id = None
        self.closed = False
        self.room_muted = False

    def member(self, user_id):
        member = self.members.get(user_id)
        if member is None or member.kicked:
            raise ServiceError(codes.NOT_MEETING_MEMBER)
        return member


class Meetings:
    """Rooms as users name them, and the meeting each one holds. Any room id opens a meeting on the
    first lookup; a closed meeting stays closed."""

    def __init__(self):
        self.by_room = {}
        self.by_id = {}

    def lookup(self, room_id, user_id, user_name, reconnect):
        """The meeting of room_id with user_id as a member; (meeting, joined_now)."""
        check_identifier(room_id, "room")
        meeting = self.by_room.get(room_id)
        if meeting is None:
            if reconnect:
                raise ServiceError(codes.MEETING_NOT_EXIST, "nothing to reconnect to")
            meeting = Meeting(secrets.token_hex(6), room_id)
            self.by_room[room_id] = meeting
            self.by_id[meeting.meeting_id] = meeting
        if meeting.closed:
            raise ServiceError(codes.MEETING_NOT_EXIST, "the meeting was closed")
        member = meeting.members.get(user_id)
        if member is not None and member.kicked:
            raise ServiceError(codes.ALREADY_KICKED)
        if member is None:
            meeting.members[user_id] = Member(user_id, user_name)
            if meeting.host_id is None:
                meeting.host_id = user_id
            return meeting, True
        member.user_name = user_name
        return meeting, False

    def get(self, meeting_id):
        meeting = self.by_id.get(meeting_id)
        if meeting is None or meeting.closed:
            raise ServiceError(codes.MEETING_NOT_EXIST)
        return meeting

    def of_user(self, user_id):
        return [m for m in self.by_id.values() if user_id in m.members and not m.closed]


def authorize(meeting, caller, refusal, dst=None, self_allowed=False):
    """Room controls: the host may act on any member; a member may act only on itself where
    self_allowed. dst, when given, must be a member."""
    meeting.member(caller)
    if dst is not None:
        target = meeting.members.get(dst)
        if target is None or target.kicked:
            raise ServiceError(refusal, f"{dst} is not in the meeting")
    if caller == meeting.host_id or (self_allowed and dst == caller):
        return
    raise ServiceError(refusal, "only the host may do this")


class Presence:
    """Live membership as the room server holds it: the retained presence of every member."""

    def __init__(self):
        self.rooms = {}  # meeting id -> {user id -> presence object}

    def update(self, meeting_id, user_id, presence):
        room = self.rooms.setdefault(meeting_id, {})
        if presence is None:
            room.pop(user_id, None)
        else:
            room[user_id] = presence

    def clear(self):
        self.rooms.clear()

    def members(self, meeting_id):
        return dict(self.rooms.get(meeting_id, {}))


def _flag(value):
    return "1" if value else "0"


def _media_state(published, muted_by, user_id):
    # 0 publishing, 1 muted by the member, 2 muted by another, 3 not publishing
    if muted_by is not None:
        return "1" if muted_by == user_id else "2"
    return "0" if published else "3"


def room_details(meeting, live):
    """The room-details reply: room-wide flags and every member present on the room server. A
    presence of anyone the meeting does not count as a member (never looked it up, or kicked out)
    is left out."""
    members = []
    sharing = False
    for user_id, presence in live.items():
        known = meeting.members.get(user_id)
        if known is None or known.kicked:
            continue
        share = bool(presence.get("share"))
        sharing = sharing or share
        name = presence.get("userName")
        members.append({
            "userId": user_id,
            "userName": name if isinstance(name, str) and name else known.user_name,
            "audioState": _media_state(bool(presence.get("audio")), known.audio_muted_by, user_id),
            "videoState": _media_state(bool(presence.get("camera")), known.video_muted_by, user_id),
            "shareState": "0" if share else "1",
        })
    return {
        "meetingId": meeting.meeting_id,
        "roomId": meeting.room_id,
        "hostId": meeting.host_id or "",
        "audioState": _flag(meeting.room_muted),
        "videoState": "0",
        "shareState": _flag(sharing),
        "members": members,
    }
