// The one audio format kvHelper captures in (16 kHz, mono, 16-bit signed little-endian PCM), the
// microphones there are, and the level measure of the microphone test.
//
// Microphones are the sound server's capture devices, asked for afresh on every call: the list
// holds no monitors of outputs (they record what plays, not the room) and no plugin or pseudo
// devices, each name once. The sound server converts every device to the format above.
#pragma once

#include <QStringList>
#include <QtGlobal>

#include <memory>
#include <optional>

namespace Zento::Platform {
class AudioDevices;
}

namespace KvHelper {

constexpr int kSpeechSampleRate = 16000;

// The sound server's devices; one for the process, usable from any thread.
Zento::Platform::AudioDevices& SoundServer();

// The microphones' names in the order the sound server lists them; empty when there are none or
// no sound server answers.
QStringList UsableMicrophoneNames();
// The microphone to record when the user chose none (or one that is gone): the sound server's
// default source when it is a microphone, else the first microphone; empty when there is none.
QString FallbackMicrophone();

// The level of blocks of 16-bit samples: the square root of the mean absolute sample value, both
// steps truncated (silence 0, full scale 181). Reads may end in the middle of a sample: the odd
// byte is kept and completes the first sample of the next block, so no block is measured on
// shifted samples and a block without one whole sample gives no level.
class LevelMeter {
public:
    std::optional<int> Feed(const char* data, qint64 length);

private:
    bool hasHalfSample = false;
    unsigned char halfSample = 0;
};

}  // namespace KvHelper
