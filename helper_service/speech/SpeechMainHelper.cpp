/*
 * Routes the shell's speech commands, which arrive over WsHelper as keyed text or JSON messages,
 * to ConfigManager, SpeechRecognition, TranslationDatas and a private level-test Microphone.
 * Results go back through the same WsHelper. A two-second poll compares the microphone list with
 * the last one seen and pushes it when it changes. A single-shot timer restarts recognition after
 * a language change.
 */
#include "helper_service/speech/SpeechMainHelper.h"

#include <QDebug>
#include <QJsonArray>
#include <QTimer>

#include "helper_service/WsHelper.h"
#include "helper_service/speech/ConfigManager.h"
#include "helper_service/speech/Microphone.h"
#include "helper_service/speech/SpeechRecognition.h"
#include "helper_service/speech/TranslationDatas.h"

namespace KvHelper {
namespace {

constexpr int kDevicePollMs = 2000;
constexpr int kRestartAfterLanguageChangeMs = 500;

// A member that is missing or not a string gives the fallback, so a numeric or null value is
// treated like an absent one.
QString StringMember(const QJsonObject& object, const char* name, const QString& fallback) {
    const QJsonValue value = object.value(QLatin1String(name));
    return value.isString() ? value.toString() : fallback;
}

}  // namespace

SpeechMainHelper::SpeechMainHelper(QObject* parent) : QObject(parent) {
    WsHelper* ws = WsHelper::instance();
    connect(ws, &WsHelper::sig_MainAppTextMessage, this, &SpeechMainHelper::onTextMessage);
    connect(ws, &WsHelper::sig_MainAppObjMessage, this, &SpeechMainHelper::onObjMessage);
    connect(SpeechRecognition::instance(), &SpeechRecognition::sig_RecognitionStatusChanged, this, [] {
        // Sends TranslationDatas' last item, which updateCurrentItem has just filled; the signal's
        // own argument is not used.
        WsHelper::instance()->sendMainAppObjMessage(QStringLiteral("speech_translation_updateRecognitionText"),
                                                   TranslationDatas::instance()->lastItem().toJson());
    });
    // Seeded here, so the first poll reports only changes made since construction.
    knownMicrophones = UsableMicrophoneNames();
    connect(&devicePoll, &QTimer::timeout, this, &SpeechMainHelper::checkDevices);
    devicePoll.start(kDevicePollMs);
    restartRecognition.setSingleShot(true);
    restartRecognition.setTimerType(Qt::PreciseTimer);
    restartRecognition.setInterval(kRestartAfterLanguageChangeMs);
    connect(&restartRecognition, &QTimer::timeout, this, [] { SpeechRecognition::instance()->start(); });
}

SpeechMainHelper::~SpeechMainHelper() {
    stopVolumeTest();
}

void SpeechMainHelper::onTextMessage(const QString& key, const QString& value) {
    if (key == QLatin1String("speech_translation_getAudioDevList")) {
        // A requested list is sent even when it is unchanged; the poll sends only changes.
        sendDeviceList(UsableMicrophoneNames());
    } else if (key == QLatin1String("speech_translation_setAudioDev")) {
        ConfigManager::instance()->selectMicrophone(value);
    } else if (key == QLatin1String("speech_translation_startVolumnTest")) {
        startVolumeTest();
    } else if (key == QLatin1String("speech_translation_stopVolumnTest")) {
        stopVolumeTest();
    } else if (key == QLatin1String("speech_translation_stopRecognition")) {
        // A restart still waiting from a change of languages would open the microphone again.
        restartRecognition.stop();
        SpeechRecognition::instance()->stop();
        TranslationDatas::instance()->clearItems();
    } else if (key == QLatin1String("speech_translation_clearRecognitionResult")) {
        TranslationDatas::instance()->clearItems();
    }
}

void SpeechMainHelper::onObjMessage(const QString& key, const QJsonObject& value) {
    ConfigManager* config = ConfigManager::instance();
    if (key == QLatin1String("speech_translation_startRecognition")) {
        // A missing useDevName becomes empty, which selects the first usable microphone; missing
        // languages fall back to zh and en.
        config->selectMicrophone(StringMember(value, "useDevName", QString()));
        config->setLanguages(StringMember(value, "fromLanguage", QStringLiteral("zh")),
                             StringMember(value, "toLanguage", QStringLiteral("en")));
        SpeechRecognition::instance()->start();
    } else if (key == QLatin1String("speech_translation_changeTranslationLanguage")) {
        // Here missing languages become empty strings, not zh and en, and they are stored as they
        // are.
        config->setLanguages(StringMember(value, "fromLanguage", QString()), StringMember(value, "toLanguage", QString()));
        SpeechRecognition::instance()->stop();
        // Stop now and start 500 ms later. stop() sends the end marker and closes the socket, and
        // start() opens the same socket again only when the timer fires.
        restartRecognition.start();
    }
}

void SpeechMainHelper::sendDeviceList(const QStringList& names) {
    WsHelper::instance()->sendMainAppObjMessage(QStringLiteral("speech_translation_updateAudioDevList"),
                                               QJsonObject{{QStringLiteral("list"), QJsonArray::fromStringList(names)}});
}

void SpeechMainHelper::checkDevices() {
    const QStringList now = UsableMicrophoneNames();
    // Lists are compared in order, so a reordering by the sound server also counts as a change.
    if (now == knownMicrophones) return;
    knownMicrophones = now;
    qInfo().noquote() << "Microphones changed:" << now.join(QStringLiteral(", "));
    sendDeviceList(now);
}

void SpeechMainHelper::startVolumeTest() {
    stopVolumeTest();
    qDebug() << "startMicTest....";
    // A fresh meter drops any half sample left over from an earlier test.
    meter = LevelMeter();
    // This capture is separate from recognition's, so the test can run alongside it.
    // stopVolumeTest() destroys it, and its destructor stops and joins the thread.
    testMicrophone = std::make_unique<Microphone>();
    connect(testMicrophone.get(), &Microphone::captured, this, [this](const QByteArray& block) {
        if (const std::optional<int> level = meter.Feed(block.constData(), block.size()))
            WsHelper::instance()->sendMainAppTextMessage(QStringLiteral("speech_translation_volume_changed"),
                                                        QString::number(*level));
    });
    testMicrophone->start();
}

void SpeechMainHelper::stopVolumeTest() {
    testMicrophone.reset();
}

}  // namespace KvHelper
