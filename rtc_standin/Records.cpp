// The records' text forms and the interface classes' out-of-line members.
#include <cstdio>

#include "common/version/ProductVersion.h"
#include "engine/media_engine/ZentoRTCEngine.h"

namespace Zento::RTCEngine {
// Constructors and destructors are defined here, out of line.
JoinParams::JoinParams() = default;
JoinParams::~JoinParams() = default;
VideoOption::VideoOption() = default;
VideoOption::~VideoOption() = default;
}  // namespace Zento::RTCEngine

// Each field passes through unsigned{…} to match %u; snprintf truncates at the buffer size instead
// of overflowing.
std::string ZentoRTCEngineStats::ToString() const {
    char text[160];
    std::snprintf(text, sizeof text, "txBitrate:%ukbps rxBitrate:%ukbps txLoss:%u%% rxLoss:%u%% rtt:%ums",
                  unsigned{txBitrate}, unsigned{rxBitrate}, unsigned{txPacketLossRate}, unsigned{rxPacketLossRate},
                  unsigned{netDelay});
    return text;
}

std::string ZentoRTCEngineAudioState::ToString() const {
    // States print as their numeric values.
    return "userId:" + userId + " state:" + std::to_string(state);
}

std::string ZentoRTCEngineVideoState::ToString() const {
    return "userId:" + userId + " state:" + std::to_string(state) + " sourceKind:" + std::to_string(sourceKind) +
           " errorCode:" + std::to_string(errorCode);
}

std::string ZentoRTCEngineMemberState::ToString() const {
    return "userId:" + userId + " userName:" + userName + " extInfo:" + extInfo + " event:" + std::to_string(event);
}

ZentoRTCEngineEvent::ZentoRTCEngineEvent() = default;
ZentoRTCEngineEvent::~ZentoRTCEngineEvent() = default;

ZentoRTCEngine::ZentoRTCEngine() = default;
ZentoRTCEngine::~ZentoRTCEngine() = default;

// WriteProductVersion fills the caller's buffer, bounded by length.
void ZentoRTCEngine::GetVersion(char* buffer, uint32_t length) {
    Zento::WriteProductVersion(buffer, length);
}
