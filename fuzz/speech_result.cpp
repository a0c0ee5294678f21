// One text message of the speech service as the live-subtitles client reads it.
#include <QString>

#include "fuzz/FuzzTarget.h"
#include "helper_service/speech/RecognitionProtocol.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const QString message = QString::fromUtf8(reinterpret_cast<const char*>(data), static_cast<int>(size));
    KvHelper::ParseRecognitionResult(message, QStringLiteral("zh"));
    return 0;
}
