// AudioDevices: the sound server's capture and playback devices as a media engine needs them:
// listing, the default device, volumes, and blocking playback and recording of 16-bit PCM.
// The PulseAudio backend lives in platform/pulse/.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace Zento::Platform {

enum class AudioDirection { Capture, Playback };

struct AudioDevice {
    std::string name;         // the server's name of the device, stable while it exists
    std::string description;  // for people
    bool isDefault = false;
};

struct PcmFormat {
    int rate = 48000;
    int channels = 1;  // interleaved signed 16-bit little-endian samples
};

class AudioDevices {
public:
    virtual ~AudioDevices() = default;

    // Devices of one direction in the server's order; nullopt when the server cannot be reached.
    // Capture devices are sources that are not the monitor of a playback device.
    virtual std::optional<std::vector<AudioDevice>> List(AudioDirection direction) = 0;
    // The device's volume as a fraction of its normal level (the mean over its channels); nullopt when
    // the device or the server is missing.
    virtual std::optional<double> Volume(AudioDirection direction, const std::string& device) = 0;
    virtual bool SetVolume(AudioDirection direction, const std::string& device, double fraction) = 0;
    // Plays samples on device (empty: the default) until they are done or keepGoing answers false.
    // False when the stream cannot be opened or breaks.
    virtual bool Play(const std::string& device, const PcmFormat& format, const int16_t* samples, size_t count,
                      const std::function<bool()>& keepGoing) = 0;
    // Records mono samples at rate from device (empty: the default) and hands each chunk of about
    // 50 ms to onChunk until it answers false. False when the stream cannot be opened or breaks.
    virtual bool Record(const std::string& device, int rate,
                        const std::function<bool(const int16_t* samples, size_t count)>& onChunk) = 0;
};

}  // namespace Zento::Platform
