// Threads of this process now, for tests that check nothing is left running.
#pragma once

#include <dirent.h>

#include <fstream>
#include <string>
#include <thread>

namespace Zento::Testing {

// The first call makes and joins a thread first: ThreadSanitizer starts its own background
// thread, which stays for good, with a program's first thread.
inline int ThreadCount() {
    static const bool started = [] {
        std::thread([] {}).join();
        return true;
    }();
    (void)started;
    int count = 0;
    if (DIR* tasks = opendir("/proc/self/task")) {
        while (const dirent* entry = readdir(tasks)) count += entry->d_name[0] != '.';
        closedir(tasks);
    }
    return count;
}

// Threads of this process now, leaving out those the media libraries start once and keep for the
// process's life, owned by no object of ours: GStreamer's system clock and GLib's idle thread-pool
// workers ("pool-<program>", ended only after a long idle time).
inline int ThreadCountWithoutMediaLibraries() {
    int count = ThreadCount();
    if (DIR* tasks = opendir("/proc/self/task")) {
        while (const dirent* entry = readdir(tasks)) {
            if (entry->d_name[0] == '.') continue;
            std::string name;
            std::getline(std::ifstream(std::string("/proc/self/task/") + entry->d_name + "/comm"), name);
            count -= name == "GstSystemClock" || name.rfind("pool-", 0) == 0;
        }
        closedir(tasks);
    }
    return count;
}

}  // namespace Zento::Testing
