// ZentoExceptionHandler: writes a plain-text crash report when the process dies of a fatal signal
// (SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT, SIGTRAP) that nobody handles. The handler installed
// before it goes first: a fault the host recovers from (a WebAssembly runtime's trap handler does
// this) is no crash and gets no report; a signal the host ignores stays ignored when it is sent.
// Otherwise the report is written (once per process) and the signal goes on to whoever holds it
// then, or its default action ends the process. Installed as the engine library is loaded; the
// library stays mapped until the process ends, so a handler installed later may always chain to
// this one. Process-wide state only; the class has no instances.
#pragma once

#include <memory>
#include <string>

#include "common/logging/Logger.h"

namespace Zento {

class ZentoExceptionHandler {
public:
    ZentoExceptionHandler() = delete;

    // Saves the current dispositions of the fatal signals and installs the report handler, on an
    // alternate signal stack so that a stack overflow is reported too. Later calls do nothing.
    static void Install();
    // Puts the saved dispositions back where the report handler is still the one installed.
    static void Uninstall();

    // Reports go to <folder>/ZentoCrashLog from now on; only the first non-empty folder counts.
    // Before that they go to <documents>/<executable name>/ZentoCrashLog.
    static void SetLogFileRootPath(const std::string& folder);
    static void SetLogger(std::shared_ptr<Logger> logger);
    // Folder the next report goes to.
    static std::string ReportFolder();

    // Gives the calling thread an alternate signal stack unless it has one; the stack is freed
    // when the thread ends. Threads without one get reports for everything but stack overflow.
    static void EnsureAlternateStack();
};

}  // namespace Zento
