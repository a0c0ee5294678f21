/*
 * Reads the service location and credentials from environment variables once, falling back to
 * built-in defaults for those that are unset.
 */
#include "helper_service/speech/SpeechSettings.h"

#include <QtGlobal>

namespace KvHelper {
namespace {

QString Setting(const char* name, const QString& fallback) {
    const QString value = qEnvironmentVariable(name);
    // An unset variable and one set to the empty string both give the fallback.
    return value.isEmpty() ? fallback : value;
}

}  // namespace

const SpeechSettings& SpeechSettings::Get() {
    // Built on the first Get(); later changes to the environment are not seen.
    static const SpeechSettings settings{
        Setting("ZENTO_SPEECH_HOST", QStringLiteral("127.0.0.1:10443")),
        Setting("ZENTO_SPEECH_API_KEY", QStringLiteral("NxPqTfJa")),
        Setting("ZENTO_SPEECH_SECRET", QStringLiteral("a341d026293997cb24fa7c156c020100fcba912f")),
        qEnvironmentVariable("ZENTO_SPEECH_CA_BUNDLE"),
    };
    return settings;
}

}  // namespace KvHelper
