// The helper's command line: every argument becomes one entry of an ordered key → value map.
#pragma once

#include <QMap>
#include <QString>
#include <QStringList>

namespace KvHelper {

// "key=value" maps key to value (a further "=" cuts the value there); an argument without "="
// maps to the empty text. A later argument with the same key replaces the earlier value.
QMap<QString, QString> ParseCommandLine(const QStringList& arguments);

}  // namespace KvHelper
