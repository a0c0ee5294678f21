// The noise suppressor's logger: one shared line buffer filled under one lock; handlers are called
// outside it, with a copy of the line.
#include "AnsLogger.h"

#include <algorithm>
#include <condition_variable>
#include <cstdint>
#include <cstdarg>
#include <cstdio>
#include <mutex>
#include <string>

namespace DOROZ::ANS {

namespace {

constexpr int kMessageBufferSize = 10240;
// The console line's time text is fixed: hosts compare log lines across runs.
constexpr char kConsoleTime[] = "14:39:12";

// The logger's lock and the handler calls in flight. Handlers run outside the lock (they may log
// or change the handler themselves); replacing a handler waits until the calls that were using it
// have returned, so that its owner may free it then. Never destroyed: a log line written while the
// process exits still finds it.
struct LogState {
    std::mutex mutex;
    std::condition_variable callsDone;
    std::uint64_t generation = 0;  // changes with every handler change
    int currentCalls = 0;          // calls of the installed handler
    int retiredCalls = 0;          // calls of handlers replaced since they started
};

LogState& State() {
    static LogState* const state = new LogState;
    return *state;
}

// Handler calls on this thread; a line logged from inside a handler goes to the console.
thread_local int t_handlerDepth = 0;

const char* LevelName(Logger::LogLevel level) {
    switch (level) {
        case Logger::DEBUG: return "DEBUG";
        case Logger::INFO: return "INFO";
        case Logger::WARNING: return "WARNING";
        case Logger::ERROR: return "ERROR";
    }
    return "UNKNOWN";
}

class DefaultLogHandler final : public Logger::LogHandlerInterface {
public:
    void OnLog(Logger::LogLevel, const char* text, int length) override {
        std::fwrite(text, 1, static_cast<size_t>(length), stdout);
        std::fputc('\n', stdout);
        std::fflush(stdout);
    }
};

// The one handler SetDefaultHandler installs; never destroyed, so that it outlives every use.
Logger::LogHandlerInterface* TheDefaultHandler() {
    static Logger::LogHandlerInterface* const handler = new DefaultLogHandler;
    return handler;
}

void WriteConsole(Logger::LogLevel level, const char* line, int length) {
    std::fprintf(stdout, "%s: [%s] ", kConsoleTime, LevelName(level));
    std::fwrite(line, 1, static_cast<size_t>(length), stdout);
    std::fputc('\n', stdout);
    std::fflush(stdout);
}

}  // namespace

Logger::LogLevel Logger::g_logLevel = static_cast<Logger::LogLevel>(5);
Logger::LogHandlerInterface* Logger::g_pHandler = nullptr;
char Logger::g_buffer[Logger::g_nLogBufferSize] = {};

Logger::LogHandlerInterface::~LogHandlerInterface() = default;

void Logger::SetLogLevel(LogLevel level) {
    std::lock_guard lock(State().mutex);
    g_logLevel = level;
}

void Logger::SetHandler(LogHandlerInterface* handler) {
    LogState& state = State();
    std::unique_lock lock(state.mutex);
    g_pHandler = handler;
    ++state.generation;
    state.retiredCalls += state.currentCalls;
    state.currentCalls = 0;
    // From inside a handler the wait could be for this very call.
    if (t_handlerDepth == 0) state.callsDone.wait(lock, [&] { return state.retiredCalls == 0; });
}

void Logger::SetDefaultHandler() {
    SetHandler(TheDefaultHandler());
}

void Logger::LogOut(LogLevel level, int line, const char* file, const char* function, const char* format, ...) {
    LogState& state = State();
    std::unique_lock lock(state.mutex);
    if (level < g_logLevel) {
        return;
    }
    char message[kMessageBufferSize];
    va_list args;
    va_start(args, format);
    if (std::vsnprintf(message, sizeof message, format ? format : "", args) < 0) {
        message[0] = '\0';
    }
    va_end(args);

    const int written = std::snprintf(g_buffer, g_nLogBufferSize, "[%s][%s][%d]%s", file ? file : "",
                                      function ? function : "", line, message);
    const int length = std::clamp(written, 0, static_cast<int>(g_nLogBufferSize) - 1);
    g_buffer[length] = '\0';

    LogHandlerInterface* const handler = t_handlerDepth == 0 ? g_pHandler : nullptr;
    if (handler == nullptr) {
        WriteConsole(level, g_buffer, length);
        return;
    }
    // The handler gets this thread's copy of the line: g_buffer is free for others once unlocked.
    thread_local std::string copy;
    copy.assign(g_buffer, static_cast<size_t>(length));
    const std::uint64_t generation = state.generation;
    ++state.currentCalls;
    lock.unlock();

    struct CallEnd {
        LogState& state;
        std::uint64_t generation;
        ~CallEnd() {
            --t_handlerDepth;
            std::lock_guard relock(state.mutex);
            if (generation == state.generation) {
                --state.currentCalls;
            } else if (--state.retiredCalls == 0) {
                state.callsDone.notify_all();
            }
        }
    } end{state, generation};
    ++t_handlerDepth;
    handler->OnLog(level, copy.c_str(), length);
}

}  // namespace DOROZ::ANS
