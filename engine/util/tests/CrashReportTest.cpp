/*
 * Tests the crash handler end to end by forking children that load the engine library, whose
 * loading installs the handler, and then fault. The parent checks how each child ended and which
 * report appeared under the Documents folder of a temporary HOME. Cases cover the report's line
 * layout, a handler installed before the library running first while the process still dies, a
 * later handler chaining to ours after dlclose, faults a host recovers from and signals it ignores
 * giving no report, and the same under Node with a WebAssembly trap. A last test calls
 * CrashReport::MakeReportPath directly.
 */
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <setjmp.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <functional>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "engine/util/CrashReport.h"
#include "platform/linux/UserFolders.h"
#include "test_support/ChildProcess.h"
#include "test_support/TempDir.h"

using Zento::Testing::ListFiles;
using Zento::Testing::ReadFile;
using Zento::Testing::ScopedEnv;
using Zento::Testing::TempDir;

namespace {

enum class Fault { NullWrite, IntegerDivide, StackOverflow, Abort };

// The faults themselves, out of the sanitizers' sight so that the signal is what happens.
int* volatile nowhere = nullptr;
// Volatile, so the compiler cannot prove zero stays 0 and fold the divide or the recursion's test
// away.
volatile int zero = 0;
volatile int sink = 0;
volatile int dividend = 7;

__attribute__((noinline, no_sanitize_address, no_sanitize_undefined)) void WriteNull() { *nowhere = 42; }

__attribute__((noinline, no_sanitize_undefined)) void Divide() { sink = dividend / zero; }

// Each call keeps a 512-byte frame and adds to the result after the call, so there is no tail call
// and the stack grows until it overflows.
__attribute__((noinline, no_sanitize_address, no_sanitize_undefined)) int Recurse(int depth) {
    volatile char frame[512];
    frame[0] = static_cast<char>(depth);
    if (zero == 0 || depth < 0) return Recurse(depth + 1) + frame[0];  // never ends: zero stays 0
    return frame[0];
}

void Crash(Fault fault) {
    switch (fault) {
        case Fault::NullWrite: WriteNull(); break;
        case Fault::IntegerDivide: Divide(); break;
        case Fault::StackOverflow: Recurse(0); break;
        case Fault::Abort: abort();
    }
}

// The pipe PreviousHandler writes to; set in the child before that handler is installed.
int previousPipe = -1;
// Writes exactly the 8 bytes of "previous" so the parent can read them back whole.
void PreviousHandler(int signal) {
    (void)!write(previousPipe, "previous", 8);
    ::signal(signal, SIG_DFL);  // the fault happens again on return and ends the process
}

// Forks a child that loads the engine library (which installs the crash handler) and faults.
// Returns the child's wait status.
int RunCrashingChild(Fault fault, bool previousHandler, int markerPipe) {
    // Exit code 90 tells the parent the library did not load, 91 that the fault did not end the
    // child.
    const pid_t child = fork();
    if (child == 0) {
        for (const int signal : {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT, SIGTRAP}) {
            ::signal(signal, SIG_DFL);  // whatever the test program (or a sanitizer) had set
        }
        // Installed before dlopen, so the library's handler saves it as its predecessor for
        // SIGSEGV.
        if (previousHandler) {
            previousPipe = markerPipe;
            ::signal(SIGSEGV, PreviousHandler);
        }
        if (!dlopen(ZENTO_ENGINE_LIBRARY, RTLD_NOW)) _exit(90);
        Crash(fault);
        _exit(91);
    }
    int status = 0;
    waitpid(child, &status, 0);
    return status;
}

// getline drops each newline and yields nothing after a final one, so "a\n\n" gives "a" and "".
std::vector<std::string> Lines(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

class CrashReport : public ::testing::Test {
protected:
    // Both variables point into the temporary folder, so the default report folder lands there and
    // is removed with it.
    void SetUp() override {
        env.Set("HOME", home.Path()).Set("XDG_CONFIG_HOME", home.Path() + "/config");
        ASSERT_EQ(pipe(marker), 0);
    }
    void TearDown() override {
        close(marker[0]);
        close(marker[1]);
    }
    // The folder Install picks when no root folder is set: <HOME>/Documents/<executable
    // name>/ZentoCrashLog.
    std::string ReportFolder() const {
        return home.Path() + "/Documents/" + Zento::Platform::ExecutableStem() + "/ZentoCrashLog";
    }
    TempDir home;
    ScopedEnv env;
    int marker[2] = {-1, -1};
};

TEST_F(CrashReport, ChildDiesOfItsSignalAfterWritingTheReport) {
    const struct {
        Fault fault;
        int signal;
        const char* exceptionLine;
    } cases[] = {
        {Fault::NullWrite, SIGSEGV, "Exception code: C0000005 ACCESS_VIOLATION"},
        {Fault::IntegerDivide, SIGFPE, "Exception code: C0000094 INT_DIVIDE_BY_ZERO"},
        {Fault::StackOverflow, SIGSEGV, "Exception code: C00000FD STACK_OVERFLOW"},
        {Fault::Abort, SIGABRT, "Exception code: 00000006 SIGABRT"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.exceptionLine);
        std::error_code ignored;
        // Cleared before each case so the new child's report is the only file counted.
        std::filesystem::remove_all(ReportFolder(), ignored);
        const int status = RunCrashingChild(c.fault, false, marker[1]);
        // A child that exits instead, with 90 or 91, fails here showing its exit status; -1 when
        // it neither exited nor was signalled.
        ASSERT_TRUE(WIFSIGNALED(status)) << "exit status " << (WIFEXITED(status) ? WEXITSTATUS(status) : -1);
        EXPECT_EQ(WTERMSIG(status), c.signal);

        const auto reports = ListFiles(ReportFolder());
        ASSERT_EQ(reports.size(), 1u);
        EXPECT_TRUE(std::regex_search(
            reports[0], std::regex(R"(/Crash_\d{4}-\d{2}-\d{2}_\d{2}\.\d{2}\.\d{2}\.\d{3}\.RPT$)")))
            << reports[0];
        const auto lines = Lines(ReadFile(reports[0]));
        ASSERT_GT(lines.size(), 30u) << ReadFile(reports[0]);
        EXPECT_EQ(lines[0], "//=====================================================");
        EXPECT_EQ(lines[1], c.exceptionLine);
        std::smatch fault;
        // Groups: the fault address, a two-digit number, a 16-digit address and the rest of the
        // line, used for the checks below.
        ASSERT_TRUE(std::regex_match(lines[2], fault, std::regex(R"(Fault address:  ([0-9A-F]{16}) ([0-9A-F]{2}):([0-9A-F]{16}) (.*))")))
            << lines[2];
        EXPECT_EQ(lines[3], "");
        EXPECT_EQ(lines[4], "Registers:");
        EXPECT_TRUE(std::regex_match(lines[5], std::regex("RAX:[0-9A-F]{16}"))) << lines[5];
        EXPECT_TRUE(std::regex_match(lines[18], std::regex("R15:[0-9A-F]{16}"))) << lines[18];
        // RIP must equal the fault address from the third line.
        EXPECT_EQ(lines[19], "CS:RIP:0033:" + fault[1].str());
        EXPECT_TRUE(std::regex_match(lines[20], std::regex("SS:RSP:[0-9A-F]{4}:[0-9A-F]{16}  RBP:[0-9A-F]{16}")));
        EXPECT_TRUE(std::regex_match(lines[21], std::regex("DS:[0-9A-F]{4}  ES:[0-9A-F]{4}  FS:[0-9A-F]{4}  GS:[0-9A-F]{4}")));
        EXPECT_TRUE(std::regex_match(lines[22], std::regex("Flags:[0-9A-F]{8}")));
        EXPECT_EQ(lines[23], "");
        EXPECT_EQ(lines[24], "Call stack:");
        EXPECT_EQ(lines[25], "Address           Frame             Logical addr      Module");
        // The first frame is the faulting instruction; the walk goes on into this test program.
        std::smatch frame;
        ASSERT_TRUE(std::regex_match(lines[26], frame, std::regex(R"(([0-9A-F]{16})  ([0-9A-F]{16})  ([0-9A-F]{4}):([0-9A-F]{16}) (.*))")))
            << lines[26];
        EXPECT_EQ(frame[1].str(), fault[1].str());
        // Skipped for abort: the signal is raised inside the C library's abort, so the fault's
        // module is not this executable.
        if (c.fault != Fault::Abort) {
            EXPECT_NE(fault[4].str().find(Zento::Platform::ExecutableStem()), std::string::npos) << lines[2];
            // The fault line's two-digit number and the first frame's four-digit one must be equal
            // as numbers; they are printed at different widths.
            EXPECT_EQ(std::stoul(fault[2].str(), nullptr, 16), std::stoul(frame[3].str(), nullptr, 16));
        }
        // Counts call-stack rows, up to the first empty line, whose module is this executable; two
        // or more show the walk went past the faulting frame.
        size_t inThisProgram = 0;
        for (size_t i = 26; i < lines.size() && !lines[i].empty(); ++i) {
            if (lines[i].find("/" + Zento::Platform::ExecutableStem()) != std::string::npos) ++inThisProgram;
        }
        EXPECT_GE(inThisProgram, 2u) << ReadFile(reports[0]);
        // The report ends with an empty line, so its text ends in two newlines.
        EXPECT_EQ(lines.back(), "");
    }
}

// The earlier handler runs first and resets SIGSEGV to its default; the library's handler then
// writes its one report and the child still dies of SIGSEGV.
TEST_F(CrashReport, PreviousHandlerIsCalledAndTheProcessStillDies) {
    const int status = RunCrashingChild(Fault::NullWrite, true, marker[1]);
    ASSERT_TRUE(WIFSIGNALED(status));
    EXPECT_EQ(WTERMSIG(status), SIGSEGV);
    char seen[16] = {};
    ASSERT_EQ(read(marker[0], seen, 8), 8);
    EXPECT_STREQ(seen, "previous");
    EXPECT_EQ(ListFiles(ReportFolder()).size(), 1u) << "one report, although the fault happened twice";
}

// A handler installed after the library chains to ours; unloading must not leave it calling into
// unmapped code.
struct sigaction chained {};
void ChainingHandler(int signal, siginfo_t* info, void* context) { chained.sa_sigaction(signal, info, context); }

// dlclose must leave the library mapped: ChainingHandler still calls into its handler, which
// reports and lets the child die of SIGSEGV.
TEST_F(CrashReport, TheLibraryStaysMappedSoALaterHandlerCanStillChainToIt) {
    const pid_t child = fork();
    if (child == 0) {
        ::signal(SIGSEGV, SIG_DFL);
        void* library = dlopen(ZENTO_ENGINE_LIBRARY, RTLD_NOW);
        if (!library) _exit(90);
        struct sigaction mine {};
        mine.sa_sigaction = ChainingHandler;
        mine.sa_flags = SA_SIGINFO;
        sigaction(SIGSEGV, &mine, &chained);
        dlclose(library);
        Crash(Fault::NullWrite);
        _exit(91);
    }
    int status = 0;
    waitpid(child, &status, 0);
    ASSERT_TRUE(WIFSIGNALED(status)) << "exit status " << (WIFEXITED(status) ? WEXITSTATUS(status) : -1);
    EXPECT_EQ(WTERMSIG(status), SIGSEGV);
    EXPECT_EQ(ListFiles(ReportFolder()).size(), 1u);
}

sigjmp_buf recovery;
// Jumps back to the sigsetjmp point, moving the faulting thread on to other code as a recovering
// runtime does.
void RecoveringHandler(int) { siglongjmp(recovery, 1); }

// Exit code of a child that loads the library and then does what body says.
int RunChild(const std::function<int()>& body) {
    const pid_t child = fork();
    if (child == 0) {
        for (const int signal : {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT, SIGTRAP}) ::signal(signal, SIG_DFL);
        _exit(body());
    }
    int status = 0;
    waitpid(child, &status, 0);
    // Death by a signal becomes 128 plus its number, so a crash never reads as exit 0.
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

TEST_F(CrashReport, FaultsTheHostHandlesAndSignalsItIgnoresAreNoCrash) {
    // A host that recovers from faults (a WebAssembly runtime does) and was there first.
    EXPECT_EQ(RunChild([] {
                  ::signal(SIGSEGV, RecoveringHandler);
                  if (!dlopen(ZENTO_ENGINE_LIBRARY, RTLD_NOW)) return 90;
                  int recovered = 0;
                  for (int i = 0; i < 2; ++i) {
                      // A non-zero second argument saves the signal mask, so SIGSEGV, blocked
                      // while the handler ran, is unblocked after the jump and the second fault is
                      // delivered too.
                      if (sigsetjmp(recovery, 1) == 0) {
                          Crash(Fault::NullWrite);
                      } else {
                          ++recovered;
                      }
                  }
                  // 92 when either fault was not recovered from.
                  return recovered == 2 ? 0 : 92;
              }),
              0);
    // A host that ignores a signal others may send it.
    EXPECT_EQ(RunChild([] {
                  ::signal(SIGTRAP, SIG_IGN);
                  if (!dlopen(ZENTO_ENGINE_LIBRARY, RTLD_NOW)) return 90;
                  // Sent with raise, so it counts as sent, not faulted, and the ignored
                  // disposition is kept.
                  raise(SIGTRAP);
                  return 0;
              }),
              0);
    // Neither child wrote a report.
    EXPECT_TRUE(ListFiles(ReportFolder()).empty());
}

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr bool kSanitized = true;  // the library then needs the sanitizer's runtime, which Node lacks
#else
constexpr bool kSanitized = false;
#endif

// Node catches WebAssembly's out-of-bounds reads with its own SIGSEGV handler, installed before
// any add-on is loaded.
TEST_F(CrashReport, NodeRecoveringFromWebAssemblyTrapsWritesNoReport) {
    if (kSanitized) GTEST_SKIP() << "a sanitized library cannot be loaded into Node";
    // Node's executable name picks the default report folder.
    const std::string folder = home.Path() + "/Documents/node/ZentoCrashLog";
    // Runs the script with the library and a mode word, waits up to 30 seconds for it to end and
    // returns its wait status.
    const auto runNode = [&](const char* then) {
        Zento::Testing::ChildProcess node;
        EXPECT_TRUE(node.Start({"node", ZENTO_WASM_TRAP_SCRIPT, ZENTO_ENGINE_LIBRARY, then}, {},
                               home.Path() + "/node.log"));
        Zento::Testing::WaitUntil([&] { return !node.Running(); }, std::chrono::seconds(30));
        return node.Stop();
    };
    const int recovered = runNode("recover");
    ASSERT_TRUE(WIFEXITED(recovered)) << ReadFile(home.Path() + "/node.log");
    EXPECT_EQ(WEXITSTATUS(recovered), 0) << ReadFile(home.Path() + "/node.log");
    EXPECT_TRUE(ListFiles(folder).empty());

    // A fault Node does not handle still gets its report, and ends Node as it would have.
    const int crashed = runNode("crash");
    ASSERT_TRUE(WIFSIGNALED(crashed)) << ReadFile(home.Path() + "/node.log");
    EXPECT_EQ(WTERMSIG(crashed), SIGSEGV);
    const auto reports = ListFiles(folder);
    ASSERT_EQ(reports.size(), 1u);
    EXPECT_EQ(Lines(ReadFile(reports[0]))[1].rfind("Exception code: ", 0), 0u);
}

// With a UTC offset of 0 the name carries the UTC date, and the folder is created with its
// parents.
TEST(CrashReportPath, FolderIsCreatedAndTheNameCarriesTheLocalTime) {
    TempDir dir;
    char path[4096];
    const std::string folder = dir.Path() + "/a/b/ZentoCrashLog";
    ASSERT_TRUE(Zento::CrashReport::MakeReportPath(folder.c_str(), 0, path, sizeof path));
    EXPECT_TRUE(std::filesystem::is_directory(folder));
    const time_t now = time(nullptr);
    tm utc{};
    gmtime_r(&now, &utc);
    char day[32];
    strftime(day, sizeof day, "/Crash_%Y-%m-%d_", &utc);
    EXPECT_EQ(std::string(path).rfind(folder + day, 0), 0u) << path;
    // A buffer only 10 bytes longer than the folder cannot hold the file name, so the call fails;
    // an empty folder fails too.
    EXPECT_FALSE(Zento::CrashReport::MakeReportPath(folder.c_str(), 0, path, folder.size() + 10));
    EXPECT_FALSE(Zento::CrashReport::MakeReportPath("", 0, path, sizeof path));
}

}  // namespace
