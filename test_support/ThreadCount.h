// Threads of this process now, for tests that check nothing is left running.
#pragma once

#include <dirent.h>

#include <fstream>
#include <string>
#include <thread>

namespace Zento::Testing {

// Counts this process's threads whose name (/proc/self/task/<id>/comm) `counts` accepts. The first
// call makes and joins a thread first: ThreadSanitizer starts its own background thread, which
// stays for good, with a program's first thread.
template <typename Accept>
int CountThreads(Accept counts) {
    static const bool started = [] {
        std::thread([] {}).join();
        return true;
    }();
    (void)started;
    int count = 0;
    if (DIR* tasks = opendir("/proc/self/task")) {
        while (const dirent* entry = readdir(tasks)) {
            if (entry->d_name[0] == '.') continue;
            std::string name;
            std::getline(std::ifstream(std::string("/proc/self/task/") + entry->d_name + "/comm"), name);
            count += counts(name);
        }
        closedir(tasks);
    }
    return count;
}

// Threads of this process now.
inline int ThreadCount() {
    return CountThreads([](const std::string&) { return true; });
}

// Threads of this process now, leaving out those the media libraries start once and keep for the
// process's life, owned by no object of ours: GStreamer's system clock and GLib's idle thread-pool
// workers ("pool-<program>", ended only after a long idle time).
inline int ThreadCountWithoutMediaLibraries() {
    return CountThreads([](const std::string& name) { return name != "GstSystemClock" && name.rfind("pool-", 0) != 0; });
}

}  // namespace Zento::Testing
