#include "helper_service/OriginPolicy.h"

#include <QRegularExpression>

namespace KvHelper {
namespace {

QString Normalised(QString origin) {
    origin = origin.trimmed().toLower();
    // "file://" itself ends in '/', and must stay as it is.
    while (origin.endsWith(QLatin1Char('/')) && !origin.endsWith(QStringLiteral("://"))) origin.chop(1);
    return origin;
}

}  // namespace

OriginPolicy OriginPolicy::FromEnvironment() {
    const QString listed = qEnvironmentVariable("ZENTO_KVHELPER_ORIGINS");
    return OriginPolicy(listed.split(QRegularExpression(QStringLiteral("[,\\s]+")), Qt::SkipEmptyParts));
}

OriginPolicy::OriginPolicy(const QStringList& extraOrigins) {
    // The shell's pages are files; Chromium-based shells name their origin "file://".
    allowed << QStringLiteral("file://");
    for (const QString& origin : extraOrigins) allowed << Normalised(origin);
}

bool OriginPolicy::allows(const QString& origin) const {
    if (origin.isEmpty()) return true;
    return allowed.contains(Normalised(origin));
}

}  // namespace KvHelper
