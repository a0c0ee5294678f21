/*
 * Implements the process's Qt message handler: Install stores the folder and registers Handler;
 * each message passes one shared RepeatFilter, and Write then cuts it with Excerpt, formats it
 * with FormatLine and appends it with POSIX calls to the file FileFor names for that day. A
 * missing folder is created on each write that finds it absent, with rights for the user alone.
 */
#include "helper_service/DailyLog.h"

#include <QDir>
#include <QFile>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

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
    // Reached only for a value outside the five listed types, which then prints an empty type
    // word.
    return QString();
}

// Creates folder and its missing parents, each readable by the user alone.
void MakePrivatePath(const QString& folder) {
    const QString absolute = QDir(folder).absolutePath();
    int next = 0;
    while (next >= 0) {
        // Searching from next + 1 skips the leading '/': "/home/u/logs" makes "/home", "/home/u",
        // then the whole path, after which next is -1 and the loop ends.
        next = absolute.indexOf(QLatin1Char('/'), next + 1);
        const QByteArray part = QFile::encodeName(next < 0 ? absolute : absolute.left(next));
        ::mkdir(part.constData(), 0700);  // an existing folder keeps its rights
    }
}

void Handler(QtMsgType type, const QMessageLogContext& context, const QString& message) {
    // One filter for all threads; its own mutex guards its table.
    static RepeatFilter repeats;
    const QDateTime now = QDateTime::currentDateTime();
    const RepeatFilter::Verdict verdict = repeats.Check(type, message, now.toMSecsSinceEpoch());
    if (!verdict.write) return;
    // The note about left-out repeats goes first, with this message's type and context.
    if (verdict.leftOut > 0)
        Write(Folder(), type, context, QStringLiteral("(%1 repeats of the next line were left out)").arg(verdict.leftOut), now);
    Write(Folder(), type, context, message, now);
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
    // context.file and context.function can be null, and are then printed as empty text.
    return QStringLiteral("[%1] %2 (File: %3, Line: %4, Function: %5): %6\n")
        .arg(now.toString(QStringLiteral("yyyy-MM-dd hh:mm:ss.zzz")), TypeWord(type),
             QString::fromUtf8(context.file ? context.file : ""), QString::number(context.line),
             QString::fromUtf8(context.function ? context.function : ""), message);
}

RepeatFilter::Verdict RepeatFilter::Check(QtMsgType type, const QString& message, qint64 nowMs) {
    // Debug and info messages are always written and never counted.
    if (type == QtDebugMsg || type == QtInfoMsg) return {};
    QMutexLocker locked(&lock);
    // Bounded: many different warnings only forget their counts.
    if (seen.size() > 256 && !seen.contains(message)) seen.clear();
    Seen& entry = seen[message];
    Verdict verdict;
    // A first sighting or one at least 10000 ms after the window opened is written, reports the
    // previous window's left-out count and opens a new window; the window starts at its first
    // message and does not slide.
    if (entry.count == 0 || nowMs - entry.windowStart >= kRepeatWindowMs) {
        verdict.leftOut = entry.leftOut;
        entry = Seen{nowMs, 1, 0};
        return verdict;
    }
    // Inside one window the 1st to 5th sightings are written; from the 6th on each is counted in
    // leftOut and not written.
    if (++entry.count <= kRepeatsWritten) return verdict;
    ++entry.leftOut;
    verdict.write = false;
    return verdict;
}

QString Excerpt(const QString& message) {
    // A 1500-character message keeps its first 1000 characters, followed by "... (cut, 1500
    // characters in all)".
    if (message.size() <= kMaxMessageChars) return message;
    return message.left(kMaxMessageChars) + QStringLiteral("... (cut, %1 characters in all)").arg(message.size());
}

void Write(const QString& folder, QtMsgType type, const QMessageLogContext& context, const QString& message,
           const QDateTime& now) {
    // With no folder set, messages are dropped.
    if (folder.isEmpty()) return;
    if (!QDir(folder).exists()) MakePrivatePath(folder);
    const QByteArray path = QFile::encodeName(FileFor(folder, now.date()));
    // O_APPEND puts every write at the end even when several threads write at once; mode 0600
    // applies only when the file is created here.
    const int fd = ::open(path.constData(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600);
    if (fd < 0) return;
    // A file left by an earlier version may be readable by others.
    struct stat status {};
    if (::fstat(fd, &status) == 0 && (status.st_mode & 077) != 0) ::fchmod(fd, 0600);
    const QByteArray line = FormatLine(type, context, Excerpt(message), now).toUtf8();
    qint64 written = 0;
    // write may take part of the line; the loop resumes at the offset, and an error or zero return
    // gives up, leaving the line partly written.
    while (written < line.size()) {
        const ssize_t n = ::write(fd, line.constData() + written, static_cast<size_t>(line.size() - written));
        if (n <= 0) break;
        written += n;
    }
    ::close(fd);
}

}  // namespace KvHelper::DailyLog
