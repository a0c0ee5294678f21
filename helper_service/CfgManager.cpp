/*
 * Keeps the helper's user data folder in one shared object and writes the listening port as JSON
 * into a file inside it.
 */
#include "helper_service/CfgManager.h"

#include <QDebug>
#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>

namespace KvHelper {

CfgManager* CfgManager::instance() {
    // A function-local static is built on the first call, and C++ makes that initialisation happen
    // once even across threads.
    static CfgManager manager;
    return &manager;
}

QString CfgManager::configFilePath() const { return QDir(userDataPath).filePath(QStringLiteral("kvHelperCfg.json")); }

void CfgManager::writePort(quint16 port) const {
    QFile file(configFilePath());
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate)) {
        qDebug() << "Failed to open file for writing!";
        return;
    }
    QJsonObject config;
    config.insert(QStringLiteral("port"), port);
    // Port 8080 gives {"port": 8080}; Truncate drops any earlier content first.
    file.write(QJsonDocument(config).toJson(QJsonDocument::Indented));
}

}  // namespace KvHelper
