// SpeechMainHelper: the shell's commands for live subtitles — the microphone list and selection, the
// microphone level test, and starting, stopping and re-languaging recognition — and the two
// notifications that go back: recognised text, microphone levels and, unasked, the microphone list
// whenever it changes. Main thread.
#pragma once

#include <QJsonObject>
#include <QObject>
#include <QString>
#include <QStringList>
#include <QTimer>

#include <memory>

#include "helper_service/speech/SpeechAudio.h"

namespace KvHelper {

class Microphone;

class SpeechMainHelper : public QObject {
    Q_OBJECT

public:
    explicit SpeechMainHelper(QObject* parent = nullptr);
    ~SpeechMainHelper() override;

private:
    void onTextMessage(const QString& key, const QString& value);
    void onObjMessage(const QString& key, const QJsonObject& value);
    void startVolumeTest();
    void stopVolumeTest();
    void sendDeviceList(const QStringList& names);
    void checkDevices();

    // The level test: its capture (none when no test runs) and the measure of its blocks.
    std::unique_ptr<Microphone> testMicrophone;
    LevelMeter meter;
    // The microphones as last seen, to notice plugging and unplugging.
    QStringList knownMicrophones;
    QTimer devicePoll;
    // Starts recognition again after a change of languages; a stop before then cancels it.
    QTimer restartRecognition;
};

}  // namespace KvHelper
