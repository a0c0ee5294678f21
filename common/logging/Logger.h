// Logger: one append-only diagnostic text file per owner, one flushed line per call.
// Lines read "<time> [<module>][<thread>][<file>:<function>:<line>][<level>]<message>".
#pragma once

#include <cstdio>
#include <mutex>
#include <string>

namespace Zento {

inline constexpr const char* kEngineLogModule = "ZentoConferenceEngine";

enum LogLevel : int { LOG_DEBUG = 0, LOG_INFO = 1, LOG_WARN = 2, LOG_ERROR = 3 };

class Logger {
public:
    // moduleName is written into every line and is the default file-name prefix.
    explicit Logger(std::string moduleName = kEngineLogModule);
    ~Logger();

    Logger(const Logger&) = delete;
    Logger& operator=(const Logger&) = delete;

    // Creates <root>/<subFolder>/<prefix>Log/<prefix>Log_<time>.log and opens it for appending.
    // False when a file is already open or a folder cannot be created. True once the path is
    // settled, even if the file itself could not be opened (then every line is dropped).
    bool Open(const std::string& subFolder, const std::string& prefix);

    // Writes one line; does nothing before Open, after Close, or below minLevel.
    void Write(int level, int line, const std::string& fileName, const std::string& functionName,
               const char* format, ...) __attribute__((format(printf, 6, 7)));

    // Flushes and closes the file and forgets the paths. Safe while other threads write.
    void Close();

    // Folder under which the log folders are created; set by the owner before Open.
    // Left empty, Open uses <documents folder>/<executable name>.
    void SetRootPath(const std::string& root);
    std::string RootPath() const;

    // Full path of the log file once open, empty before.
    std::string Path() const;
    const std::string& ModuleName() const { return moduleName; }

private:
    const std::string moduleName;
    std::string path;
    std::string rootPath;
    std::string subFolder;
    FILE* file = nullptr;
    int minLevel = 0;
    mutable std::mutex mutex;
};

}  // namespace Zento
