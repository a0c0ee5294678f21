/*
 * Splits each argument at '=' into one map entry.
 */
#include "helper_service/CommandLine.h"

namespace KvHelper {

QMap<QString, QString> ParseCommandLine(const QStringList& arguments) {
    QMap<QString, QString> map;
    for (const QString& argument : arguments) {
        if (!argument.contains(QLatin1Char('='))) {
            map.insert(argument, QString());
            continue;
        }
        // split keeps empty parts: "=5" maps the empty key to "5", and "k=" maps k to the empty
        // text.
        const QStringList parts = argument.split(QLatin1Char('='));
        map.insert(parts.at(0), parts.at(1));
    }
    return map;
}

}  // namespace KvHelper
