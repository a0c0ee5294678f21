// SpeechRecognition: streams the selected microphone to the speech service over a secure WebSocket
// and turns its answers into TranslationDatas items, announced by sig_RecognitionStatusChanged.
//
// Everything runs on the main thread: the socket, its timers and the microphone, which is read in
// push mode as its audio arrives. Audio goes out in frames of 5120 bytes (160 ms) while the
// connection is ready, from one second after it opened. A connection that drops, fails or does not
// open within kConnectTimeoutMs is opened again 500 ms later while recognition runs.
#pragma once

#include <QByteArray>
#include <QObject>
#include <QTimer>
#include <QWebSocket>

#include "helper_service/speech/Microphone.h"
#include "helper_service/speech/TranslationDatas.h"

namespace KvHelper {

class SpeechRecognition : public QObject {
    Q_OBJECT

public:
    static constexpr int kFrameBytes = 5120;  // 160 ms of audio
    static constexpr int kConnectTimeoutMs = 5000;
    static constexpr int kReconnectMs = 500;
    static constexpr int kReadyAfterMs = 1000;

    static SpeechRecognition* instance();

    // Starts capture and opens the connection. While recognition runs it only reopens a capture
    // that is not running.
    void start();
    // Ends capture; when the connection is ready, sends the end marker and closes it.
    void stop();

signals:
    void sig_RecognitionStatusChanged(KvHelper::TranslationData data);

private:
    explicit SpeechRecognition(QObject* parent);
    void openConnection();
    // The connection dropped, failed or timed out: opened again kReconnectMs later while running.
    void connectionLost();
    void parseResult(const QString& message);
    void captured(const QByteArray& audio);

    QWebSocket socket;
    Microphone microphone;
    QTimer connectTimeout;
    QByteArray pending;
    bool ready = false;
    bool stopped = true;
    // Counts connections, so a timer of an earlier one does nothing.
    quint64 connection = 0;
};

}  // namespace KvHelper
