// SpeechRecognition: streams the selected microphone to the speech service over a secure WebSocket
// and turns its answers into TranslationDatas items, announced by sig_RecognitionStatusChanged.
//
// Threads: the object, its socket and timers live on the main thread. The capture loop runs on a
// worker thread this object owns (joined before a new one starts and on destruction); it reads the
// flags below, which are atomics, and hands every audio frame to the main thread through a queued
// signal, so only the main thread touches the socket.
#pragma once

#include <QByteArray>
#include <QObject>
#include <QThread>
#include <QWebSocket>

#include <atomic>
#include <memory>

#include "helper_service/speech/TranslationDatas.h"

namespace KvHelper {

class SpeechRecognition : public QObject {
    Q_OBJECT

public:
    static SpeechRecognition* instance();
    ~SpeechRecognition() override;

    // Starts the capture loop and opens the connection, unless recognition already runs.
    void start();
    // Ends the capture loop; when the connection is ready, sends the end marker and closes it.
    void stop();

signals:
    void sig_RecognitionStatusChanged(KvHelper::TranslationData data);
    // From the capture thread: one frame of at least 5120 bytes, captured while the connection was ready.
    void audioCaptured(const QByteArray& frame);

private:
    class CaptureThread;

    explicit SpeechRecognition(QObject* parent);
    void openConnection();
    void parseResult(const QString& message);
    void sendAudio(const QByteArray& frame);
    void joinCapture();

    QWebSocket socket;
    std::atomic<bool> ready{false};
    std::atomic<bool> stopped{true};
    std::atomic<bool> deviceChanged{false};
    // Counts connections, so a timer of an earlier one does nothing.
    quint64 connection = 0;
    std::unique_ptr<QThread> capture;
};

}  // namespace KvHelper
