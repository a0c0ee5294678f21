// NodeLogger: the add-on's own log file, "ZTNodeExt_<HHMMSS>.<ms>.log" in the folder Init names
// (or <documents>/<executable>/ZentoConferenceNodeExt). Lines read
// "<date time.ms> [<thread id>][<file>:<function>:<line>][<level>]<message>".
//
// Threads: opened on the JavaScript thread; written from the JavaScript thread and engine threads.
// Lines are appended whole to a buffer, so lines from different threads never interleave. The
// buffer goes to the file, in order and flushed, at once for WARNING and ERROR lines and on Flush
// (the add-on calls it as each JavaScript call returns), and otherwise within 20 ms from the
// logger's own writer thread, which Open starts and the destructor joins. Engine events at
// hundreds of thousands a second then cost no system call per line.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdio>
#include <mutex>
#include <string>
#include <thread>

#include "common/logging/FunctionName.h"

enum NodeLogLevel : int { NODE_LOG_DEBUG = 0, NODE_LOG_INFO = 1, NODE_LOG_WARNING = 2, NODE_LOG_ERROR = 3 };

class NodeLogger {
public:
    NodeLogger() = default;
    ~NodeLogger();
    NodeLogger(const NodeLogger&) = delete;
    NodeLogger& operator=(const NodeLogger&) = delete;

    // Opens a new file in folder (created, one level), or in the default folder when folder is
    // empty. False, and nothing changes, when a file is already open.
    bool Open(const std::string& folder);
    bool IsOpen() const;
    // Full path of the open file; empty before Open.
    std::string Path() const;

    void Write(int level, int line, const std::string& functionName, const char* format, ...)
        __attribute__((format(printf, 5, 6)));
    // Writes what is buffered to the file now.
    void Flush();

    // <documents folder>/<executable name>, created when missing.
    static std::string DefaultLogFolder();

private:
    void WriterLoop();

    mutable std::mutex mutex;  // guards file and path against a write racing Open
    FILE* file = nullptr;
    std::atomic<bool> opened{false};  // the file stays open once opened: Write checks this alone
    std::string path;
    std::mutex flushMutex;  // one flush at a time, so buffered text reaches the file in order
    std::mutex bufferMutex;
    std::condition_variable bufferFilled;
    std::string buffer;
    bool stopping = false;
    std::thread writer;
    int minLevel = NODE_LOG_DEBUG;
    bool consoleEcho = false;
};

// NLOG(logger, NODE_LOG_INFO, "Init name:%s", name) logs under the calling function's qualified name;
// NLOG_AS names the function explicitly.
#define NLOG_AS(logger, level, function, ...) (logger).Write((level), __LINE__, (function), __VA_ARGS__)
#define NLOG(logger, level, ...)                                                                         \
    do {                                                                                                 \
        static const std::string nlogFunction = ::Zento::QualifiedFunctionName(__PRETTY_FUNCTION__);     \
        (logger).Write((level), __LINE__, nlogFunction, __VA_ARGS__);                                    \
    } while (0)
