// The helper's log: every Qt message of the process, from any thread, appended as one line to
// "kvHelper_<yyyyMMdd>.log" in the log folder given on the command line. The file is opened and
// closed per message, so threads need no lock and a new day starts a new file by itself.
#pragma once

#include <QDateTime>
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
// What the handler does with one message at time now: creates the folder when missing and appends
// the line to that day's file. Nothing happens when folder is empty or the file cannot be opened.
void Write(const QString& folder, QtMsgType type, const QMessageLogContext& context, const QString& message,
           const QDateTime& now);

}  // namespace KvHelper::DailyLog
