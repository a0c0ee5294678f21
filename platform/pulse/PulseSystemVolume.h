// System volume through a PulseAudio server: the default sink for speakers, the default source for
// the microphone. Each call opens its own short connection (libpulse's plain main loop, on the
// calling thread), so a restarted server or a changed default is always seen; a call waits at most
// two seconds.
#pragma once

#include "platform/SystemVolume.h"

namespace Zento::Platform {

class PulseSystemVolume : public SystemVolume {
public:
    std::optional<float> Level(AudioFlow flow) override;
    std::optional<bool> Muted(AudioFlow flow) override;
    bool SetLevel(AudioFlow flow, float level) override;
    bool SetMuted(AudioFlow flow, bool muted) override;
};

}  // namespace Zento::Platform
