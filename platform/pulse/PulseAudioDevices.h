// The PulseAudio backend of the audio-device port: one short connection per query (libpulse's plain
// main loop, run on the caller's thread) and libpulse-simple streams for playback and recording.
#pragma once

#include "platform/AudioDevices.h"

namespace Zento::Platform {

class PulseAudioDevices : public AudioDevices {
public:
    // Talks to the server named by the usual client configuration ($PULSE_SERVER, the user's runtime
    // folder…) without starting one.
    PulseAudioDevices() = default;

    std::optional<std::vector<AudioDevice>> List(AudioDirection direction) override;
    std::optional<double> Volume(AudioDirection direction, const std::string& device) override;
    bool SetVolume(AudioDirection direction, const std::string& device, double fraction) override;
    bool Play(const std::string& device, const PcmFormat& format, const int16_t* samples, size_t count,
              const std::function<bool()>& keepGoing) override;
    bool Record(const std::string& device, int rate,
                const std::function<bool(const int16_t* samples, size_t count)>& onChunk) override;
};

}  // namespace Zento::Platform
