/*
 * Starts a program as a child process, with a merged environment and redirected output, and tracks
 * it by its pid until it is reaped. Start sets pid, and Running and Stop set it back to -1 once
 * the child is reaped. Later calls then return at once, and Stop returns the last stored wait
 * status. Stop uses WaitUntil as its grace-period poll.
 */
#include "test_support/ChildProcess.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <thread>

extern char** environ;

namespace Zento::Testing {

ChildProcess::~ChildProcess() { Stop(); }

bool ChildProcess::Start(const std::vector<std::string>& argv, const std::map<std::string, std::string>& extraEnv,
                         const std::string& logFile) {
    // An empty argv is refused because argp[0] would not exist. So is a child that is still
    // tracked.
    if (pid > 0 || argv.empty()) return false;

    std::vector<std::string> envStrings;
    for (char** e = environ; *e; ++e) {
        std::string entry(*e);
        // Drops each inherited variable whose name extraEnv sets, so extraEnv wins. For example,
        // with PATH=/usr/bin inherited and extraEnv {PATH: /opt/bin}, only PATH=/opt/bin reaches
        // the child.
        if (!extraEnv.count(entry.substr(0, entry.find('=')))) envStrings.push_back(entry);
    }
    for (const auto& [name, value] : extraEnv) envStrings.push_back(name + "=" + value);
    std::vector<char*> envp;
    for (auto& s : envStrings) envp.push_back(s.data());
    envp.push_back(nullptr);
    std::vector<std::string> args = argv;
    std::vector<char*> argp;
    for (auto& s : args) argp.push_back(s.data());
    argp.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    const std::string out = logFile.empty() ? "/dev/null" : logFile;
    // Order matters here. Fd 1 is opened first and then copied onto fd 2, so output and errors
    // append to the same file.
    posix_spawn_file_actions_addopen(&actions, 1, out.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
    posix_spawn_file_actions_adddup2(&actions, 1, 2);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    const int rc = posix_spawnp(&pid, argp[0], &actions, nullptr, argp.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    if (rc != 0) {
        pid = -1;
        return false;
    }
    return true;
}

bool ChildProcess::Running() {
    if (pid <= 0) return false;
    if (waitpid(pid, &status, WNOHANG) == pid) {
        pid = -1;
        return false;
    }
    return true;
}

int ChildProcess::Stop(std::chrono::milliseconds grace) {
    if (pid <= 0) return status;
    kill(pid, SIGTERM);
    const bool ended = WaitUntil(
        [&] {
            // Reaping stores the exit status in status, which Stop returns.
            if (waitpid(pid, &status, WNOHANG) == pid) return true;
            return false;
        },
        grace);
    if (!ended) {
        kill(pid, SIGKILL);
        waitpid(pid, &status, 0);
    }
    pid = -1;
    return status;
}

bool WaitUntil(const std::function<bool()>& condition, std::chrono::milliseconds timeout,
               std::chrono::milliseconds step) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
        // The condition is checked before the deadline, so a zero timeout still tries it once.
        if (condition()) return true;
        if (std::chrono::steady_clock::now() >= deadline) return false;
        std::this_thread::sleep_for(step);
    }
}

}  // namespace Zento::Testing
