// ConfigManager: the audio settings live subtitles share — the selected microphone and the language
// pair. A microphone is known by its name on the sound server. Selection and languages change on
// the main thread; reads and writes are guarded all the same.
#pragma once

#include <QMutex>
#include <QObject>
#include <QString>

namespace KvHelper {

class ConfigManager : public QObject {
    Q_OBJECT

public:
    static ConfigManager* instance();

    // Selects the usable microphone called name (exactly); an empty name selects the first usable
    // one; an unknown name keeps the current one, or selects the first when there is none. Emits
    // sig_AudioDeviceChanged in every case.
    void selectMicrophone(const QString& name);
    // The selected microphone's name; empty when none is selected.
    QString currentMicrophone() const;

    void setLanguages(const QString& source, const QString& target);
    QString sourceLanguage() const;
    QString targetLanguage() const;

signals:
    void sig_AudioDeviceChanged();

private:
    explicit ConfigManager(QObject* parent);

    mutable QMutex lock;
    QString microphone;
    QString source = QStringLiteral("zh");
    QString target = QStringLiteral("en");
};

}  // namespace KvHelper
