/*
 * Answers storage_getRoot with a drives array built afresh for each request from
 * QStorageInfo::mountedVolumes. Each volume is checked with IsRemovableDevice on its device name,
 * and the reply goes back under the same key as {"data": array}.
 */
#include "helper_service/StorageHelper.h"

#include <QJsonObject>
#include <QStorageInfo>

#include "helper_service/RemovableDrives.h"
#include "helper_service/WsHelper.h"

namespace KvHelper {

StorageHelper::StorageHelper(QObject* parent) : QObject(parent) {
    connect(WsHelper::instance(), &WsHelper::sig_MainAppTextMessage, this, &StorageHelper::onTextMessage);
}

QJsonArray StorageHelper::drives() {
    QJsonArray drives;
    for (const QStorageInfo& volume : QStorageInfo::mountedVolumes()) {
        drives.append(QJsonObject{{QStringLiteral("rootPath"), volume.rootPath()},
                                  {QStringLiteral("name"), volume.displayName()},
                                  {QStringLiteral("isUDisk"), IsRemovableDevice(QString::fromLocal8Bit(volume.device()))}});
    }
    return drives;
}

void StorageHelper::onTextMessage(const QString& key, const QString&) {
    // The request's value is not read.
    if (key == QLatin1String("storage_getRoot"))
        WsHelper::instance()->sendMainAppObjMessage(key, QJsonObject{{QStringLiteral("data"), drives()}});
}

}  // namespace KvHelper
