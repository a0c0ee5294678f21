// SpeechMainHelper: the shell's commands for live subtitles — the microphone list and selection, the
// microphone level test, and starting, stopping and re-languaging recognition — and the two
// notifications that go back: recognised text and microphone levels. Main thread.
#pragma once

#include <QJsonObject>
#include <QObject>
#include <QString>

#include <memory>

class QAudioInput;

namespace KvHelper {

class VoiceTestThread;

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

    std::unique_ptr<QAudioInput> testInput;
    std::unique_ptr<VoiceTestThread> testThread;
};

}  // namespace KvHelper
