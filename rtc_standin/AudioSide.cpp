/*
 * Wraps a platform sound-device interface: choosing capture and playback devices by list index,
 * reading and setting their volume as 0…255, playing a WAV file on a speaker-test thread, and
 * running a microphone meter thread that keeps a 0…255 level. The chosen device names and the
 * meter's user bitmask are guarded by mutex. meterControl serializes every meter start and stop,
 * and wherever both locks are held it is taken first. The stop paths and the destructor join both
 * threads.
 */
#include "rtc_standin/AudioSide.h"

#include <pthread.h>

#include <cmath>
#include <cstring>
#include <fstream>

#include "common/logging/Log.h"
#include "platform/pulse/PulseAudioDevices.h"

namespace Zento::RTCStandIn {
namespace {

// Sample rate requested from Record for the meter stream.
constexpr int kMeterRate = 16000;
enum DeviceResult : int { kDone = 0, kNoDevice = 1, kBusy = 2, kNoServer = 101, kBadVolume = 102, kBadFile = 103 };

// Builds a little-endian value from bytes. Each char goes through uint8_t first, so a byte of 0x80
// or more is not sign-extended into the upper bits.
uint32_t Le32(const char* p) {
    return uint32_t(uint8_t(p[0])) | uint32_t(uint8_t(p[1])) << 8 | uint32_t(uint8_t(p[2])) << 16 |
           uint32_t(uint8_t(p[3])) << 24;
}
uint16_t Le16(const char* p) { return uint16_t(uint8_t(p[0]) | uint8_t(p[1]) << 8); }

}  // namespace

// RMS normalised to full scale and multiplied by √2, so a full-scale sine (RMS = peak/√2) lands
// near 255. Example: every sample 16384 gives RMS 0.5, and 0.5·1.414·255 + 0.5 → 180. A full-scale
// square wave would reach about 360 and is capped at 255.
int LevelOf(const int16_t* samples, size_t count) {
    if (count == 0) return 0;
    double sum = 0;
    for (size_t i = 0; i < count; ++i) sum += double(samples[i]) * samples[i];
    const double rms = std::sqrt(sum / double(count)) / 32768.0;
    return std::min(255, int(rms * std::sqrt(2.0) * 255.0 + 0.5));
}

// Walks the RIFF chunks in order: fmt must come before data, other chunks are skipped, and the
// first data chunk ends the read. Multichannel samples stay interleaved in one vector.
bool ReadWav(const std::string& path, Platform::PcmFormat* format, std::vector<int16_t>* samples) {
    std::ifstream file(path, std::ios::binary);
    if (!file) return false;
    char riff[12];
    if (!file.read(riff, 12) || std::memcmp(riff, "RIFF", 4) != 0 || std::memcmp(riff + 8, "WAVE", 4) != 0) return false;
    int bits = 0;
    bool haveFormat = false;
    char chunk[8];
    while (file.read(chunk, 8)) {
        const uint32_t size = Le32(chunk + 4);
        if (std::memcmp(chunk, "fmt ", 4) == 0) {
            // The fmt body is read into a 64-byte buffer, so a larger body is refused; 16 bytes is
            // the smallest holding the fields read below.
            if (size < 16 || size > 64) return false;
            char fmt[64];
            if (!file.read(fmt, size)) return false;
            if (Le16(fmt) != 1) return false;  // PCM only
            format->channels = Le16(fmt + 2);
            format->rate = int(Le32(fmt + 4));
            bits = Le16(fmt + 14);
            haveFormat = format->channels >= 1 && format->channels <= 8 && format->rate > 0 && (bits == 8 || bits == 16);
            if (!haveFormat) return false;
        } else if (std::memcmp(chunk, "data", 4) == 0) {
            if (!haveFormat || size > (256u << 20)) return false;
            std::vector<char> data(size);
            if (!file.read(data.data(), size)) data.resize(size_t(file.gcount()));  // a truncated file plays what it has
            samples->clear();
            if (bits == 16) {
                // A trailing odd byte of 16-bit data is dropped.
                for (size_t i = 0; i + 1 < data.size(); i += 2) samples->push_back(int16_t(Le16(&data[i])));
            } else {
                // 8-bit samples are unsigned around 128. Re-centring and shifting left by 8 maps 0
                // → -32768, 128 → 0 and 255 → 32512.
                for (const char byte : data) samples->push_back(int16_t((int(uint8_t(byte)) - 128) << 8));
            }
            return !samples->empty();
        } else {
            // Chunk bodies are padded to even length, so an odd size skips one extra byte.
            file.seekg(size + (size & 1), std::ios::cur);
        }
        // The fmt branch read exactly size bytes, so its pad byte is skipped here.
        if (size & 1 && std::memcmp(chunk, "fmt ", 4) == 0) file.seekg(1, std::ios::cur);
    }
    return false;
}

// A null device interface falls back to PulseAudio, so devices is never null afterwards.
AudioSide::AudioSide(std::shared_ptr<Logger> loggerValue, std::unique_ptr<Platform::AudioDevices> devicesValue)
    : logger(std::move(loggerValue)),
      devices(devicesValue ? std::move(devicesValue) : std::make_unique<Platform::PulseAudioDevices>()) {}

// Both threads use this and devices, so they are joined before the members go away.
AudioSide::~AudioSide() {
    StopSpeaker();
    StopMeter();
}

// Ids are positions in this list, counting from 0. Entries are appended, and out is not cleared.
bool AudioSide::ListDevices(Direction direction, std::vector<ZentoRTCEngineAudioDevice>& out) {
    const auto list = devices->List(direction);
    if (!list) {
        ZLOG(logger, LOG_ERROR, "ListDevices: the sound server cannot be reached");
        return false;
    }
    int id = 0;
    for (const auto& device : *list) out.push_back({id++, device.name, device.description, device.isDefault});
    return true;
}

// The id is resolved against a fresh List. A new capture device restarts a meter that has users,
// under meterControl, so no WantMeter runs in between.
bool AudioSide::Select(Direction direction, int id) {
    const auto list = devices->List(direction);
    if (!list || id < 0 || size_t(id) >= list->size()) return false;
    const std::string& name = (*list)[size_t(id)].name;
    ZLOG(logger, LOG_INFO, "Select %s device %s", direction == Direction::Capture ? "capture" : "playback",
         name.c_str());
    std::lock_guard control(meterControl);
    bool restartMeter;
    {
        std::lock_guard lock(mutex);
        std::string& chosen = direction == Direction::Capture ? captureDevice : playbackDevice;
        restartMeter = direction == Direction::Capture && chosen != name && meterUsers != 0;
        chosen = name;
    }
    if (restartMeter) StartMeter();
    return true;
}

std::string AudioSide::Selected(Direction direction) {
    {
        std::lock_guard lock(mutex);
        const std::string& chosen = direction == Direction::Capture ? captureDevice : playbackDevice;
        if (!chosen.empty()) return chosen;
    }
    if (const auto list = devices->List(direction)) {
        for (const auto& device : *list) {
            if (device.isDefault) return device.name;
        }
    }
    return {};
}

int AudioSide::GetVolume(Direction direction, uint32_t* volume) {
    if (!volume) return kNoDevice;
    // Reachability is checked first, so an unreachable server reports 101 rather than 1.
    if (!devices->List(direction)) return kNoServer;
    const std::string name = Selected(direction);
    const auto fraction = name.empty() ? std::nullopt : devices->Volume(direction, name);
    if (!fraction) return kNoDevice;
    *volume = uint32_t(std::min(255.0, *fraction * 255.0 + 0.5));
    return kDone;
}

int AudioSide::SetVolume(Direction direction, uint32_t volume) {
    if (volume > 255) return kBadVolume;
    if (!devices->List(direction)) return kNoServer;
    const std::string name = Selected(direction);
    if (name.empty() || !devices->SetVolume(direction, name, volume / 255.0)) return kNoDevice;
    ZLOG(logger, LOG_INFO, "SetVolume %s %u", name.c_str(), volume);
    return kDone;
}

int AudioSide::StartSpeakerTest(const std::string& wavPath) {
    // A bad file reports 103 even when the server is unreachable, since the file is read before
    // the server check.
    if (speakerRunning.load()) return kBusy;
    auto format = std::make_shared<Platform::PcmFormat>();
    auto samples = std::make_shared<std::vector<int16_t>>();
    if (!ReadWav(wavPath, format.get(), samples.get())) {
        ZLOG(logger, LOG_ERROR, "StartSpeakerTest cannot play %s", wavPath.c_str());
        return kBadFile;
    }
    if (!devices->List(Direction::Playback)) return kNoServer;
    // Joining here also keeps the assignment below from hitting a still-joinable std::thread,
    // which would terminate.
    StopSpeaker();  // reaps a test that finished by itself
    std::string device;
    {
        std::lock_guard lock(mutex);
        device = playbackDevice;
    }
    speakerRunning = true;
    speaker = std::thread([this, device, format, samples] {
        pthread_setname_np(pthread_self(), "rtc-speaker");
        // Play polls the predicate, so StopSpeaker clearing speakerRunning cuts playback short.
        // The thread clears the flag itself when playback ends, which lets the next start pass the
        // busy check.
        if (!devices->Play(device, *format, samples->data(), samples->size(), [this] { return speakerRunning.load(); })) {
            ZLOG(logger, LOG_ERROR, "Speaker test playback failed");
        }
        speakerRunning = false;
    });
    ZLOG(logger, LOG_INFO, "StartSpeakerTest %s", wavPath.c_str());
    return kDone;
}

int AudioSide::StopSpeakerTest() {
    StopSpeaker();
    return kDone;
}

void AudioSide::StopSpeaker() {
    speakerRunning = false;
    if (speaker.joinable()) speaker.join();
}

int AudioSide::StartLoopbackTest() {
    if (!devices->List(Direction::Capture)) return kNoServer;
    {
        std::lock_guard lock(mutex);
        if (meterUsers & kLoopbackTest) return kBusy;
    }
    return WantMeter(kLoopbackTest, true) ? kDone : kNoDevice;
}

int AudioSide::StopLoopbackTest() {
    WantMeter(kLoopbackTest, false);
    return kDone;
}

// meterUsers is a bitmask, and only a change between no users and some users starts or stops the
// meter. Example: with publishing (1) active, adding kLoopbackTest gives 5; both are non-zero, so
// only the mask changes. If the capture list is unreachable or empty, false is returned and the
// mask stays as it was.
bool AudioSide::WantMeter(MeterUser user, bool want) {
    std::lock_guard control(meterControl);
    unsigned before, after;
    {
        std::lock_guard lock(mutex);
        before = meterUsers;
        after = want ? before | user : before & ~unsigned(user);
        if ((before != 0) == (after != 0)) {
            meterUsers = after;
            return true;
        }
    }
    if (after == 0) {
        StopMeter();
        std::lock_guard lock(mutex);
        meterUsers = 0;
        return true;
    }
    const auto list = devices->List(Direction::Capture);
    if (!list || list->empty()) return false;
    StartMeter();
    std::lock_guard lock(mutex);
    meterUsers = after;
    return true;
}

// Stops and joins any previous meter, then records the capture device chosen at this moment.
// Record keeps calling back while meterRunning is true, and each buffer replaces level.
void AudioSide::StartMeter() {
    StopMeter();
    std::string device;
    {
        std::lock_guard lock(mutex);
        device = captureDevice;
    }
    meterRunning = true;
    meter = std::thread([this, device] {
        pthread_setname_np(pthread_self(), "rtc-meter");
        const bool ok = devices->Record(device, kMeterRate, [this](const int16_t* samples, size_t count) {
            level = LevelOf(samples, count);
            return meterRunning.load();
        });
        if (!ok) ZLOG(logger, LOG_ERROR, "Microphone meter stopped: the capture stream failed");
        // level returns to 0 whenever the stream ends, whether stopped or failed.
        level = 0;
    });
}

void AudioSide::StopMeter() {
    meterRunning = false;
    if (meter.joinable()) meter.join();
    level = 0;
}

}  // namespace Zento::RTCStandIn
