// The system-volume port: master volume and mute of the machine's default speakers or microphone.
// Levels run from 0.0 (silent) to 1.0 (full), on the scale the desktop's own volume control shows.
// The PulseAudio backend lives in platform/pulse/.
#pragma once

#include <optional>

#include "platform/AudioEndpoints.h"

namespace Zento::Platform {

class SystemVolume {
public:
    virtual ~SystemVolume() = default;

    // Of the default endpoint of flow (Render: speakers, Capture: microphone); nullopt when there
    // is no such endpoint or the audio service cannot be reached.
    virtual std::optional<float> Level(AudioFlow flow) = 0;
    virtual std::optional<bool> Muted(AudioFlow flow) = 0;
    // False when there is no endpoint, the service refused, or level lies outside 0.0 to 1.0.
    virtual bool SetLevel(AudioFlow flow, float level) = 0;
    virtual bool SetMuted(AudioFlow flow, bool muted) = 0;
};

}  // namespace Zento::Platform
