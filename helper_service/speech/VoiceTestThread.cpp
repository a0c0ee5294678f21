#include "helper_service/speech/VoiceTestThread.h"

#include "helper_service/speech/SpeechAudio.h"

namespace KvHelper {

VoiceTestThread::VoiceTestThread(QIODevice* device, QObject* parent) : QThread(parent), device(device) {
    setObjectName(QStringLiteral("VoiceTestThread"));
}

void VoiceTestThread::run() {
    char block[4096] = {};
    LevelMeter meter;
    while (running) {
        const qint64 read = device ? device->read(block, sizeof block) : 0;
        if (read > 0) {
            if (const std::optional<int> level = meter.Feed(block, read)) emit sig_VolumeChanged(*level);
        } else {
            // Nothing captured yet: yield briefly instead of spinning a core at full speed.
            QThread::msleep(2);
        }
    }
}

}  // namespace KvHelper
