#include "helper_service/speech/ConfigManager.h"

#include <QCoreApplication>
#include <QMutexLocker>

#include "helper_service/speech/SpeechAudio.h"

namespace KvHelper {

ConfigManager* ConfigManager::instance() {
    static ConfigManager* manager = new ConfigManager(QCoreApplication::instance());
    return manager;
}

ConfigManager::ConfigManager(QObject* parent) : QObject(parent) {}

void ConfigManager::selectMicrophone(const QString& name) {
    const QList<QAudioDeviceInfo> usable = UsableMicrophones();
    {
        QMutexLocker locked(&lock);
        if (usable.isEmpty()) {
            microphone = QAudioDeviceInfo();
        } else if (name.isEmpty()) {
            microphone = usable.first();
        } else {
            bool found = false;
            for (const QAudioDeviceInfo& device : usable) {
                if (device.deviceName() == name) {
                    microphone = device;
                    found = true;
                    break;
                }
            }
            if (!found && microphone.isNull()) microphone = usable.first();
        }
    }
    emit sig_AudioDeviceChanged();
}

QAudioDeviceInfo ConfigManager::currentMicrophone() const {
    QMutexLocker locked(&lock);
    return microphone;
}

void ConfigManager::setLanguages(const QString& newSource, const QString& newTarget) {
    QMutexLocker locked(&lock);
    source = newSource;
    target = newTarget;
}

QString ConfigManager::sourceLanguage() const {
    QMutexLocker locked(&lock);
    return source;
}

QString ConfigManager::targetLanguage() const {
    QMutexLocker locked(&lock);
    return target;
}

}  // namespace KvHelper
