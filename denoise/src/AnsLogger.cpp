// The noise suppressor's logger: one shared line buffer, filled and handed out under one lock.
#include "AnsLogger.h"

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <memory>
#include <mutex>

namespace DOROZ::ANS {

namespace {

constexpr int kMessageBufferSize = 10240;
// The console line's time text is fixed: hosts compare log lines across runs.
constexpr char kConsoleTime[] = "14:39:12";

std::mutex& LogMutex() {
    static std::mutex mutex;
    return mutex;
}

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

// The handler SetDefaultHandler made; kept until it is replaced so that it is freed once.
std::unique_ptr<Logger::LogHandlerInterface>& OwnedDefaultHandler() {
    static std::unique_ptr<Logger::LogHandlerInterface> handler;
    return handler;
}

}  // namespace

Logger::LogLevel Logger::g_logLevel = static_cast<Logger::LogLevel>(5);
Logger::LogHandlerInterface* Logger::g_pHandler = nullptr;
char Logger::g_buffer[Logger::g_nLogBufferSize] = {};

Logger::LogHandlerInterface::~LogHandlerInterface() = default;

void Logger::SetLogLevel(LogLevel level) {
    std::lock_guard lock(LogMutex());
    g_logLevel = level;
}

void Logger::SetHandler(LogHandlerInterface* handler) {
    std::lock_guard lock(LogMutex());
    g_pHandler = handler;
}

void Logger::SetDefaultHandler() {
    auto handler = std::make_unique<DefaultLogHandler>();
    std::lock_guard lock(LogMutex());
    g_pHandler = handler.get();
    OwnedDefaultHandler() = std::move(handler);
}

void Logger::LogOut(LogLevel level, int line, const char* file, const char* function, const char* format, ...) {
    std::lock_guard lock(LogMutex());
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

    if (g_pHandler != nullptr) {
        g_pHandler->OnLog(level, g_buffer, length);
        return;
    }
    std::fprintf(stdout, "%s: [%s] ", kConsoleTime, LevelName(level));
    std::fwrite(g_buffer, 1, static_cast<size_t>(length), stdout);
    std::fputc('\n', stdout);
    std::fflush(stdout);
}

}  // namespace DOROZ::ANS
