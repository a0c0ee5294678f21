// Prints what the engine library tells a host before any meeting: its version and the text forms
// of the value classes that travel across its interface.
#include <cstdio>

#include "engine/api/ZentoConferenceEngine.h"

int main() {
    char version[32] = {};
    // The buffer size is passed along with the pointer so that the call knows how much it may
    // write.
    ZentoConferenceEngine::GetSDKVersion(version, sizeof version);
    std::printf("ZentoConferenceEngine SDK version: %s\n", version);

    Zento::ConferenceEngine::VideoOption camera;
    // Only the device type and id are set, so ToString shows every other field at its default.
    camera.devType = Zento::ConferenceEngine::VIDEO_DEVICE_CAMERA;
    camera.devId = 0;
    std::printf("camera option: %s\n", camera.ToString().c_str());

    // Screen capture also sets the size, resolution, frame rate and a list of windows to leave
    // out, and all of them appear in its text form.
    Zento::ConferenceEngine::VideoOption share;
    share.devType = Zento::ConferenceEngine::VIDEO_DEVICE_SCREEN;
    share.devId = 1;
    share.width = 1920;
    share.height = 1080;
    share.resolution = 1080;
    share.fps = 10;
    share.excludeWindowList = {0x3a00007};
    std::printf("screen share option: %s\n", share.ToString().c_str());

    ZentoConferenceEngineRTCStats stats;
    stats.m_nTxBitrate = 850;
    stats.m_nRxBitrate = 1420;
    stats.m_nRxPacketLossRate = 2;
    stats.m_nNetDelay = 38;
    std::printf("stats: %s\n", stats.ToString().c_str());

    ZentoConferenceEngineInfo room;
    room.m_roomId = "demo-room";
    // Users are added out of id order, and the loop below prints them in the order
    // GetRoomAttendees returns.
    room.SetUser("u-200", new ZentoConferenceEngineUser("u-200", "Bea", "{\"role\":\"teacher\"}"));
    room.SetUser("u-100", new ZentoConferenceEngineUser("u-100", "Ari"));
    // GetUser looks a user up by the key given to SetUser. Only this user's audio state changes,
    // and the other states keep their defaults.
    room.GetUser("u-100")->m_audioState = Zento::ConferenceEngine::MEDIA_PUBLISHING;
    // The conference state is never set here, so its initial value is printed.
    std::printf("room %s, state %d, %u attendees:\n", room.m_roomId.c_str(), room.m_conferenceState,
                room.UserCount());
    for (const auto& user : room.GetRoomAttendees()) {
        std::printf("  %s (%s) audio %d camera %d share %d ext '%s'\n", user.m_pUserId, user.m_pUserName,
                    user.m_audioState, user.m_cameraState, user.m_screenShareState, user.m_pExtInfo);
    }
    return 0;
}
