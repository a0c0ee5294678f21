/*
 * Builds the signed WebSocket request for the speech service and turns one of its JSON text
 * messages into a RecognitionResult.
 */
#include "helper_service/speech/RecognitionProtocol.h"

#include <QCryptographicHash>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QMessageAuthenticationCode>

namespace KvHelper {

QString RecognitionSignature(const QString& apiKey, qint64 time, const QString& secret) {
    // For example, apiKey "k" and time 12 give the message "k12". The HMAC is taken over the hex
    // text of the MD5, not over its raw bytes.
    const QByteArray message = QStringLiteral("%1%2").arg(apiKey).arg(time).toUtf8();
    const QByteArray digest = QCryptographicHash::hash(message, QCryptographicHash::Md5).toHex();
    const QByteArray mac = QMessageAuthenticationCode::hash(digest, secret.toUtf8(), QCryptographicHash::Sha1);
    return QString::fromLatin1(mac.toBase64());
}

QString RecognitionRequest::query() const {
    // The six-argument arg() fills %1 to %6 in one pass, so a value that itself contains a marker
    // such as %2 is not substituted again.
    return QStringLiteral("from=%1&to=%2&ts=%3&sign=%4&apikey=%5&transStrategy=%6")
        .arg(from, to, QString::number(time), signature, apiKey, QString::number(strategy));
}

QUrl RecognitionRequest::url() const {
    return QUrl(QStringLiteral("wss://") + host + QStringLiteral("/v2/newtranx/recognize?") + query(),
                QUrl::TolerantMode);
}

std::optional<RecognitionResult> ParseRecognitionResult(const QString& message, const QString& configuredTarget) {
    const QJsonDocument document = QJsonDocument::fromJson(message.toUtf8());
    if (!document.isObject()) return std::nullopt;
    const QJsonObject object = document.object();
    // A missing or non-numeric code reads as 0 and is rejected like any other code that is not
    // 200.
    if (object.value(QStringLiteral("code")).toInt(0) != 200) return std::nullopt;
    RecognitionResult result;
    result.final = object.value(QStringLiteral("final")).toBool(false);
    result.text = object.value(QStringLiteral("text")).toString();
    result.targetCode = configuredTarget;
    const QJsonArray translations = object.value(QStringLiteral("translation")).toArray();
    if (!translations.isEmpty()) {
        // Only the first translation entry is read; any further entries are ignored.
        const QJsonObject first = translations.first().toObject();
        result.targetCode = first.value(QStringLiteral("tgtCode")).toString();
        result.translation = first.value(QStringLiteral("tgtText")).toString();
    }
    return result;
}

}  // namespace KvHelper
