// Which web pages may open the helper's WebSocket. Any page in the user's browser can reach
// 127.0.0.1, so a handshake that names a web origin is refused unless that origin is allowed.
// Clients that send no Origin (the shell's Node side, native programs) and the shell's own pages,
// loaded from files, are always accepted. Further origins come from ZENTO_KVHELPER_ORIGINS.
#pragma once

#include <QString>
#include <QStringList>

namespace KvHelper {

class OriginPolicy {
public:
    // The built-in origins plus those listed in ZENTO_KVHELPER_ORIGINS (separated by commas or
    // spaces, e.g. "http://localhost:3000,app://shell").
    static OriginPolicy FromEnvironment();
    explicit OriginPolicy(const QStringList& extraOrigins = {});

    // Origins compare without case and without a trailing '/'.
    bool allows(const QString& origin) const;

private:
    QStringList allowed;
};

}  // namespace KvHelper
