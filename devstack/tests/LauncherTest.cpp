// The launcher: it leaves nothing running, whether it is stopped or its parent dies.
#include <gtest/gtest.h>
#include <signal.h>

#include <cerrno>
#include <functional>
#include <nlohmann/json.hpp>

#include "test_support/DevStack.h"
#include "test_support/Net.h"

namespace Zento::Testing {
namespace {

using namespace std::chrono_literals;

// One launcher part as the status reply lists it: the name is its key in the JSON object, and pid
// and port stay 0 when the entry lacks them.
struct Part {
    std::string name;
    pid_t pid = 0;
    uint16_t port = 0;
};

// The parts a running launcher reports on its control socket.
std::vector<Part> Parts(const std::string& status) {
    std::vector<Part> parts;
    // Only a reply that starts with "ok " is parsed. An error or empty reply gives no parts, so
    // the callers' size assertion fails.
    if (status.rfind("ok ", 0) != 0) return parts;
    // With exceptions off, bad JSON gives a discarded value instead of throwing, and the object
    // check below then returns no parts.
    const auto json = nlohmann::json::parse(status.substr(3), nullptr, false);
    if (!json.is_object()) return parts;
    for (const auto& [name, part] : json.items()) {
        parts.push_back({name, part.value("pid", 0), part.value("port", uint16_t{0})});
    }
    return parts;
}

// Signal 0 only probes the pid, and errno is read only when kill failed. ESRCH means no such
// process is left. The part's port must also have stopped accepting connections.
bool Gone(const Part& part) { return kill(part.pid, 0) != 0 && errno == ESRCH && !LoopbackPortOpen(part.port); }

TEST(DevStackLauncher, EveryWayOfEndingLeavesNothingRunning) {
    struct Case {
        const char* what;
        std::function<void(DevStack&, const std::vector<Part>&)> end;
    };
    const std::vector<Case> cases = {
        {"stopped by its owner (SIGTERM)", [](DevStack& stack, const auto&) { stack.Stop(); }},
        {"Ctrl-C", [](DevStack& stack, const auto&) { kill(stack.Get().launcherPid, SIGINT); }},
        {"shutdown command", [](DevStack& stack, const auto&) { EXPECT_EQ(stack.Control("shutdown"), "ok"); }},
        {"a part died",
         [](DevStack&, const std::vector<Part>& parts) {
             for (const auto& part : parts) {
                 // Only the push part is killed; the launcher must see that it died and stop the
                 // other five itself.
                 if (part.name == "push") kill(part.pid, SIGKILL);
             }
         }},
    };
    // Each case starts its own stack, so one way of ending cannot leave state that the next case
    // relies on.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        DevStack stack;
        ASSERT_TRUE(stack.Start()) << stack.Log();
        const auto parts = Parts(stack.Control("status"));
        ASSERT_EQ(parts.size(), 6u);  // three brokers, two SFUs and the service
        for (const auto& part : parts) {
            EXPECT_GT(part.pid, 0) << part.name;
            EXPECT_TRUE(LoopbackPortOpen(part.port)) << part.name;
        }
        c.end(stack, parts);
        EXPECT_TRUE(WaitUntil([&] { return !stack.Running(); }, 20s));
        for (const auto& part : parts) EXPECT_TRUE(Gone(part)) << part.name;
        // An emptied settings file is how a stopped launcher shows it no longer serves anything.
        EXPECT_TRUE(ReadFile(stack.Get().settingsFile).empty());
    }
}

TEST(DevStackLauncher, ParentDeathStopsEverything) {
    TempDir dir;
    const std::string settingsFile = dir.Path() + "/settings.json";
    // The shell is the launcher's parent; killing it must be enough.
    ChildProcess shell;
    // The launcher runs in the background under a shell that waits for it, so the shell is its
    // direct parent.
    ASSERT_TRUE(shell.Start({"/bin/sh", "-c",
                             "/usr/bin/python3 '" + DevStackLauncher() + "' up --quiet --state '" + dir.Path() +
                                 "/state' --settings '" + settingsFile + "' & wait"},
                            {}, dir.Path() + "/out.log"));
    // A non-empty settings file is the sign that the launcher is up; on timeout the launcher's
    // output is shown.
    ASSERT_TRUE(WaitUntil([&] { return !ReadFile(settingsFile).empty(); }, 30s)) << ReadFile(dir.Path() + "/out.log");
    const auto settings = nlohmann::json::parse(ReadFile(settingsFile));

    const auto parts = Parts(DevStackControl(settings["controlSocket"], "status"));
    ASSERT_EQ(parts.size(), 6u);
    // SIGKILL gives the shell no chance to pass anything on, so the launcher learns only that its
    // parent died. Stop then reaps the shell.
    kill(shell.Pid(), SIGKILL);
    shell.Stop();
    for (const auto& part : parts) {
        EXPECT_TRUE(WaitUntil([&] { return Gone(part); }, 20s)) << part.name << ReadFile(dir.Path() + "/out.log");
    }
    EXPECT_TRUE(WaitUntil([&] { return ReadFile(settingsFile).empty(); }, 10s));
}

}  // namespace
}  // namespace Zento::Testing
