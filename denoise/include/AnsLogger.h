// The noise suppressor's process-wide logger: a level threshold, and either a handler installed
// by the host or one line per message on standard output.
#pragma once

#include "NoiseSuppressorExport.h"

namespace DOROZ::ANS {

class DOROZ_EXPORT Logger {
public:
    // Levels 1-4; messages at or above the threshold are written. Other values are accepted and
    // written with the level name "UNKNOWN".
    enum LogLevel { DEBUG = 1, INFO = 2, WARNING = 3, ERROR = 4 };

    class DOROZ_EXPORT LogHandlerInterface {
    public:
        // text is the finished line without a line end; length is its length in characters.
        virtual void OnLog(LogLevel level, const char* text, int length) = 0;
        virtual ~LogHandlerInterface();
    };

    static void SetLogLevel(LogLevel level);
    // Installs handler (not owned). Null restores the console. Returns once the handler it replaces
    // is no longer running on any thread, so that it may be freed then (from inside a handler it
    // returns at once).
    static void SetHandler(LogHandlerInterface* handler);
    // Installs the library's handler that writes each line to standard output (one per process,
    // never freed).
    static void SetDefaultHandler();
    // Writes "[file][function][line]message"; the message is cut at 10239 characters and the whole
    // line at 49999. Lines are formatted one at a time; the handler is called without the logger's
    // lock held, and a line logged from inside a handler goes to the console instead.
    static void LogOut(LogLevel level, int line, const char* file, const char* function, const char* format, ...)
        __attribute__((format(printf, 5, 6)));

    static constexpr unsigned g_nLogBufferSize = 50000;

private:
    static LogLevel g_logLevel;
    static LogHandlerInterface* g_pHandler;
    static char g_buffer[g_nLogBufferSize];
};

}  // namespace DOROZ::ANS
