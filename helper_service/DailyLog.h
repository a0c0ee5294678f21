// The helper's log: every Qt message of the process, from any thread, appended as one line to
// "kvHelper_<yyyyMMdd>.log" in the log folder given on the command line. The file is opened and
// closed per message, so threads need no lock and a new day starts a new file by itself.
// The log holds window titles, file paths and recognised speech: folders the log makes are the
// user's alone (0700) and so are its files (0600). A long message is cut, and its length noted.
// A warning (or worse) that repeats is written at most kRepeatsWritten times in kRepeatWindowMs; the
// next time it comes after that, a line tells how many were left out.
#pragma once

#include <QDateTime>
#include <QHash>
#include <QMutex>
#include <QString>
#include <QtGlobal>

namespace KvHelper::DailyLog {

// Sets the folder (empty: messages are dropped) and installs the process's message handler.
// Call once, before other threads start logging.
void Install(const QString& folder);

// The log file of one day in folder.
QString FileFor(const QString& folder, const QDate& day);
// One log line as the handler writes it, with its line break.
QString FormatLine(QtMsgType type, const QMessageLogContext& context, const QString& message, const QDateTime& now);
// Longest message text written whole.
constexpr int kMaxMessageChars = 1000;
// message, or its first kMaxMessageChars characters followed by its length.
QString Excerpt(const QString& message);

constexpr int kRepeatsWritten = 5;
constexpr qint64 kRepeatWindowMs = 10000;

// Decides which repeats of warnings are written. Thread-safe.
class RepeatFilter {
public:
    struct Verdict {
        bool write = true;
        int leftOut = 0;  // repeats left out before this one, to be noted first
    };
    Verdict Check(QtMsgType type, const QString& message, qint64 nowMs);

private:
    struct Seen {
        qint64 windowStart = 0;
        int count = 0;
        int leftOut = 0;
    };
    QMutex lock;
    QHash<QString, Seen> seen;
};

// What the handler does with one message at time now: creates the folder when missing and appends
// the line (the message cut to its excerpt) to that day's file. Nothing happens when folder is empty or the file cannot be opened.
void Write(const QString& folder, QtMsgType type, const QMessageLogContext& context, const QString& message,
           const QDateTime& now);

}  // namespace KvHelper::DailyLog
