// ZentoExceptionHandler: writes a plain-text crash report when the process dies of a fatal signal
// (SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT, SIGTRAP), then hands the signal on to the handler
// installed before it, or lets the default action end the process. Installed while the engine
// library is loaded. Process-wide state only; the class has no instances.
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
