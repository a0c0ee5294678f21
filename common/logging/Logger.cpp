/*
 * Writes timestamped log lines for one module into a file whose folder is chosen when Open is
 * called. Open builds the path from rootPath, or the documents folder plus the executable stem
 * when no root is set, then an optional subfolder and a "<prefix>Log" folder, and names the file
 * after the local time. Write formats a header and the caller's printf-style message. Close
 * flushes the file and resets the path state. One mutex guards the file and path fields, so
 * several threads can call these methods.
 */
#include "common/logging/Logger.h"

#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdarg>
#include <ctime>
#include <filesystem>

#include "platform/linux/UserFolders.h"

namespace Zento {
namespace {

struct LocalTime {
    std::tm tm{};
    int millisecond = 0;
};

// Splits the clock into local broken-down time, using the reentrant localtime_r, and a millisecond
// remainder. For example, 1700000000123 ms since the epoch gives millisecond 123.
LocalTime Now() {
    const auto now = std::chrono::system_clock::now();
    const auto since = now.time_since_epoch();
    const std::time_t seconds = std::chrono::duration_cast<std::chrono::seconds>(since).count();
    LocalTime local;
    localtime_r(&seconds, &local.tm);
    local.millisecond =
        static_cast<int>(std::chrono::duration_cast<std::chrono::milliseconds>(since).count() % 1000);
    return local;
}

// Creates one folder level; true when it exists afterwards.
bool EnsureFolder(const std::string& folder) {
    // EEXIST counts as success, but stat still checks that the entry is a directory, so an
    // existing plain file with this name returns false.
    if (mkdir(folder.c_str(), 0755) == 0 || errno == EEXIST) {
        struct stat info{};
        return stat(folder.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
    }
    return false;
}

const char* LevelText(int level) {
    switch (level) {
        case LOG_DEBUG: return "DEBUG";
        case LOG_INFO: return "INFO";
        case LOG_WARN: return "WARN";
        case LOG_ERROR: return "ERROR";
        // Levels not listed here print an empty tag.
        default: return "";
    }
}

}  // namespace

Logger::Logger(std::string moduleName) : moduleName(std::move(moduleName)) {}

Logger::~Logger() { Close(); }

void Logger::SetRootPath(const std::string& root) {
    std::lock_guard lock(mutex);
    rootPath = root;
}

std::string Logger::RootPath() const {
    std::lock_guard lock(mutex);
    return rootPath;
}

std::string Logger::Path() const {
    std::lock_guard lock(mutex);
    return file ? path : std::string();
}

bool Logger::Open(const std::string& sub, const std::string& prefix) {
    std::lock_guard lock(mutex);
    // A second Open while a file is open is refused and leaves the current path unchanged.
    if (file) return false;

    if (!rootPath.empty()) {
        path = rootPath;
    } else {
        path = Platform::DocumentsFolder() + "/" + Platform::ExecutableStem();
        std::error_code ignored;
        std::filesystem::create_directories(path, ignored);
    }
    subFolder = sub;
    // An empty prefix falls back to moduleName. For example, module "Room" with no subfolder gives
    // <root>/RoomLog/RoomLog_<stamp>.log.
    const std::string& effectivePrefix = prefix.empty() ? moduleName : prefix;
    const LocalTime t = Now();

    if (!subFolder.empty()) {
        path += "/" + subFolder;
        // Each EnsureFolder call makes only one level, so this subfolder can be created only if
        // the path before it exists.
        if (!EnsureFolder(path)) return false;
    }
    path += "/" + effectivePrefix + "Log";
    if (!EnsureFolder(path)) return false;

    char stamp[64];
    snprintf(stamp, sizeof stamp, "%d-%02d-%02d_%02d.%02d.%02d.%03d", t.tm.tm_year + 1900, t.tm.tm_mon + 1,
             t.tm.tm_mday, t.tm.tm_hour, t.tm.tm_min, t.tm.tm_sec, t.millisecond);
    path += "/" + effectivePrefix + "Log_" + stamp + ".log";
    // The "ae" mode appends to the file and sets close-on-exec, which is a glibc extension.
    file = fopen(path.c_str(), "ae");
    return true;
}

void Logger::Write(int level, int line, const std::string& fileName, const std::string& functionName,
                   const char* format, ...) {
    // The level and null-format checks run before the lock is taken, so filtered lines cost no
    // locking.
    if (level < minLevel || !format) return;
    const LocalTime t = Now();
    char stamp[64];
    snprintf(stamp, sizeof stamp, "%d-%02d-%02d %02d:%02d:%02d.%03d", t.tm.tm_year + 1900, t.tm.tm_mon + 1,
             t.tm.tm_mday, t.tm.tm_hour, t.tm.tm_min, t.tm.tm_sec, t.millisecond);
    // This is the kernel thread id, which is not the same as std::thread::id.
    const long thread = syscall(SYS_gettid);

    // One lock per line: a line is never split by another thread's line, and Close waits for it.
    std::lock_guard lock(mutex);
    // Lines written before Open or after Close are dropped without notice.
    if (!file) return;
    fprintf(file, "%s [%s][%ld][%s:%s:%d][%s]", stamp, moduleName.c_str(), thread, fileName.c_str(),
            functionName.c_str(), line, LevelText(level));
    va_list args;
    va_start(args, format);
    vfprintf(file, format, args);
    va_end(args);
    fputc('\n', file);
    fflush(file);
}

void Logger::Close() {
    std::lock_guard lock(mutex);
    if (file) {
        fflush(file);
        fclose(file);
        file = nullptr;
    }
    path.clear();
    // Close also clears rootPath, so a later Open uses the documents folder unless SetRootPath is
    // called again.
    rootPath.clear();
    subFolder.clear();
}

}  // namespace Zento
