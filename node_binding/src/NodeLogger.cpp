#include "node_binding/src/NodeLogger.h"

#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdarg>
#include <ctime>
#include <filesystem>
#include <sstream>
#include <thread>

#include "platform/linux/UserFolders.h"

namespace {

const char* LevelWord(int level) {
    switch (level) {
    case NODE_LOG_DEBUG: return "DEBUG";
    case NODE_LOG_INFO: return "INFO";
    case NODE_LOG_WARNING: return "WARNING";
    case NODE_LOG_ERROR: return "ERROR";
    default: return "";
    }
}

// Local time in the given strftime format, and the milliseconds of the current second.
std::string LocalTime(const char* format, int& milliseconds) {
    const auto now = std::chrono::system_clock::now();
    const std::time_t seconds = std::chrono::system_clock::to_time_t(now);
    milliseconds = static_cast<int>(
        std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch()).count() % 1000);
    std::tm local{};
    localtime_r(&seconds, &local);
    char text[64];
    std::strftime(text, sizeof text, format, &local);
    return text;
}

std::string ThreadIdText() {
    std::ostringstream out;
    out << static_cast<long>(gettid());
    return out.str();
}

}  // namespace

NodeLogger::~NodeLogger() {
    std::lock_guard lock(mutex);
    if (file) {
        std::fclose(file);
    }
}

std::string NodeLogger::DefaultLogFolder() {
    std::string folder = Zento::Platform::DocumentsFolder() + "/" + Zento::Platform::ExecutableStem();
    std::error_code ignored;
    std::filesystem::create_directories(folder, ignored);
    return folder;
}

bool NodeLogger::Open(const std::string& folderGiven) {
    std::lock_guard lock(mutex);
    if (file) {
        return false;
    }
    const std::string folder = folderGiven.empty() ? DefaultLogFolder() + "/ZentoConferenceNodeExt" : folderGiven;
    ::mkdir(folder.c_str(), 0700);
    int milliseconds = 0;
    const std::string time = LocalTime("%H%M%S", milliseconds);
    path = folder + "/ZTNodeExt_" + time + "." + std::to_string(milliseconds) + ".log";
    file = std::fopen(path.c_str(), "a");
    return true;
}

bool NodeLogger::IsOpen() const {
    std::lock_guard lock(mutex);
    return file != nullptr;
}

std::string NodeLogger::Path() const {
    std::lock_guard lock(mutex);
    return path;
}

void NodeLogger::Write(int level, int line, const std::string& functionName, const char* format, ...) {
    FILE* target = nullptr;
    {
        std::lock_guard lock(mutex);
        target = file;
    }
    if (!target || level < minLevel) {
        return;
    }
    int milliseconds = 0;
    const std::string time = LocalTime("%Y-%m-%d %H:%M:%S", milliseconds);
    std::string text = time + "." + std::to_string(milliseconds) + " [" + ThreadIdText() + "][:" + functionName +
                       ":" + std::to_string(line) + "][" + LevelWord(level) + "]";
    va_list args;
    va_start(args, format);
    va_list copy;
    va_copy(copy, args);
    const int length = std::vsnprintf(nullptr, 0, format, copy);
    va_end(copy);
    if (length > 0) {
        const size_t start = text.size();
        text.resize(start + static_cast<size_t>(length) + 1);
        std::vsnprintf(text.data() + start, static_cast<size_t>(length) + 1, format, args);
        text.resize(start + static_cast<size_t>(length));
    }
    va_end(args);
    text += '\n';
    // The file stays open until the logger goes, so the pointer taken above remains valid.
    std::fwrite(text.data(), 1, text.size(), target);
    std::fflush(target);
    if (consoleEcho) {
        std::fwrite(text.data(), 1, text.size(), stdout);
    }
}
