/*
 * Answers the shell's "clipboard_getFilePath" text request, received through WsHelper's text
 * signal, with an object message under the same key listing the clipboard's local file paths.
 */
#include "helper_service/ClipboardHelper.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QJsonArray>
#include <QJsonObject>
#include <QMimeData>
#include <QUrl>

#include "helper_service/WsHelper.h"

namespace KvHelper {

ClipboardHelper::ClipboardHelper(QObject* parent) : QObject(parent) {
    connect(WsHelper::instance(), &WsHelper::sig_MainAppTextMessage, this, &ClipboardHelper::onTextMessage);
}

void ClipboardHelper::onTextMessage(const QString& key, const QString&) {
    // The request's value text is ignored.
    if (key != QLatin1String("clipboard_getFilePath")) return;
    QJsonArray paths;
    const QMimeData* data = QGuiApplication::clipboard()->mimeData();
    // With no MIME data, no URLs or only non-file URLs such as http ones, the answer is still
    // sent, as {"data": []}.
    if (data && data->hasUrls()) {
        for (const QUrl& url : data->urls())
            if (url.isLocalFile()) paths.append(url.toLocalFile());
    }
    WsHelper::instance()->sendMainAppObjMessage(key, QJsonObject{{QStringLiteral("data"), paths}});
}

}  // namespace KvHelper
