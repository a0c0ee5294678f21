// AudioManager: "audio_volume" reads or changes the master volume or mute state of the default
// speakers ("deviceType" 0) or microphone (any other "deviceType"). "getVolume" and "isMuted" answer
// {"value": n}; "setVolume" and "mute" answer nothing. When there is no default endpoint of that
// kind, or the sound server cannot be reached, nothing is answered and a warning is logged.
#pragma once

#include <QJsonObject>
#include <QObject>

#include <memory>

#include "platform/SystemVolume.h"

namespace KvHelper {

class AudioManager : public QObject {
    Q_OBJECT

public:
    // Without a system volume, the PulseAudio one.
    explicit AudioManager(std::unique_ptr<Zento::Platform::SystemVolume> volume = nullptr, QObject* parent = nullptr);
    ~AudioManager() override;

private:
    void onObjMessage(const QString& key, const QJsonObject& value);

    std::unique_ptr<Zento::Platform::SystemVolume> volume;
};

}  // namespace KvHelper
