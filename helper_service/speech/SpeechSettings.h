// Where the speech service is and how kvHelper signs in to it, read once from the environment:
//   ZENTO_SPEECH_HOST       host[:port] of the service (default 127.0.0.1:10443)
//   ZENTO_SPEECH_API_KEY    the API key (default: the built-in one)
//   ZENTO_SPEECH_SECRET     the signing secret (default: the built-in one)
//   ZENTO_SPEECH_CA_BUNDLE  PEM file of further certificate authorities trusted for the service
#pragma once

#include <QString>

namespace KvHelper {

struct SpeechSettings {
    QString host;
    QString apiKey;
    QString secret;
    QString caBundle;

    static const SpeechSettings& Get();
};

}  // namespace KvHelper
