// StorageHelper: "storage_getRoot" lists every mounted volume with its root path, display name and
// whether it is on a removable drive ("isUDisk").
#pragma once

#include <QJsonArray>
#include <QObject>

namespace KvHelper {

class StorageHelper : public QObject {
    Q_OBJECT

public:
    explicit StorageHelper(QObject* parent = nullptr);

    // One drive object per mounted volume, in the order the system lists them.
    static QJsonArray drives();

private:
    void onTextMessage(const QString& key, const QString& value);
};

}  // namespace KvHelper
