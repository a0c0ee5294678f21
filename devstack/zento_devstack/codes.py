"""Result codes of the meeting service, as they travel in the reply's "errcode"."""

OK = 0
PARAM_ERROR = 1001
SYSTEM_ERROR = 1002
PUSH_ALLOCATE_FAIL = 1003
ROOM_SERVER_ALLOCATE_FAIL = 1004
USER_AUTH_FAILED = 1006
SESSION_INVALID = 1007
CLIENT_KEY_FAIL = 1008
MEETING_NOT_EXIST = 4002
NOT_MEETING_MEMBER = 4003
MUTE_AUDIO_FAIL = 4004
MUTE_VIDEO_FAIL = 4005
MUTE_MEETING_FAIL = 4006
KICK_MEMBER_FAIL = 4007
STOP_MEETING_FAIL = 4008
SEND_MESSAGE_FAIL = 4009
ALREADY_KICKED = 4010

MESSAGES = {
    OK: "ok",
    PARAM_ERROR: "Param error",
    SYSTEM_ERROR: "Server system error",
    PUSH_ALLOCATE_FAIL: "Allocate lps server addr fail",
    ROOM_SERVER_ALLOCATE_FAIL: "Allocate meeting signal proxy server addr fail",
    USER_AUTH_FAILED: "User auth failed",
    SESSION_INVALID: "Session is invalid",
    CLIENT_KEY_FAIL: "Clientkey auth fail",
    MEETING_NOT_EXIST: "Meeting not exist",
    NOT_MEETING_MEMBER: "Not meeting member",
    MUTE_AUDIO_FAIL: "Mute audio fail",
    MUTE_VIDEO_FAIL: "Mute video fail",
    MUTE_MEETING_FAIL: "Mute meeting fail",
    KICK_MEMBER_FAIL: "Kick member fail",
    STOP_MEETING_FAIL: "Stop meeting fail",
    SEND_MESSAGE_FAIL: "Send message fail",
    ALREADY_KICKED: "CurrentUser already be kicked ,join failed",
}


class ServiceError(Exception):
    """A refusal the service answers with an error envelope."""

    def __init__(self, code, detail=""):
        super().__init__(detail or MESSAGES.get(code, "error"))
        self.code = code
        self.detail = detail

    @property
    def message(self):
        base = MESSAGES.get(self.code, "error")
        return f"{base}: {self.detail}" if self.detail else base
