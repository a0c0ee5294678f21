// VoiceTestThread: the microphone level test. Reads the test input's audio in blocks of up to 4096
// bytes and reports each block's level (LevelMeter) through sig_VolumeChanged until told to stop.
#pragma once

#include <QIODevice>
#include <QThread>

#include <atomic>

namespace KvHelper {

class VoiceTestThread : public QThread {
    Q_OBJECT

public:
    // device: where the test input's audio is read from; not owned, must outlive the thread's run.
    explicit VoiceTestThread(QIODevice* device, QObject* parent = nullptr);

    // The loop ends after its current read.
    void stopRunning() { running = false; }

signals:
    void sig_VolumeChanged(int volume);

protected:
    void run() override;

private:
    QIODevice* device;
    std::atomic<bool> running{true};
};

}  // namespace KvHelper
