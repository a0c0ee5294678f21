// The one audio format kvHelper captures in (16 kHz, mono, 16-bit signed little-endian PCM), the
// microphones that support it, and the level measure of the microphone test.
#pragma once

#include <QAudioDeviceInfo>
#include <QAudioFormat>
#include <QList>

#include <optional>

namespace KvHelper {

QAudioFormat SpeechAudioFormat();

// The system's audio inputs that support SpeechAudioFormat(), in the order the system lists them.
QList<QAudioDeviceInfo> UsableMicrophones();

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
