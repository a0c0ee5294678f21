#include "helper_service/DailyLog.h"

#include <QDir>
#include <QFile>

namespace KvHelper::DailyLog {
namespace {

// Written once by Install before the handler runs; only read afterwards.
QString& Folder() {
    static QString folder;
    return folder;
}

QString TypeWord(QtMsgType type) {
    switch (type) {
        case QtDebugMsg: return QStringLiteral("Debug");
        case QtInfoMsg: return QStringLiteral("Info");
        case QtWarningMsg: return QStringLiteral("Warning");
        case QtCriticalMsg: return QStringLiteral("Critical");
        case QtFatalMsg: return QStringLiteral("Fatal");
    }
    return QString();
}

void Handler(QtMsgType type, const QMessageLogContext& context, const QString& message) {
    Write(Folder(), type, context, message, QDateTime::currentDateTime());
}

}  // namespace

void Install(const QString& folder) {
    Folder() = folder;
    qInstallMessageHandler(Handler);
}

QString FileFor(const QString& folder, const QDate& day) {
    return folder + QLatin1Char('/') + QStringLiteral("kvHelper_") + day.toString(QStringLiteral("yyyyMMdd")) +
           QStringLiteral(".log");
}

QString FormatLine(QtMsgType type, const QMessageLogContext& context, const QString& message, const QDateTime& now) {
    return QStringLiteral("[%1] %2 (File: %3, Line: %4, Function: %5): %6\n")
        .arg(now.toString(QStringLiteral("yyyy-MM-dd hh:mm:ss.zzz")), TypeWord(type),
             QString::fromUtf8(context.file ? context.file : ""), QString::number(context.line),
             QString::fromUtf8(context.function ? context.function : ""), message);
}

void Write(const QString& folder, QtMsgType type, const QMessageLogContext& context, const QString& message,
           const QDateTime& now) {
    if (folder.isEmpty()) return;
    QDir dir(folder);
    if (!dir.exists()) dir.mkpath(QStringLiteral("."));
    QFile file(FileFor(folder, now.date()));
    if (!file.open(QIODevice::WriteOnly | QIODevice::Append)) return;
    file.write(FormatLine(type, context, message, now).toUtf8());
    file.close();
}

}  // namespace KvHelper::DailyLog
