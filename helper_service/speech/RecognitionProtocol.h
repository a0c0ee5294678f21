// The speech service's side of live subtitles as text: the request signature, the service URL and
// the reading of one result message.
#pragma once

#include <QString>
#include <QUrl>

#include <optional>

namespace KvHelper {

// Base64 (padded) of HMAC-SHA1 keyed with secret's bytes over the lower-case hex MD5 of apiKey
// followed by the time value in decimal.
QString RecognitionSignature(const QString& apiKey, qint64 time, const QString& secret);

struct RecognitionRequest {
    QString host;  // host[:port]
    QString from;
    QString to;
    qint64 time = 0;
    QString signature;
    QString apiKey;
    int strategy = 1;

    // "from=…&to=…&ts=…&sign=…&apikey=…&transStrategy=…", values as they are (not percent-encoded).
    QString query() const;
    // wss://host/v2/newtranx/recognize?query, parsed leniently.
    QUrl url() const;
};

struct RecognitionResult {
    QString text;
    QString translation;
    QString targetCode;
    bool final = false;
};

// One text message of the service: nothing for text that is not a JSON object or whose "code" is
// not 200. A missing or empty "translation" array gives an empty translation and configuredTarget.
std::optional<RecognitionResult> ParseRecognitionResult(const QString& message, const QString& configuredTarget);

}  // namespace KvHelper
