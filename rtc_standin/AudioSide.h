// The stand-in's sound: device lists, selection and volumes of the sound server's devices, the
// speaker test (plays a WAV file) and the microphone meter that feeds published levels, the loopback
// test and volume indication. Each stream runs on a thread of its own, joined when it stops.
//
// Device calls answer 0 done, 1 no such device, 2 busy (a test already runs), 101 the sound server
// cannot be reached, 102 a volume above 255, 103 the WAV file cannot be read or is not 8/16-bit PCM.
#pragma once

#include <atomic>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "engine/media_engine/ZentoRTCEngine.h"
#include "platform/AudioDevices.h"

namespace Zento {
class Logger;
}

namespace Zento::RTCStandIn {

// Mono 16-bit samples → 0 … 255 (a full-scale sine gives about 255).
int LevelOf(const int16_t* samples, size_t count);

// A WAV file's PCM as 16-bit samples; false when it is not RIFF/WAVE with 8- or 16-bit PCM.
bool ReadWav(const std::string& path, Platform::PcmFormat* format, std::vector<int16_t>* samples);

class AudioSide {
public:
    using Direction = Platform::AudioDirection;

    explicit AudioSide(std::shared_ptr<Logger> logger,
                       std::unique_ptr<Platform::AudioDevices> devices = nullptr);  // null: PulseAudio
    ~AudioSide();
    AudioSide(const AudioSide&) = delete;
    AudioSide& operator=(const AudioSide&) = delete;

    bool ListDevices(Direction direction, std::vector<ZentoRTCEngineAudioDevice>& out);
    // Selects the device at index id of the current list.
    bool Select(Direction direction, int id);
    int GetVolume(Direction direction, uint32_t* volume);
    int SetVolume(Direction direction, uint32_t volume);

    int StartSpeakerTest(const std::string& wavPath);
    int StopSpeakerTest();
    int StartLoopbackTest();
    int StopLoopbackTest();

    // The meter runs while someone wants it: publishing audio, volume indication, the loopback test.
    enum MeterUser : unsigned { kPublishing = 1, kIndication = 2, kLoopbackTest = 4 };
    bool WantMeter(MeterUser user, bool want);
    // The selected device's sound-server name (empty: the server has no default).
    std::string SelectedDevice(Direction direction) { return Selected(direction); }
    // The latest microphone level, 0 while the meter is off.
    int Level() const { return level.load(); }

private:
    std::string Selected(Direction direction);
    // Both with meterControl held.
    void StartMeter();
    void StopMeter();
    void StopSpeaker();

    const std::shared_ptr<Logger> logger;
    const std::unique_ptr<Platform::AudioDevices> devices;

    std::mutex meterControl;  // one start or stop of the meter at a time
    std::mutex mutex;
    std::string captureDevice;   // empty: the server's default
    std::string playbackDevice;  // empty: the server's default
    unsigned meterUsers = 0;
    std::atomic<bool> meterRunning{false};
    std::atomic<int> level{0};
    std::thread meter;
    std::atomic<bool> speakerRunning{false};
    std::thread speaker;
};

}  // namespace Zento::RTCStandIn
