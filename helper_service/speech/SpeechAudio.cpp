#include "helper_service/speech/SpeechAudio.h"

#include <cmath>
#include <cstdint>
#include <cstdlib>

namespace KvHelper {

QAudioFormat SpeechAudioFormat() {
    QAudioFormat format;
    format.setSampleRate(16000);
    format.setChannelCount(1);
    format.setSampleSize(16);
    format.setCodec(QStringLiteral("audio/pcm"));
    format.setByteOrder(QAudioFormat::LittleEndian);
    format.setSampleType(QAudioFormat::SignedInt);
    return format;
}

QList<QAudioDeviceInfo> UsableMicrophones() {
    QList<QAudioDeviceInfo> usable;
    const QAudioFormat format = SpeechAudioFormat();
    for (const QAudioDeviceInfo& device : QAudioDeviceInfo::availableDevices(QAudio::AudioInput)) {
        if (device.isFormatSupported(format)) usable.append(device);
    }
    return usable;
}

std::optional<int> LevelMeter::Feed(const char* data, qint64 length) {
    if (length <= 0) return std::nullopt;
    const auto* bytes = reinterpret_cast<const unsigned char*>(data);
    int64_t sum = 0;
    int64_t samples = 0;
    auto add = [&](unsigned char low, unsigned char high) {
        sum += std::abs(static_cast<int>(static_cast<int16_t>(static_cast<uint16_t>(low | high << 8))));
        ++samples;
    };
    qint64 offset = 0;
    if (hasHalfSample) {
        add(halfSample, bytes[0]);
        hasHalfSample = false;
        offset = 1;
    }
    for (; offset + 1 < length; offset += 2) add(bytes[offset], bytes[offset + 1]);
    if (offset < length) {
        halfSample = bytes[offset];
        hasHalfSample = true;
    }
    if (samples == 0) return std::nullopt;
    return static_cast<int>(std::sqrt(static_cast<double>(sum / samples)));
}

}  // namespace KvHelper
