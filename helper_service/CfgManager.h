// CfgManager: the process-wide settings of the helper that other parts ask for: the user data
// folder from the command line, and the configuration file inside it that tells the shell which
// port the helper listens on.
#pragma once

#include <QString>

namespace KvHelper {

class CfgManager {
public:
    static CfgManager* instance();

    void setUserDataPath(const QString& path) { userDataPath = path; }
    const QString& getUserDataPath() const { return userDataPath; }

    // "kvHelperCfg.json" in the user data folder (in the working folder when there is none).
    QString configFilePath() const;
    // Replaces the configuration file with {"port": port}, indented. Logs "Failed to open file for
    // writing!" when the file cannot be opened.
    void writePort(quint16 port) const;

private:
    CfgManager() = default;

    QString userDataPath;
};

}  // namespace KvHelper
