// What a host built separately relies on: the virtual-table slot of every operation of the engine
// interface and of the event sink, and the order and width of every field of the records that
// cross the interface.
#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <type_traits>
#include <vector>

#include "engine/api/ZentoConferenceEngine.h"

namespace {

using namespace Zento::ConferenceEngine;

// The virtual-table entry a pointer to a virtual member function names (Itanium C++ ABI: the
// pointer holds 1 + the entry's byte offset).
template <class Member>
long EntryOf(Member member) {
    // Mirrors the two words of an Itanium member-function pointer: a function pointer or tagged
    // offset, then the this-adjustment.
    struct {
        uintptr_t pointer;
        ptrdiff_t adjustment;
    } raw{};
    // Equal sizes make the memcpy copy exactly the pointer's representation. On an ABI with a
    // different member-pointer size, the test fails to compile rather than reading garbage.
    static_assert(sizeof member == sizeof raw);
    std::memcpy(&raw, &member, sizeof raw);
    // A non-virtual member holds a function address, which is aligned, so its low bit is 0.
    // Returning -1 makes any slot expectation fail for it.
    if ((raw.pointer & 1) == 0) return -1;  // not virtual
    // Example on 64-bit: a pointer value of 25 means byte offset 24, and (25 - 1) / 8 gives entry
    // 3.
    return static_cast<long>((raw.pointer - 1) / sizeof(void*));
}

// Pairs the documented slot with the measured entry. The name is streamed into each failure
// message, so a mismatch names the operation.
struct Slot {
    const char* name;
    long slot;   // as the interface is documented
    long entry;  // where the compiler put it
};

// #name stringizes the operation for messages. Taking &ZentoConferenceEngine::name fails to
// compile if an operation is removed or renamed.
#define ENGINE_SLOT(name, slot) Slot{#name, slot, EntryOf(&ZentoConferenceEngine::name)}
#define EVENT_SLOT(name, slot) Slot{#name, slot, EntryOf(&ZentoConferenceEngineEvent::name)}

TEST(InterfaceLayout, EveryEngineOperationKeepsItsSlot) {
    // Example: SetLogFilePath, slot 1, must sit at entry 2. On 64-bit that is byte offset 16, so
    // the pointer value is 17. The list is dense from 1 to 56, so any inserted, removed or
    // reordered operation shifts at least one entry.
    const Slot slots[] = {
        ENGINE_SLOT(SetLogFilePath, 1),
        ENGINE_SLOT(SetRootHost, 2),
        ENGINE_SLOT(Init, 3),
        ENGINE_SLOT(UnInit, 4),
        ENGINE_SLOT(SetUserExtendedInfo, 5),
        ENGINE_SLOT(EnablePublish, 6),
        ENGINE_SLOT(EnableSubscribe, 7),
        ENGINE_SLOT(EnableExternalRender, 8),
        ENGINE_SLOT(EnumAudioCaptureDevice, 9),
        ENGINE_SLOT(EnumSpeakerDevice, 10),
        ENGINE_SLOT(EnumCameraDevice, 11),
        ENGINE_SLOT(EnumScreenAndWindow, 12),
        ENGINE_SLOT(SetReconnectResumedMediaType, 13),
        ENGINE_SLOT(SetAudioCaptureDevice, 14),
        ENGINE_SLOT(SetSpeakerDevice, 15),
        ENGINE_SLOT(GetAudioCaptureDeviceVolume, 16),
        ENGINE_SLOT(SetAudioCaptureDeviceVolume, 17),
        ENGINE_SLOT(GetSpeakerDeviceVolume, 18),
        ENGINE_SLOT(SetSpeakerDeviceVolume, 19),
        ENGINE_SLOT(StartSpeakerDeviceTest, 20),
        ENGINE_SLOT(StopSpeakerDeviceTest, 21),
        ENGINE_SLOT(StartAudioDeviceLoopbackTest, 22),
        ENGINE_SLOT(StopAudioDeviceLoopbackTest, 23),
        ENGINE_SLOT(SetVideoQuality, 24),
        ENGINE_SLOT(SetCameraDevice, 25),
        ENGINE_SLOT(SetVideoDisPlay, 26),
        ENGINE_SLOT(StartPreview, 27),
        ENGINE_SLOT(StopPreview, 28),
        ENGINE_SLOT(SetRemoteDefaultVideoStreamType, 29),
        ENGINE_SLOT(EnableDualStreamMode, 30),
        ENGINE_SLOT(SetRemoteVideoStreamType, 31),
        ENGINE_SLOT(EnableAINSMode, 32),
        ENGINE_SLOT(JoinRoom, 33),
        ENGINE_SLOT(LeaveRoom, 34),
        ENGINE_SLOT(SetScreenShareSceneMode, 35),
        ENGINE_SLOT(UpdateScreenShareSrcInfo, 36),
        ENGINE_SLOT(StartScreenShare, 37),
        ENGINE_SLOT(StopScreenShare, 38),
        ENGINE_SLOT(EnablePublishAudioStream, 39),
        ENGINE_SLOT(EnablePublishVideoStream, 40),
        ENGINE_SLOT(EnableSubscribeAudioStream, 41),
        ENGINE_SLOT(EnableSubscribeVideoStream, 42),
        ENGINE_SLOT(EnableLoopbackRecording, 43),
        ENGINE_SLOT(EnableAudioVolumeIndication, 44),
        ENGINE_SLOT(TakeSnapshot, 45),
        ENGINE_SLOT(MuteAudio, 46),
        ENGINE_SLOT(MuteVideo, 47),
        ENGINE_SLOT(KickOut, 48),
        ENGINE_SLOT(MuteRoom, 49),
        ENGINE_SLOT(CloseRoom, 50),
        ENGINE_SLOT(GetRoomAttendees, 51),
        ENGINE_SLOT(GetRoomInfo, 52),
        ENGINE_SLOT(SendCustomMessage, 53),
        ENGINE_SLOT(CreateDataChannel, 54),
        ENGINE_SLOT(SubscribeData, 55),
        ENGINE_SLOT(DeleteDataChannel, 56),
    };
    // The +1 shift relies on the destructor being first. If the destructor stopped being virtual,
    // this assertion fails to compile instead of every slot failing at run time.
    static_assert(std::has_virtual_destructor_v<ZentoConferenceEngine>);
    // Slot 0, the virtual destructor, takes this compiler's two entries (complete and deleting),
    // so slot n is entry n + 1; consecutive entries leave no room for an operation in between.
    for (const Slot& s : slots) EXPECT_EQ(s.entry, s.slot + 1) << s.name;
}

TEST(InterfaceLayout, EveryEventKeepsItsSlot) {
    // With no destructor in the sink, entries start at 0. OnRtcStats must be the very first entry,
    // whose pointer value is 1.
    const Slot slots[] = {
        EVENT_SLOT(OnRtcStats, 0),
        EVENT_SLOT(OnAudioStateChanged, 1),
        EVENT_SLOT(OnVideoStateChanged, 2),
        EVENT_SLOT(OnActiveSpeaker, 3),
        EVENT_SLOT(OnRoomMemberStateChange, 4),
        EVENT_SLOT(OnRoomStateChange, 5),
        EVENT_SLOT(OnRoomMemberVideoFrame, 6),
        EVENT_SLOT(OnRoomError, 7),
        EVENT_SLOT(OnCustomMessage, 8),
        EVENT_SLOT(OnAudioDeviceStateChange, 9),
        EVENT_SLOT(OnAudioDefaultDeviceChanged, 10),
        EVENT_SLOT(OnVideoDeviceStateChange, 11),
        EVENT_SLOT(OnNetworkQuality, 12),
        EVENT_SLOT(OnSnapshotTaken, 13),
        EVENT_SLOT(OnAudioVolumeIndication, 14),
        EVENT_SLOT(OnDataMessageReceived, 15),
    };
    // The engine never deletes the sink: no destructor entry comes first.
    static_assert(!std::has_virtual_destructor_v<ZentoConferenceEngineEvent>);
    // Slot and entry must match exactly. A new event added anywhere but the end shifts every later
    // entry and fails here.
    for (const Slot& s : slots) EXPECT_EQ(s.entry, s.slot) << s.name;
}

// Field order and width, checked by the compiler. Offsets only grow in declaration order; the
// layout is this platform's, and hosts are built with the same compiler.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Winvalid-offsetof"
#define FIELD(type, field, width) static_assert(std::is_same_v<decltype(type::field), width>, #type "::" #field)
// BEFORE compares offsets of neighbouring fields, and the chain of pairs fixes the whole
// declaration order. Records holding std::string or std::vector need not be standard-layout, where
// offsetof is only conditionally supported. That is why the warning is silenced around these
// checks.
#define BEFORE(type, a, b) static_assert(offsetof(type, a) < offsetof(type, b), #type ": " #a " before " #b)

// FIELD demands the exact declared type. Widening int32_t to int64_t, or switching a signed type
// to unsigned, fails to compile.
FIELD(ConfRoom, m_roomId, std::string);
FIELD(ConfRoom, m_localUid, std::string);
BEFORE(ConfRoom, m_roomId, m_localUid);

// devId is unsigned 32-bit, so the full range up to 4294967295 crosses the interface, as the
// value-types test prints.
FIELD(VideoOption, devId, uint32_t);
FIELD(VideoOption, devType, uint16_t);
FIELD(VideoOption, x, int32_t);
FIELD(VideoOption, y, int32_t);
FIELD(VideoOption, width, int32_t);
FIELD(VideoOption, height, int32_t);
FIELD(VideoOption, resolution, uint16_t);
FIELD(VideoOption, fps, uint16_t);
FIELD(VideoOption, bitrate, uint16_t);
FIELD(VideoOption, excludeWindowList, std::vector<uint32_t>);
BEFORE(VideoOption, devId, devType);
BEFORE(VideoOption, devType, x);
BEFORE(VideoOption, x, y);
BEFORE(VideoOption, y, width);
BEFORE(VideoOption, width, height);
BEFORE(VideoOption, height, resolution);
BEFORE(VideoOption, resolution, fps);
BEFORE(VideoOption, fps, bitrate);
BEFORE(VideoOption, bitrate, excludeWindowList);
// The three 16-bit settings each sit in a 32-bit slot.
static_assert(offsetof(VideoOption, fps) - offsetof(VideoOption, resolution) == 4);
// With natural packing, fps would follow resolution at +2. These checks require +4, so a change
// that packs the 16-bit settings tightly fails.
static_assert(offsetof(VideoOption, bitrate) - offsetof(VideoOption, fps) == 4);

// Pinning the enum's underlying type keeps sourceType in Frame and VideoDisplay at four bytes. An
// enum left to the compiler could change width.
static_assert(std::is_same_v<std::underlying_type_t<VideoSourceType>, int32_t>);
// Frame dimensions are 16-bit, so neither may exceed 65535.
FIELD(Frame, width, uint16_t);
FIELD(Frame, height, uint16_t);
FIELD(Frame, sourceType, VideoSourceType);
// Pixel data crosses as a raw pointer after the three header fields.
FIELD(Frame, data, uint8_t*);
BEFORE(Frame, width, height);
BEFORE(Frame, height, sourceType);
BEFORE(Frame, sourceType, data);

// Device texts are fixed 256-char arrays held in place, not pointers, so the record can be copied
// bytewise across the interface.
FIELD(AudioDeviceInfo, id, int32_t);
FIELD(AudioDeviceInfo, guid, char[256]);
FIELD(AudioDeviceInfo, name, char[256]);
FIELD(AudioDeviceInfo, isSystemDefault, bool);
FIELD(AudioDeviceInfo, type, int32_t);
BEFORE(AudioDeviceInfo, id, guid);
BEFORE(AudioDeviceInfo, guid, name);
BEFORE(AudioDeviceInfo, name, isSystemDefault);
BEFORE(AudioDeviceInfo, isSystemDefault, type);

FIELD(CameraDeviceInfo, id, int32_t);
FIELD(CameraDeviceInfo, guid, char[256]);
FIELD(CameraDeviceInfo, name, char[256]);
BEFORE(CameraDeviceInfo, id, guid);
BEFORE(CameraDeviceInfo, guid, name);

// The thumbnail crosses as a pointer followed by its own 32-bit length. A host reads
// thumbnailDataLength bytes from thumbnailData.
FIELD(ScreenShareDeviceInfo, id, uint32_t);
FIELD(ScreenShareDeviceInfo, type, int32_t);
FIELD(ScreenShareDeviceInfo, name, char[256]);
FIELD(ScreenShareDeviceInfo, thumbnailWidth, uint16_t);
FIELD(ScreenShareDeviceInfo, thumbnailHeight, uint16_t);
FIELD(ScreenShareDeviceInfo, thumbnailData, uint8_t*);
FIELD(ScreenShareDeviceInfo, thumbnailDataLength, uint32_t);
BEFORE(ScreenShareDeviceInfo, id, type);
BEFORE(ScreenShareDeviceInfo, type, name);
BEFORE(ScreenShareDeviceInfo, name, thumbnailWidth);
BEFORE(ScreenShareDeviceInfo, thumbnailWidth, thumbnailHeight);
BEFORE(ScreenShareDeviceInfo, thumbnailHeight, thumbnailData);
BEFORE(ScreenShareDeviceInfo, thumbnailData, thumbnailDataLength);

// view is an untyped pointer whose width follows the platform, placed before the user id string.
FIELD(VideoDisplay, view, void*);
FIELD(VideoDisplay, userId, std::string);
FIELD(VideoDisplay, sourceType, VideoSourceType);
BEFORE(VideoDisplay, view, userId);
BEFORE(VideoDisplay, userId, sourceType);

// ResumedMediaType must stay a single byte wherever it is passed.
static_assert(sizeof(ResumedMediaType) == 1);

FIELD(AudioVolumeInfo, userId, std::string);
FIELD(AudioVolumeInfo, volume, int32_t);
BEFORE(AudioVolumeInfo, userId, volume);

// Each statistic is 16-bit, which caps bitrates at 65535 and delay at 65535.
FIELD(ZentoConferenceEngineRTCStats, m_nTxBitrate, uint16_t);
FIELD(ZentoConferenceEngineRTCStats, m_nRxBitrate, uint16_t);
FIELD(ZentoConferenceEngineRTCStats, m_nTxPacketLossRate, uint16_t);
FIELD(ZentoConferenceEngineRTCStats, m_nRxPacketLossRate, uint16_t);
FIELD(ZentoConferenceEngineRTCStats, m_nNetDelay, uint16_t);
BEFORE(ZentoConferenceEngineRTCStats, m_nTxBitrate, m_nRxBitrate);
BEFORE(ZentoConferenceEngineRTCStats, m_nRxBitrate, m_nTxPacketLossRate);
BEFORE(ZentoConferenceEngineRTCStats, m_nTxPacketLossRate, m_nRxPacketLossRate);
BEFORE(ZentoConferenceEngineRTCStats, m_nRxPacketLossRate, m_nNetDelay);
// Five 16-bit fields give 5 × 2 = 10 bytes, so any padding, added field or widened field changes
// the size and fails.
static_assert(sizeof(ZentoConferenceEngineRTCStats) == 10);

// User texts cross as raw char pointers, in the order name, id, extended info, followed by four
// one-byte states.
FIELD(ZentoConferenceEngineUser, m_pUserName, char*);
FIELD(ZentoConferenceEngineUser, m_pUserId, char*);
FIELD(ZentoConferenceEngineUser, m_pExtInfo, char*);
FIELD(ZentoConferenceEngineUser, m_micState, uint8_t);
FIELD(ZentoConferenceEngineUser, m_audioState, uint8_t);
FIELD(ZentoConferenceEngineUser, m_cameraState, uint8_t);
FIELD(ZentoConferenceEngineUser, m_screenShareState, uint8_t);
BEFORE(ZentoConferenceEngineUser, m_pUserName, m_pUserId);
BEFORE(ZentoConferenceEngineUser, m_pUserId, m_pExtInfo);
BEFORE(ZentoConferenceEngineUser, m_pExtInfo, m_micState);
BEFORE(ZentoConferenceEngineUser, m_micState, m_audioState);
BEFORE(ZentoConferenceEngineUser, m_audioState, m_cameraState);
BEFORE(ZentoConferenceEngineUser, m_cameraState, m_screenShareState);

// Five one-byte states come first and the room id string comes last.
FIELD(ZentoConferenceEngineInfo, m_conferenceState, uint8_t);
FIELD(ZentoConferenceEngineInfo, m_audioState, uint8_t);
FIELD(ZentoConferenceEngineInfo, m_videoState, uint8_t);
FIELD(ZentoConferenceEngineInfo, m_shareState, uint8_t);
FIELD(ZentoConferenceEngineInfo, m_mediaFailure, uint8_t);
FIELD(ZentoConferenceEngineInfo, m_roomId, std::string);
BEFORE(ZentoConferenceEngineInfo, m_conferenceState, m_audioState);
BEFORE(ZentoConferenceEngineInfo, m_audioState, m_videoState);
BEFORE(ZentoConferenceEngineInfo, m_videoState, m_shareState);
BEFORE(ZentoConferenceEngineInfo, m_shareState, m_mediaFailure);
BEFORE(ZentoConferenceEngineInfo, m_mediaFailure, m_roomId);
#pragma GCC diagnostic pop

}  // namespace
