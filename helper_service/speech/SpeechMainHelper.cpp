#include "helper_service/speech/SpeechMainHelper.h"

#include <QAudioInput>
#include <QDebug>
#include <QJsonArray>
#include <QTimer>

#include "helper_service/WsHelper.h"
#include "helper_service/speech/ConfigManager.h"
#include "helper_service/speech/SpeechAudio.h"
#include "helper_service/speech/SpeechRecognition.h"
#include "helper_service/speech/TranslationDatas.h"
#include "helper_service/speech/VoiceTestThread.h"

namespace KvHelper {
namespace {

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
        WsHelper::instance()->sendMainAppObjMessage(QStringLiteral("speech_translation_updateRecognitionText"),
                                                   TranslationDatas::instance()->lastItem().toJson());
    });
}

SpeechMainHelper::~SpeechMainHelper() {
    stopVolumeTest();
}

void SpeechMainHelper::onTextMessage(const QString& key, const QString& value) {
    if (key == QLatin1String("speech_translation_getAudioDevList")) {
        QJsonArray names;
        for (const QAudioDeviceInfo& device : UsableMicrophones()) names.append(device.deviceName());
        WsHelper::instance()->sendMainAppObjMessage(QStringLiteral("speech_translation_updateAudioDevList"),
                                                   QJsonObject{{QStringLiteral("list"), names}});
    } else if (key == QLatin1String("speech_translation_setAudioDev")) {
        ConfigManager::instance()->selectMicrophone(value);
    } else if (key == QLatin1String("speech_translation_startVolumnTest")) {
        startVolumeTest();
    } else if (key == QLatin1String("speech_translation_stopVolumnTest")) {
        stopVolumeTest();
    } else if (key == QLatin1String("speech_translation_stopRecognition")) {
        SpeechRecognition::instance()->stop();
        TranslationDatas::instance()->clearItems();
    } else if (key == QLatin1String("speech_translation_clearRecognitionResult")) {
        TranslationDatas::instance()->clearItems();
    }
}

void SpeechMainHelper::onObjMessage(const QString& key, const QJsonObject& value) {
    ConfigManager* config = ConfigManager::instance();
    if (key == QLatin1String("speech_translation_startRecognition")) {
        config->selectMicrophone(StringMember(value, "useDevName", QString()));
        config->setLanguages(StringMember(value, "fromLanguage", QStringLiteral("zh")),
                             StringMember(value, "toLanguage", QStringLiteral("en")));
        SpeechRecognition::instance()->start();
    } else if (key == QLatin1String("speech_translation_changeTranslationLanguage")) {
        config->setLanguages(StringMember(value, "fromLanguage", QString()), StringMember(value, "toLanguage", QString()));
        SpeechRecognition::instance()->stop();
        QTimer::singleShot(500, Qt::PreciseTimer, SpeechRecognition::instance(),
                           [] { SpeechRecognition::instance()->start(); });
    }
}

void SpeechMainHelper::startVolumeTest() {
    stopVolumeTest();
    QAudioDeviceInfo device = ConfigManager::instance()->currentMicrophone();
    if (device.isNull()) device = QAudioDeviceInfo::defaultInputDevice();
    testInput = std::make_unique<QAudioInput>(device, SpeechAudioFormat());
    connect(testInput.get(), &QAudioInput::stateChanged, this,
            [](QAudio::State state) { qDebug() << "QAudioInput::stateChanged:" << state; });
    qDebug() << "startMicTest....";
    QIODevice* source = testInput->start();
    testThread = std::make_unique<VoiceTestThread>(source);
    connect(testThread.get(), &VoiceTestThread::sig_VolumeChanged, this,
            [](int volume) {
                WsHelper::instance()->sendMainAppTextMessage(QStringLiteral("speech_translation_volume_changed"),
                                                            QString::number(volume));
            },
            Qt::QueuedConnection);
    testThread->start();
}

void SpeechMainHelper::stopVolumeTest() {
    // The thread reads from the input's device: it is joined before the input goes away.
    if (testThread) {
        testThread->stopRunning();
        testThread->wait();
        testThread.reset();
    }
    if (testInput) {
        testInput->stop();
        testInput.reset();
    }
}

}  // namespace KvHelper
