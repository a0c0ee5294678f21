// Threads of this process now, for tests that check nothing is left running.
#pragma once

#include <dirent.h>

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

}  // namespace Zento::Testing
