#include "helper_service/speech/SpeechRecognition.h"

#include <QAudioInput>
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
constexpr int kFrameBytes = 5120;  // 160 ms of audio

}  // namespace

// The capture loop: opens the selected microphone (the default input when none is selected), reads
// it in blocks of at most 5120 bytes every 10 ms and hands each full frame on while the connection
// is ready; reopens the microphone when the selection changes; ends when recognition stops or no
// usable microphone is there.
class SpeechRecognition::CaptureThread : public QThread {
public:
    explicit CaptureThread(SpeechRecognition& owner) : owner(owner) { setObjectName(QStringLiteral("SpeechCapture")); }

protected:
    void run() override {
        while (!owner.stopped) {
            owner.deviceChanged = false;
            QAudioFormat format = SpeechAudioFormat();
            QAudioDeviceInfo device = ConfigManager::instance()->currentMicrophone();
            if (device.isNull()) device = QAudioDeviceInfo::defaultInputDevice();
            if (device.isNull() || !device.isFormatSupported(format)) return;
            qDebug() << device.deviceName() << device.preferredFormat();
            qDebug() << "QAudioFormat:" << format;
            QAudioInput input(device, format);
            qDebug() << "QAudioInput:" << &input;
            format = input.format();
            qDebug() << "QAudioFormat2:" << format;
            QIODevice* source = input.start();
            qDebug() << "QIODevice:" << source;

            QByteArray pending;
            char block[kFrameBytes];
            for (;;) {
                const qint64 read = source ? source->read(block, sizeof block) : 0;
                if (read > 0) pending.append(block, static_cast<int>(read));
                if (pending.size() >= kFrameBytes) {
                    if (owner.ready) emit owner.audioCaptured(pending);
                    pending.clear();
                }
                if (owner.stopped || owner.deviceChanged) break;
                QThread::msleep(10);
            }
            input.stop();
        }
    }

private:
    SpeechRecognition& owner;
};

SpeechRecognition* SpeechRecognition::instance() {
    static SpeechRecognition* recognition = new SpeechRecognition(QCoreApplication::instance());
    return recognition;
}

SpeechRecognition::SpeechRecognition(QObject* parent) : QObject(parent), socket(QString(), QWebSocketProtocol::Version13) {
    qRegisterMetaType<TranslationData>();
    connect(this, &SpeechRecognition::audioCaptured, this, &SpeechRecognition::sendAudio, Qt::QueuedConnection);
    connect(ConfigManager::instance(), &ConfigManager::sig_AudioDeviceChanged, this, [this] { deviceChanged = true; });

    connect(&socket, &QWebSocket::connected, this, [this] {
        qDebug() << "QWebSocket::connected";
        const quint64 opened = connection;
        // Precise timers: a coarse one (Qt's default below 2 s) may fire up to 5 % early.
        QTimer::singleShot(1000, Qt::PreciseTimer, this, [this, opened] {
            if (opened == connection && socket.state() == QAbstractSocket::ConnectedState) ready = true;
        });
    });
    connect(&socket, &QWebSocket::disconnected, this, [this] {
        ready = false;
        const quint64 dropped = ++connection;
        if (stopped) return;
        QTimer::singleShot(500, Qt::PreciseTimer, this, [this, dropped] {
            if (!stopped && dropped == connection) openConnection();
        });
    });
    connect(&socket, QOverload<QAbstractSocket::SocketError>::of(&QWebSocket::error), this,
            [](QAbstractSocket::SocketError error) { qDebug() << "QWebSocket::error:" << error; });
    connect(&socket, &QWebSocket::stateChanged, this,
            [](QAbstractSocket::SocketState state) { qDebug() << "QWebSocket::stateChanged:" << state; });
    connect(&socket, &QWebSocket::sslErrors, this,
            [](const QList<QSslError>& errors) { qDebug() << "QWebSocket::sslErrors:" << errors; });
    connect(&socket, &QWebSocket::textMessageReceived, this, [this](const QString& message) {
        qDebug().noquote() << "textMessageReceived:" + message;
        parseResult(message);
    });
}

SpeechRecognition::~SpeechRecognition() {
    stopped = true;
    joinCapture();
}

void SpeechRecognition::joinCapture() {
    if (capture) capture->wait();
    capture.reset();
}

void SpeechRecognition::start() {
    if (!stopped) return;
    joinCapture();  // an earlier loop ends within one cycle of seeing the stop
    stopped = false;
    capture = std::make_unique<CaptureThread>(*this);
    capture->start();
    openConnection();
}

void SpeechRecognition::stop() {
    stopped = true;
    if (ready && socket.state() == QAbstractSocket::ConnectedState) {
        socket.sendTextMessage(QStringLiteral("{\"end\":\"true\"}"));
        socket.close(QWebSocketProtocol::CloseCodeNormal, QString());
    }
}

void SpeechRecognition::openConnection() {
    stopped = false;
    const SpeechSettings& settings = SpeechSettings::Get();
    const ConfigManager* config = ConfigManager::instance();
    RecognitionRequest request;
    request.host = settings.host;
    request.from = config->sourceLanguage();
    request.to = config->targetLanguage();
    request.time = kSignedTime;
    request.signature = RecognitionSignature(settings.apiKey, kSignedTime, settings.secret);
    request.apiKey = settings.apiKey;
    request.strategy = kStrategy;
    qDebug().noquote() << "parms:" + request.query();

    QSslConfiguration tls = QSslConfiguration::defaultConfiguration();
    if (!settings.caBundle.isEmpty()) tls.addCaCertificates(settings.caBundle);
    socket.setSslConfiguration(tls);
    ++connection;
    socket.open(request.url());
}

void SpeechRecognition::sendAudio(const QByteArray& frame) {
    if (socket.state() == QAbstractSocket::ConnectedState) socket.sendBinaryMessage(frame);
}

void SpeechRecognition::parseResult(const QString& message) {
    qDebug().noquote() << "parseResult:" + message;
    const ConfigManager* config = ConfigManager::instance();
    const std::optional<RecognitionResult> result = ParseRecognitionResult(message, config->targetLanguage());
    if (!result) return;
    const TranslationData item = TranslationDatas::instance()->updateCurrentItem(
        result->text, result->translation, config->sourceLanguage(), result->targetCode,
        result->final ? TranslationData::kFinal : TranslationData::kPartial);
    emit sig_RecognitionStatusChanged(item);
}

}  // namespace KvHelper
