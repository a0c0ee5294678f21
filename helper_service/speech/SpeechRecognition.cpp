/*
 * Keeps one WebSocket and one Microphone and ties them together with three members. stopped says
 * whether recognition should run, ready whether audio may be sent, and connection numbers each
 * attempt and loss so that delayed callbacks from an older connection do nothing. start() opens
 * both, every loss schedules openConnection() again, and each service text message goes through
 * ParseRecognitionResult into TranslationDatas and out as sig_RecognitionStatusChanged.
 */
#include "helper_service/speech/SpeechRecognition.h"

#include <QCoreApplication>
#include <QDebug>
#include <QSslConfiguration>
#include <QTimer>

#include "helper_service/speech/ConfigManager.h"
#include "helper_service/speech/RecognitionProtocol.h"
#include "helper_service/speech/SpeechAudio.h"
#include "helper_service/speech/SpeechSettings.h"

namespace KvHelper {
namespace {

// The time value the service expects in every signed request (a fixed number, not the clock).
constexpr qint64 kSignedTime = 1512041814;
constexpr int kStrategy = 1;

}  // namespace

SpeechRecognition* SpeechRecognition::instance() {
    static SpeechRecognition* recognition = new SpeechRecognition(QCoreApplication::instance());
    return recognition;
}

SpeechRecognition::SpeechRecognition(QObject* parent)
    : QObject(parent), socket(QString(), QWebSocketProtocol::Version13), microphone() {
    // Registered so that TranslationData can travel as a queued signal argument.
    qRegisterMetaType<TranslationData>();
    connect(&microphone, &Microphone::captured, this, &SpeechRecognition::captured);
    // A new selection reopens the microphone, not the connection.
    connect(ConfigManager::instance(), &ConfigManager::sig_AudioDeviceChanged, this, [this] {
        // A selection made while stopped is only stored; the next start() reads it.
        if (!stopped) microphone.start();
    });

    connectTimeout.setSingleShot(true);
    connect(&connectTimeout, &QTimer::timeout, this, [this] {
        if (socket.state() == QAbstractSocket::ConnectedState) return;
        qDebug() << "QWebSocket::connect timeout";
        // If the abort also brings a disconnection or an error, the extra connectionLost() only
        // bumps connection again, and only the last reconnect timer acts.
        socket.abort();
        connectionLost();
    });
    connect(&socket, &QWebSocket::connected, this, [this] {
        qDebug() << "QWebSocket::connected";
        connectTimeout.stop();
        // Captures this connection's number. If the connection drops or is replaced within the
        // second, the numbers differ and ready stays false.
        const quint64 opened = connection;
        // Precise timers: a coarse one (Qt's default below 2 s) may fire up to 5 % early.
        QTimer::singleShot(kReadyAfterMs, Qt::PreciseTimer, this, [this, opened] {
            if (opened == connection && socket.state() == QAbstractSocket::ConnectedState) ready = true;
        });
    });
    connect(&socket, &QWebSocket::disconnected, this, &SpeechRecognition::connectionLost);
    connect(&socket, QOverload<QAbstractSocket::SocketError>::of(&QWebSocket::error), this,
            [this](QAbstractSocket::SocketError error) {
                qDebug() << "QWebSocket::error:" << error;
                // A connection that never opened (refused, TLS failure) brings no disconnection.
                if (socket.state() == QAbstractSocket::UnconnectedState) connectionLost();
            });
    connect(&socket, &QWebSocket::stateChanged, this,
            [](QAbstractSocket::SocketState state) { qDebug() << "QWebSocket::stateChanged:" << state; });
    connect(&socket, &QWebSocket::sslErrors, this,
            [](const QList<QSslError>& errors) { qDebug() << "QWebSocket::sslErrors:" << errors; });
    connect(&socket, &QWebSocket::textMessageReceived, this, [this](const QString& message) {
        qDebug().noquote() << "textMessageReceived:" + message;
        parseResult(message);
    });
}

void SpeechRecognition::start() {
    if (!stopped) {
        // A capture that ended (no microphone yet, or one that failed) starts again.
        if (!microphone.capturing()) microphone.start();
        return;
    }
    stopped = false;
    pending.clear();
    microphone.start();
    openConnection();
}

void SpeechRecognition::stop() {
    stopped = true;
    microphone.stop();
    pending.clear();
    connectTimeout.stop();
    if (ready && socket.state() == QAbstractSocket::ConnectedState) {
        socket.sendTextMessage(QStringLiteral("{\"end\":\"true\"}"));
        socket.close(QWebSocketProtocol::CloseCodeNormal, QString());
    }
}

void SpeechRecognition::connectionLost() {
    ready = false;
    connectTimeout.stop();
    // Bumped even when stopped, so a reconnect timer still pending from an earlier loss no longer
    // matches.
    const quint64 dropped = ++connection;
    if (stopped) return;
    QTimer::singleShot(kReconnectMs, Qt::PreciseTimer, this, [this, dropped] {
        // Example: a drop makes connection 4 and arms a timer for 4. A second drop before that
        // timer fires makes it 5, so only the timer for 5 reopens.
        if (!stopped && dropped == connection) openConnection();
    });
}

void SpeechRecognition::openConnection() {
    stopped = false;
    // Audio waits a full second on every new connection, not only the first.
    ready = false;
    const SpeechSettings& settings = SpeechSettings::Get();
    const ConfigManager* config = ConfigManager::instance();
    RecognitionRequest request;
    request.host = settings.host;
    request.from = config->sourceLanguage();
    request.to = config->targetLanguage();
    request.time = kSignedTime;
    // The signature depends only on the settings and the fixed time, so it is the same for every
    // connection.
    request.signature = RecognitionSignature(settings.apiKey, kSignedTime, settings.secret);
    request.apiKey = settings.apiKey;
    request.strategy = kStrategy;
    qDebug().noquote() << "parms:" + request.query();

    QSslConfiguration tls = QSslConfiguration::defaultConfiguration();
    // Further authorities are added to the default configuration's list, not put in its place.
    if (!settings.caBundle.isEmpty()) tls.addCaCertificates(settings.caBundle);
    socket.setSslConfiguration(tls);
    // Bumped before opening, so this attempt's connected handler gets its own number and earlier
    // timers stop matching.
    ++connection;
    connectTimeout.start(kConnectTimeoutMs);
    socket.open(request.url());
}

void SpeechRecognition::captured(const QByteArray& audio) {
    pending.append(audio);
    // Whole frames go out while the connection is ready; audio captured before then is dropped.
    int sent = 0;
    // Example: 3000 bytes pending plus a 3200-byte block makes 6200. One 5120-byte frame is sent,
    // or dropped when not ready, and 1080 bytes wait for the next block.
    for (; pending.size() - sent >= kFrameBytes; sent += kFrameBytes) {
        if (ready && socket.state() == QAbstractSocket::ConnectedState)
            socket.sendBinaryMessage(pending.mid(sent, kFrameBytes));
    }
    pending.remove(0, sent);
}

void SpeechRecognition::parseResult(const QString& message) {
    qDebug().noquote() << "parseResult:" + message;
    const ConfigManager* config = ConfigManager::instance();
    // The configured target is only a fallback, used when the message carries no translation.
    const std::optional<RecognitionResult> result = ParseRecognitionResult(message, config->targetLanguage());
    if (!result) return;
    const TranslationData item = TranslationDatas::instance()->updateCurrentItem(
        result->text, result->translation, config->sourceLanguage(), result->targetCode,
        result->final ? TranslationData::kFinal : TranslationData::kPartial);
    emit sig_RecognitionStatusChanged(item);
}

}  // namespace KvHelper
