/*
 * Answers the shell's "audio_volume" object messages by reading or changing the level or mute
 * state of a default audio endpoint through a SystemVolume port. The constructor subscribes to
 * WsHelper's object signal; onObjMessage chooses the flow from "deviceType", dispatches on "oper",
 * and replies through the same WsHelper under the key it received. Levels are scaled between the
 * shell's 0 to 100 and the port's 0 to 1.
 */
#include "helper_service/AudioManager.h"

#include <QDebug>

#include <cmath>

#include "helper_service/JsonNumbers.h"
#include "helper_service/WsHelper.h"
#include "platform/pulse/PulseSystemVolume.h"

namespace KvHelper {

using Zento::Platform::AudioFlow;

AudioManager::AudioManager(std::unique_ptr<Zento::Platform::SystemVolume> systemVolume, QObject* parent)
    : QObject(parent), volume(std::move(systemVolume)) {
    // From here on volume is never null, so the handler dereferences it without checks.
    if (!volume) volume = std::make_unique<Zento::Platform::PulseSystemVolume>();
    connect(WsHelper::instance(), &WsHelper::sig_MainAppObjMessage, this, &AudioManager::onObjMessage);
}

AudioManager::~AudioManager() = default;

void AudioManager::onObjMessage(const QString& key, const QJsonObject& value) {
    if (key != QLatin1String("audio_volume")) return;
    // JsonNumber reads a missing or non-numeric "deviceType" as 0, so such a request targets the
    // speakers.
    const AudioFlow flow =
        JsonNumber(value, QStringLiteral("deviceType")) == 0 ? AudioFlow::Render : AudioFlow::Capture;
    const QString oper = value.value(QStringLiteral("oper")).toString();
    // A missing "value" reads as 0: "setVolume" then sets silence and "mute" unmutes.
    const double number = JsonNumber(value, QStringLiteral("value"));
    auto reply = [&](int n) { WsHelper::instance()->sendMainAppObjMessage(key, QJsonObject{{QStringLiteral("value"), n}}); };
    auto noEndpoint = [&] { qWarning().noquote() << "audio_volume" << oper << ": no default audio endpoint"; };

    if (oper == QLatin1String("getVolume")) {
        // A port level of 0.5 answers {"value": 50}; lround rounds halves away from zero.
        if (const auto level = volume->Level(flow))
            reply(static_cast<int>(std::lround(*level * 100.0f)));
        else
            noEndpoint();
    } else if (oper == QLatin1String("setVolume")) {
        // A level outside 0 to 1 is refused by the port; nothing is reported.
        volume->SetLevel(flow, static_cast<float>(number / 100.0));
    } else if (oper == QLatin1String("isMuted")) {
        if (const auto muted = volume->Muted(flow))
            reply(*muted ? 1 : 0);
        else
            noEndpoint();
    } else if (oper == QLatin1String("mute")) {
        // Any non-zero number mutes, 1 or -0.5 alike; an unknown "oper" falls through and is
        // ignored.
        volume->SetMuted(flow, number != 0);
    }
}

}  // namespace KvHelper
