/*
 * Builds a named network namespace linked to this one by a veth pair on a free 10.213.x.0/30
 * subnet, running the ip tool as child processes. The constructor names the namespace and links
 * after the pid and a per-process counter and deletes namespaces left by dead processes. It then
 * runs the setup steps in order; the first failing step stops the chain, leaves ready false and
 * appends its command and output to error. Later calls change the inside link and the default
 * route, and the destructor deletes the link pair and the namespace.
 */
#include "test_support/NetNamespace.h"

#include <arpa/inet.h>
#include <dirent.h>
#include <fcntl.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <netinet/in.h>
#include <sched.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <thread>

#include "test_support/ChildProcess.h"
#include "test_support/TempDir.h"

namespace Zento::Testing {
namespace {

constexpr const char* kRunDir = "/var/run/netns/";
constexpr const char* kPrefix = "zento-net-";

// Runs argv to its end (10 s at most): its exit code, or -1 when it could not run or hung.
int RunTool(const std::vector<std::string>& argv, std::string* output = nullptr) {
    TempDir dir;
    const std::string log = dir.Path() + "/output";
    ChildProcess child;
    if (!child.Start(argv, {}, log)) return -1;
    const bool ended = WaitUntil([&] { return !child.Running(); }, std::chrono::seconds(10));
    const int status = child.Stop();
    if (output) *output = ReadFile(log);
    // A tool killed by a signal or not ended in time gives -1; otherwise the result is its exit
    // code, so 0 means success.
    return ended && WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// Namespaces of test processes that died before deleting theirs ("zento-net-<pid>-<n>").
void DeleteAbandoned() {
    DIR* folder = opendir(kRunDir);
    if (!folder) return;
    std::vector<std::string> abandoned;
    while (const dirent* entry = readdir(folder)) {
        const std::string found = entry->d_name;
        if (found.rfind(kPrefix, 0) != 0) continue;
        // The pid follows the prefix, and strtol stops at the next dash, so "zento-net-4242-3"
        // gives 4242.
        const long owner = std::strtol(found.c_str() + std::char_traits<char>::length(kPrefix), nullptr, 10);
        // kill with signal 0 only checks for the process. ESRCH means there is no such pid, so its
        // namespace is deleted; any other result keeps it.
        if (owner > 0 && kill(static_cast<pid_t>(owner), 0) != 0 && errno == ESRCH) abandoned.push_back(found);
    }
    closedir(folder);
    for (const auto& stale : abandoned) RunTool({"ip", "netns", "del", stale});
}

// A /24 of 10.213.x.0 that no link of this namespace uses yet, starting from one picked by pid.
int FreeSubnet() {
    std::vector<bool> used(256, false);
    ifaddrs* list = nullptr;
    if (getifaddrs(&list) == 0) {
        for (const ifaddrs* entry = list; entry; entry = entry->ifa_next) {
            if (!entry->ifa_addr || entry->ifa_addr->sa_family != AF_INET) continue;
            const uint32_t address = ntohl(reinterpret_cast<const sockaddr_in*>(entry->ifa_addr)->sin_addr.s_addr);
            // Only 10.213.x.y addresses count: address >> 16 equals 10*256+213, and bits 8 to 15
            // give the x that is marked used.
            if ((address >> 16) == ((10u << 8) | 213u)) used[(address >> 8) & 0xff] = true;
        }
        freeifaddrs(list);
    }
    // Starting from pid modulo 250 spreads concurrent test processes over different subnets;
    // candidates run from 0 to 249, and when all are used, start is returned anyway.
    const int start = static_cast<int>(getpid() % 250);
    for (int step = 0; step < 250; ++step) {
        const int candidate = (start + step) % 250;
        if (!used[candidate]) return candidate;
    }
    return start;
}

}  // namespace

std::string NetNamespace::Unavailable() {
    // Computed once per process; an empty reason means namespaces can be made. The probe is named
    // like the other namespaces, so one left behind by a crash is later deleted by
    // DeleteAbandoned.
    static const std::string reason = [] {
        if (geteuid() != 0) return "making a network namespace needs root (running as uid " + std::to_string(geteuid()) + ")";
        if (RunTool({"ip", "-V"}) != 0) return std::string("`ip` (Debian package iproute2) is not installed");
        const std::string probe = std::string(kPrefix) + std::to_string(getpid()) + "-probe";
        std::string output;
        if (RunTool({"ip", "netns", "add", probe}, &output) != 0) return "`ip netns add` was refused: " + output;
        RunTool({"ip", "netns", "del", probe});
        return std::string();
    }();
    return reason;
}

bool NetNamespace::Exists(const std::string& name) { return access((kRunDir + name).c_str(), F_OK) == 0; }

bool NetNamespace::LinkExists(const std::string& name) { return if_nametoindex(name.c_str()) != 0; }

NetNamespace::NetNamespace() {
    static std::atomic<int> next{0};
    const std::string pid = std::to_string(getpid());
    const std::string number = std::to_string(next++);
    name = kPrefix + pid + "-" + number;
    hostLink = "zn" + pid + "h" + number;
    innerLink = "zn" + pid + "n" + number;
    const std::string subnet = "10.213." + std::to_string(FreeSubnet()) + ".";
    // The host end gets .1 and the inside end .2 of 10.213.x.0/30; serverAddress .5 is put on the
    // host end as a /32, so the inside reaches it only through the default route via .1.
    gateway = subnet + "1";
    innerAddress = subnet + "2";
    serverAddress = subnet + "5";  // outside the namespace's 10.213.x.0/30

    DeleteAbandoned();
    ready = Ip({"netns", "add", name}) &&
            Ip({"link", "add", hostLink, "type", "veth", "peer", "name", innerLink, "netns", name}) &&
            Ip({"addr", "add", gateway + "/30", "dev", hostLink}) &&
            Ip({"addr", "add", serverAddress + "/32", "dev", hostLink}) && Ip({"link", "set", hostLink, "up"}) &&
            InsideIp({"link", "set", "lo", "up"}) && InsideIp({"addr", "add", innerAddress + "/30", "dev", innerLink}) &&
            InsideIp({"link", "set", innerLink, "up"}) && RestoreDefaultRoute();
}

NetNamespace::~NetNamespace() {
    // Deleting one end of the pair deletes both, even while a process still holds the namespace.
    if (LinkExists(hostLink)) RunTool({"ip", "link", "del", hostLink});
    if (Exists(name)) RunTool({"ip", "netns", "del", name});
}

std::vector<std::string> NetNamespace::Inside(const std::vector<std::string>& argv) const {
    std::vector<std::string> command = {"ip", "netns", "exec", name};
    command.insert(command.end(), argv.begin(), argv.end());
    return command;
}

bool NetNamespace::RunInside(const std::function<void()>& work) const {
    bool entered = false;
    // setns changes the namespace of the calling thread only, so a short-lived thread enters it
    // while the caller stays where it was; the join makes entered safe to read.
    std::thread([&] {
        const int fd = open((kRunDir + name).c_str(), O_RDONLY | O_CLOEXEC);
        entered = fd >= 0 && setns(fd, CLONE_NEWNET) == 0;
        if (fd >= 0) close(fd);
        if (entered) work();
    }).join();
    return entered;
}

bool NetNamespace::DropDefaultRoute() { return InsideIp({"route", "del", "default"}); }

bool NetNamespace::RestoreDefaultRoute() { return InsideIp({"route", "add", "default", "via", gateway}); }

bool NetNamespace::SetLinkUp(bool up) {
    if (!up) return InsideIp({"link", "set", innerLink, "down"});
    // Bringing the link up again also adds back the default route via gateway.
    return InsideIp({"link", "set", innerLink, "up"}) && RestoreDefaultRoute();
}

bool NetNamespace::Ip(const std::vector<std::string>& arguments) {
    std::vector<std::string> argv = {"ip"};
    argv.insert(argv.end(), arguments.begin(), arguments.end());
    std::string output;
    if (RunTool(argv, &output) == 0) return true;
    error += "`";
    // Builds a message such as "`ip netns add zento-net-4242-0` failed: " followed by the tool's
    // output; the errors of several calls are appended one after another.
    for (const auto& word : argv) error += (word == "ip" ? "" : " ") + word;
    error += "` failed: " + output;
    return false;
}

bool NetNamespace::InsideIp(const std::vector<std::string>& arguments) {
    std::vector<std::string> argv = {"-n", name};
    argv.insert(argv.end(), arguments.begin(), arguments.end());
    return Ip(argv);
}

}  // namespace Zento::Testing
