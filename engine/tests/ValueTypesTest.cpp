/*
 * Checks the value records of the engine interface. It covers the text form of VideoOption and the
 * RTC statistics and Frame's ownership of its pixel buffer. It also covers the copies and defaults
 * of ZentoConferenceEngineUser's texts and states. For ZentoConferenceEngineInfo's attendee table,
 * it checks replacement, removal, ordered snapshots, copying, merging on assignment and concurrent
 * use.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <thread>

#include "engine/api/ZentoConferenceEngine.h"

using Zento::ConferenceEngine::VideoOption;

namespace {

TEST(VideoOption, DefaultsAndText) {
    VideoOption option;
    option.devType = 1;
    option.devId = 0;
    // Only devType and devId are set. The other printed values, 0 for the geometry, 480p, 15 fps
    // and 1000 bitrate, are the defaults.
    EXPECT_EQ(option.ToString(),
              "devType(camera:1;screen:2;window:3):1 devId: 0 x:0 y:0 width:0 height:0 resolution:480p fps:15 "
              "bitrate:1000 excludeWindowSize:0");

    option.devType = 3;
    // 4294967295 is the largest uint32_t and prints unsigned. 65535 below is the largest uint16_t
    // bitrate.
    option.devId = 4294967295u;
    option.x = -10;
    option.y = 20;
    option.width = 1920;
    option.height = 1080;
    option.resolution = 720;
    option.fps = 30;
    option.bitrate = 65535;
    option.excludeWindowList = {1, 2, 3};
    // Only the size of the exclude list is printed, so {1, 2, 3} shows as 3.
    EXPECT_EQ(option.ToString(),
              "devType(camera:1;screen:2;window:3):3 devId: 4294967295 x:-10 y:20 width:1920 height:1080 "
              "resolution:720p fps:30 bitrate:65535 excludeWindowSize:3");
}

TEST(VideoOption, CopiesAreDeep) {
    VideoOption a;
    a.devType = 2;
    a.devId = 7;
    a.excludeWindowList = {10, 11};
    VideoOption b(a);
    VideoOption c;
    c = a;
    // Appending to a after both the copy and the assignment must leave b and c at 2 entries each.
    a.excludeWindowList.push_back(12);
    EXPECT_EQ(b.excludeWindowList.size(), 2u);
    EXPECT_EQ(c.excludeWindowList.size(), 2u);
    EXPECT_EQ(c.ToString(), b.ToString());
}

TEST(RTCStats, DefaultAndFilledText) {
    ZentoConferenceEngineRTCStats stats;
    EXPECT_EQ(stats.ToString(),
              "m_nTxBitrate: 0kbps m_nRxBitrate: 0kbps m_nTxPacketLossRate: 0% m_nRxPacketLossRate: 0% "
              "m_nNetDelay: 0ms");
    stats.m_nTxBitrate = 1200;
    // 65535, the largest uint16_t, must print without wrapping.
    stats.m_nRxBitrate = 65535;
    stats.m_nTxPacketLossRate = 3;
    stats.m_nRxPacketLossRate = 100;
    stats.m_nNetDelay = 45;
    EXPECT_EQ(stats.ToString(),
              "m_nTxBitrate: 1200kbps m_nRxBitrate: 65535kbps m_nTxPacketLossRate: 3% m_nRxPacketLossRate: 100% "
              "m_nNetDelay: 45ms");
}

TEST(Frame, StartsWithoutDataAndOwnsWhatItIsGiven) {
    const auto type = Zento::ConferenceEngine::VIDEO_SOURCE_SCREEN_SHARE;
    Zento::ConferenceEngine::Frame frame(640, 360, type);
    EXPECT_EQ(frame.width, 640);
    EXPECT_EQ(frame.height, 360);
    EXPECT_EQ(frame.sourceType, type);
    EXPECT_EQ(frame.data, nullptr);
    // 640 × 360 × 3 / 2 = 345600 bytes. The frame must delete the buffer it is given, or the leak
    // checker reports it.
    frame.data = new uint8_t[640 * 360 * 3 / 2];  // released by the frame (checked by the ASan build)
}

TEST(ConferenceUser, ConstructorsDefaultsAndIndependentCopies) {
    ZentoConferenceEngineUser empty;
    EXPECT_STREQ(empty.m_pUserId, "");
    EXPECT_STREQ(empty.m_pUserName, "");
    EXPECT_STREQ(empty.m_pExtInfo, "");
    EXPECT_EQ(empty.m_micState, 0);
    EXPECT_EQ(empty.m_audioState, 4);
    EXPECT_EQ(empty.m_cameraState, 4);
    // A default user has empty texts and the state values 0, 4, 4 and 2, which Clear-style resets
    // elsewhere are compared against.
    EXPECT_EQ(empty.m_screenShareState, 2);

    ZentoConferenceEngineUser two("u1", "Alice");
    EXPECT_STREQ(two.m_pUserId, "u1");
    EXPECT_STREQ(two.m_pUserName, "Alice");
    EXPECT_STREQ(two.m_pExtInfo, "");

    ZentoConferenceEngineUser three("u2", "Bob", "{\"role\":1}");
    three.m_audioState = 1;
    three.m_cameraState = 3;
    three.m_screenShareState = 1;
    three.m_micState = 9;

    ZentoConferenceEngineUser copy(three);
    // Distinct pointers show that the copy allocated its own text.
    EXPECT_NE(copy.m_pUserId, three.m_pUserId);
    EXPECT_STREQ(copy.m_pExtInfo, "{\"role\":1}");
    EXPECT_EQ(copy.m_audioState, 1);
    EXPECT_EQ(copy.m_cameraState, 3);
    EXPECT_EQ(copy.m_screenShareState, 1);
    // The copy constructor takes the three media states but not m_micState, which comes out 0
    // instead of 9.
    EXPECT_EQ(copy.m_micState, 0);

    two = three;
    // Writing into three's name buffer after the assignment must not reach two, which holds its
    // own copy.
    three.m_pUserName[0] = 'X';
    EXPECT_STREQ(two.m_pUserName, "Bob");
    EXPECT_EQ(two.m_audioState, 1);
    // Self-assignment must neither free nor lose the texts.
    two = two;  // self-assignment keeps the texts
    EXPECT_STREQ(two.m_pUserId, "u2");
}

TEST(ConferenceInfo, Defaults) {
    ZentoConferenceEngineInfo info;
    EXPECT_EQ(info.m_conferenceState, 1);
    EXPECT_EQ(info.m_audioState, 2);
    EXPECT_EQ(info.m_videoState, 2);
    EXPECT_EQ(info.m_shareState, 1);
    EXPECT_EQ(info.m_mediaFailure, 0);
    EXPECT_EQ(info.m_roomId, "");
    EXPECT_EQ(info.UserCount(), 0u);
}

TEST(ConferenceInfo, AttendeeTableCases) {
    ZentoConferenceEngineInfo info;
    // An entry under the empty id is stored and counted, yet ContainsUser("") is false.
    info.SetUser("", new ZentoConferenceEngineUser("", "nobody"));
    EXPECT_FALSE(info.ContainsUser("")) << "an empty id is never contained";
    EXPECT_EQ(info.UserCount(), 1u);

    info.SetUser("a", new ZentoConferenceEngineUser("a", "first"));
    // Replacing an id's entry frees the earlier object, and the count stays at one for "a".
    info.SetUser("a", new ZentoConferenceEngineUser("a", "second"));  // the first is freed (ASan)
    EXPECT_EQ(info.UserCount(), 2u);
    ASSERT_NE(info.GetUser("a"), nullptr);
    EXPECT_STREQ(info.GetUser("a")->m_pUserName, "second");
    EXPECT_TRUE(info.ContainsUser("a"));

    // Removing an unknown id still returns true and leaves the count unchanged.
    EXPECT_TRUE(info.RemoveUser("unknown"));
    EXPECT_EQ(info.UserCount(), 2u);
    EXPECT_TRUE(info.RemoveUser("a"));
    EXPECT_FALSE(info.ContainsUser("a"));
    EXPECT_EQ(info.GetUser("a"), nullptr);
    EXPECT_EQ(info.UserCount(), 1u);

    // Storing the same object again under its id keeps it alive.
    auto* same = new ZentoConferenceEngineUser("s", "same");
    info.SetUser("s", same);
    // Storing the same pointer again under its id must not free it, or the next read would use
    // freed memory.
    info.SetUser("s", same);
    EXPECT_STREQ(info.GetUser("s")->m_pUserName, "same");

    info.m_conferenceState = 3;
    info.m_audioState = 1;
    info.m_videoState = 1;
    info.m_shareState = 2;
    info.m_mediaFailure = 1;
    info.m_roomId = "room";
    // Clear restores every state to its default and empties the table.
    info.Clear();
    EXPECT_EQ(info.m_conferenceState, 1);
    EXPECT_EQ(info.m_audioState, 2);
    EXPECT_EQ(info.m_videoState, 2);
    EXPECT_EQ(info.m_shareState, 1);
    EXPECT_EQ(info.m_mediaFailure, 0);
    EXPECT_EQ(info.m_roomId, "");
    EXPECT_EQ(info.UserCount(), 0u);
}

TEST(ConferenceInfo, SnapshotInByteOrderOfUserId) {
    ZentoConferenceEngineInfo info;
    // Ids are ordered by byte value: "10" comes before "9" because '1' < '9'. Digits come before
    // 'B' (0x42), 'B' comes before 'a' (0x61), and the byte 0xC3 sorts after every ASCII id.
    for (const char* id : {"b", "B", "a", "\xc3\xa9", "10", "9"}) info.SetUser(id, new ZentoConferenceEngineUser(id, id));
    const auto attendees = info.GetRoomAttendees();
    std::vector<std::string> ids;
    for (const auto& user : attendees) ids.push_back(user.m_pUserId);
    EXPECT_EQ(ids, (std::vector<std::string>{"10", "9", "B", "a", "b", "\xc3\xa9"}));

    ZentoConferenceEngineInfo::AttendeeMap out;
    auto* stale = new ZentoConferenceEngineUser("zz", "kept by caller");
    out["zz"] = stale;
    // CopyAttendeesMap adds fresh copies of the 6 users and leaves the caller's "zz" entry in
    // place, giving 7 entries. The caller owns all of them, hence the delete loop.
    info.CopyAttendeesMap(out);
    EXPECT_EQ(out.size(), 7u);
    EXPECT_NE(out["a"], info.GetUser("a"));
    EXPECT_STREQ(out["a"]->m_pUserName, "a");
    for (auto& entry : out) delete entry.second;
}

TEST(ConferenceInfo, CopiesAreIndependent) {
    ZentoConferenceEngineInfo source;
    source.m_roomId = "r1";
    source.m_conferenceState = 3;
    source.m_mediaFailure = 1;
    source.SetUser("u1", new ZentoConferenceEngineUser("u1", "One"));
    source.SetUser("u2", new ZentoConferenceEngineUser("u2", "Two"));

    ZentoConferenceEngineInfo copy(source);
    EXPECT_EQ(copy.m_roomId, "r1");
    EXPECT_EQ(copy.m_conferenceState, 3);
    EXPECT_EQ(copy.m_mediaFailure, 1);
    // The copy holds its own user objects, so clearing it leaves the source's two users intact.
    EXPECT_NE(copy.GetUser("u1"), source.GetUser("u1"));
    copy.Clear();
    EXPECT_EQ(source.UserCount(), 2u);
    EXPECT_STREQ(source.GetUser("u2")->m_pUserName, "Two");

    // Assignment replaces entries under the same id and keeps those the source lacks.
    ZentoConferenceEngineInfo target;
    target.SetUser("u1", new ZentoConferenceEngineUser("u1", "Old"));
    target.SetUser("u9", new ZentoConferenceEngineUser("u9", "Kept"));
    // Assignment merges: u1 is replaced by the source's "One", u2 is added and u9 is kept, giving
    // 3 entries.
    target = source;
    EXPECT_EQ(target.UserCount(), 3u);
    EXPECT_STREQ(target.GetUser("u1")->m_pUserName, "One");
    EXPECT_STREQ(target.GetUser("u9")->m_pUserName, "Kept");
    EXPECT_EQ(target.m_roomId, "r1");
    // Self-assignment must not free or duplicate entries.
    target = target;
    EXPECT_EQ(target.UserCount(), 3u);
}

TEST(ConferenceInfo, ConcurrentWritersAndSnapshots) {
    ZentoConferenceEngineInfo info;
    std::thread writer([&] {
        for (int i = 0; i < 2000; ++i) {
            const std::string id = "u" + std::to_string(i % 50);
            info.SetUser(id, new ZentoConferenceEngineUser(id, "name"));
            if (i % 3 == 0) info.RemoveUser(id);
        }
    });
    std::thread other([&] {
        for (int i = 0; i < 500; ++i) {
            ZentoConferenceEngineInfo copy(info);
            // The writer only stores users named "name", so every snapshot must show exactly that
            // text while entries are being replaced and removed.
            for (const auto& user : copy.GetRoomAttendees()) EXPECT_STREQ(user.m_pUserName, "name");
        }
    });
    writer.join();
    other.join();
}

}  // namespace
