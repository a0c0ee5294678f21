/*
 * Formats log lines and gets them to a single file through a shared text buffer. Write builds one
 * whole line per call in a per-thread string and appends it to the buffer under bufferMutex;
 * WARNING and ERROR lines, or a buffer of 256 KiB, flush at once, otherwise the writer thread that
 * Open starts wakes, waits up to 20 ms for more, and flushes. Flush swaps the buffer out and
 * writes it outside the buffer lock, with flushMutex keeping concurrent flushes in order. The
 * destructor stops and joins the writer before a last flush and closing the file.
 */
#include "node_binding/src/NodeLogger.h"

#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdarg>
#include <ctime>
#include <filesystem>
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
    // The milliseconds are those of the epoch count modulo 1000, so they match the second that
    // to_time_t reports.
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

const std::string& ThreadIdText() {
    // Computed once per thread and cached, since the thread id never changes for that thread.
    thread_local const std::string text = std::to_string(static_cast<long>(gettid()));
    return text;
}

// Appends "<date time>.<ms>" of now; the date and time text is formatted once per second per thread.
void AppendLineTime(std::string& out) {
    thread_local std::time_t cachedSecond = -1;
    thread_local char cachedText[64] = {};
    const auto now = std::chrono::system_clock::now();
    const std::time_t seconds = std::chrono::system_clock::to_time_t(now);
    const int milliseconds = static_cast<int>(
        std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch()).count() % 1000);
    if (seconds != cachedSecond) {
        std::tm local{};
        localtime_r(&seconds, &local);
        std::strftime(cachedText, sizeof cachedText, "%Y-%m-%d %H:%M:%S", &local);
        cachedSecond = seconds;
    }
    out += cachedText;
    out += '.';
    // Not zero-padded: 7 ms appends ".7" and 70 ms appends ".70".
    out += std::to_string(milliseconds);
}

constexpr auto kWriterDelay = std::chrono::milliseconds(20);
constexpr size_t kBufferLimit = size_t{256} << 10;

}  // namespace

// stopping is set under bufferMutex so the writer cannot miss it between checking its predicate
// and waiting. The join comes before the final Flush so nothing is written after the file closes.
NodeLogger::~NodeLogger() {
    {
        std::lock_guard lock(bufferMutex);
        stopping = true;
    }
    bufferFilled.notify_all();
    if (writer.joinable()) {
        writer.join();
    }
    Flush();
    std::lock_guard lock(mutex);
    if (file) {
        std::fclose(file);
    }
}

void NodeLogger::WriterLoop() {
    std::unique_lock lock(bufferMutex);
    while (!stopping) {
        // Sleeps while the buffer is empty; Write notifies only on the empty-to-filled transition.
        bufferFilled.wait(lock, [&] { return stopping || !buffer.empty(); });
        if (stopping) {
            break;
        }
        // Let a burst gather, then write it with one call.
        bufferFilled.wait_for(lock, kWriterDelay, [&] { return stopping; });
        // The buffer lock is released during the flush so Write can keep appending while the file
        // is written.
        lock.unlock();
        Flush();
        lock.lock();
    }
}

void NodeLogger::Flush() {
    // flushMutex is held across both the swap and the write, so text swapped out earlier reaches
    // the file before text swapped out later.
    std::lock_guard flushing(flushMutex);
    std::string text;
    {
        std::lock_guard lock(bufferMutex);
        text.swap(buffer);
    }
    FILE* target = nullptr;
    {
        std::lock_guard lock(mutex);
        target = file;
    }
    // Without an open file the swapped text is discarded.
    if (target && !text.empty()) {
        std::fwrite(text.data(), 1, text.size(), target);
        std::fflush(target);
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
    // An empty folder falls back to a subfolder of the default folder.
    const std::string folder = folderGiven.empty() ? DefaultLogFolder() + "/ZentoConferenceNodeExt" : folderGiven;
    ::mkdir(folder.c_str(), 0700);
    int milliseconds = 0;
    const std::string time = LocalTime("%H%M%S", milliseconds);
    path = folder + "/ZTNodeExt_" + time + "." + std::to_string(milliseconds) + ".log";
    file = std::fopen(path.c_str(), "a");
    // Open answers true once it has tried, whether or not fopen succeeded; opened records the
    // outcome that Write checks.
    opened = file != nullptr;
    // The writer thread is started only once, and only after a file has opened.
    if (file && !writer.joinable()) {
        writer = std::thread([this] { WriterLoop(); });
    }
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
    if (!opened.load(std::memory_order_acquire) || level < minLevel) {
        return;
    }
    thread_local std::string text;
    text.clear();
    AppendLineTime(text);
    text += " [";
    text += ThreadIdText();
    text += "][:";
    text += functionName;
    text += ':';
    text += std::to_string(line);
    text += "][";
    text += LevelWord(level);
    text += ']';
    va_list args;
    va_start(args, format);
    // A va_list cannot be walked twice, so the first pass formats from a copy into a 512-byte
    // stack buffer; a longer message is formatted again from args directly into the line.
    va_list copy;
    va_copy(copy, args);
    char shortMessage[512];
    const int length = std::vsnprintf(shortMessage, sizeof shortMessage, format, copy);
    va_end(copy);
    // A negative or zero length appends no message, leaving just the prefix and newline.
    if (length > 0 && static_cast<size_t>(length) < sizeof shortMessage) {
        text.append(shortMessage, static_cast<size_t>(length));
    } else if (length > 0) {
        const size_t start = text.size();
        text.resize(start + static_cast<size_t>(length) + 1);
        std::vsnprintf(text.data() + start, static_cast<size_t>(length) + 1, format, args);
        text.resize(start + static_cast<size_t>(length));
    }
    va_end(args);
    text += '\n';
    if (consoleEcho) {
        std::fwrite(text.data(), 1, text.size(), stdout);
    }
    bool wake = false;
    bool now = level >= NODE_LOG_WARNING;
    {
        std::lock_guard lock(bufferMutex);
        wake = buffer.empty();
        buffer += text;
        now = now || buffer.size() >= kBufferLimit;
    }
    // Urgent lines flush on the calling thread so they reach the file even if the process ends
    // soon after.
    if (now) {
        Flush();
    } else if (wake) {
        bufferFilled.notify_one();
    }
}
