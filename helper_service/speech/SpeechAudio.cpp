/*
 * Lists the sound server's capture devices, dropping monitors, unnamed devices and repeated names,
 * and picks a fallback among them. Also measures the level of little-endian 16-bit blocks that may
 * be split at any byte.
 */
#include "helper_service/speech/SpeechAudio.h"

#include "platform/pulse/PulseAudioDevices.h"

#include <cmath>
#include <cstdint>
#include <cstdlib>

namespace KvHelper {

Zento::Platform::AudioDevices& SoundServer() {
    // A function-local static, built on first use; C++11 makes its initialisation thread-safe.
    static Zento::Platform::PulseAudioDevices devices;
    return devices;
}

namespace {

// The microphones, and which of them is the server's default (empty when none is).
QStringList Microphones(QString* defaultName) {
    QStringList names;
    const auto devices = SoundServer().List(Zento::Platform::AudioDirection::Capture);
    if (!devices) return names;
    for (const Zento::Platform::AudioDevice& device : *devices) {
        const QString name = QString::fromStdString(device.name);
        if (name.isEmpty() || name.endsWith(QLatin1String(".monitor")) || names.contains(name)) continue;
        names << name;
        // Only a device that passed the filters can become the default, so a default monitor
        // leaves defaultName empty.
        if (device.isDefault && defaultName) *defaultName = name;
    }
    return names;
}

}  // namespace

QStringList UsableMicrophoneNames() { return Microphones(nullptr); }

QString FallbackMicrophone() {
    QString defaultName;
    const QStringList names = Microphones(&defaultName);
    if (!defaultName.isEmpty()) return defaultName;
    return names.isEmpty() ? QString() : names.first();
}

std::optional<int> LevelMeter::Feed(const char* data, qint64 length) {
    if (length <= 0) return std::nullopt;
    const auto* bytes = reinterpret_cast<const unsigned char*>(data);
    int64_t sum = 0;
    int64_t samples = 0;
    auto add = [&](unsigned char low, unsigned char high) {
        // The low byte comes first. The int16 cast makes 0x8000 read as -32768, whose magnitude of
        // 32768 still fits the int passed to abs.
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
    // Example: samples 100 and -300 give a sum of 400, a mean of 200 and a level of 14; a
    // full-scale -32768 gives 181.
    return static_cast<int>(std::sqrt(static_cast<double>(sum / samples)));
}

}  // namespace KvHelper
