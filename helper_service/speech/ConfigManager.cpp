/*
 * Holds the microphone choice and the language pair behind one mutex. selectMicrophone checks a
 * requested name against the sound server's current list before storing it, and every call ends in
 * sig_AudioDeviceChanged.
 */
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
    // The list is fetched before locking, so the sound server query runs without holding the
    // mutex.
    const QStringList usable = UsableMicrophoneNames();
    {
        QMutexLocker locked(&lock);
        // Example with usable microphones A and B and B selected: "C" keeps B, "" selects A, and
        // an empty usable list clears the selection.
        if (usable.isEmpty()) {
            microphone.clear();
        } else if (name.isEmpty()) {
            microphone = usable.first();
        } else if (usable.contains(name)) {
            microphone = name;
        } else if (microphone.isEmpty()) {
            microphone = usable.first();
        }
    }
    // Emitted after the locker's scope has ended. A slot on this thread that reads
    // currentMicrophone() would otherwise block on the mutex still held here.
    emit sig_AudioDeviceChanged();
}

QString ConfigManager::currentMicrophone() const {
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
